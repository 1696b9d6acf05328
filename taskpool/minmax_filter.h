// 3x3 maximum and minimum filters of packed 8-bit planes (the pitch of every
// plane is `width`): bright regions grow or shrink by one pixel. The window is
// clipped at the borders. `tmp` holds at least width x height bytes; `dst` may
// be `src`.
#pragma once

#include <cstdint>

#include "taskpool/kernel_path.h"
#include "taskpool/minmax_rows.h"

// 0; -1 when src, dst or tmp is null; -2 when width or height is below 2
// (nothing written then).
int32_t MaxFilter3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width, int32_t height);
int32_t MinFilter3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width, int32_t height);

// Either filter on the chosen row kernels.
int32_t Filter3x3On(KernelPath path, Extremum extremum, const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width,
                    int32_t height);
