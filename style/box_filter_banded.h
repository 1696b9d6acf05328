// The box mean of an 8-bit plane over a (2r + 1) x (2r + 1) window, edge
// pixels repeated outwards, in 16 row bands on a task pool. The mean is the
// window sum times floor(2^22 / (2r + 1)^2), rounded at bit 22; the cost per
// pixel does not depend on the radius.
#pragma once

#include <cstdint>

#include "taskpool/task_pool.h"

// Filters `src` (width x height) into `dst` (the same size, another plane).
// With a pool the rows go in 16 bands, without one in one band on the calling
// thread; both give the same bytes. Radius 0 copies. kStyleOk;
// kStyleBadArgument for a null plane or a negative radius; kStyleNoMemory
// when the band records and scratch cannot be had (dst untouched). A plane
// without rows or columns is left as it is.
int32_t BoxFilterPlaneBanded(TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                             uint8_t* dst, int32_t dstPitch, int32_t radius);
