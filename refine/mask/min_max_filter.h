// Square minimum (erosion) and maximum (dilation) filters of 8-bit images of
// one to four interleaved channels.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"

// For every pixel and channel, the minimum (mode 0) or maximum (any other
// mode) over the (2 radius + 1)^2 window clipped to the image. src and dst
// share `pitch`; dst may be src. One scratch block comes from mm.
// Returns 0; 2 when src or dst is null or radius is 0; 4 when width is below 1,
// channels is outside 1..4, radius is negative or too large, or the scratch
// block cannot be had. A height below 1 returns 0 without writing.
int MinMaxFilter(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, int32_t channels,
                 uint8_t* dst, int32_t radius, int32_t mode);

// MinMaxFilter in minimum mode.
int MinFilter(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, int32_t channels,
              uint8_t* dst, int32_t radius);
