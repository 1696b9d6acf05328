// 3 x 3 minimum and maximum filters of 8-bit planes in row bands on a task
// pool: each output is the extreme of its 3 x 3 neighbourhood clipped to the
// picture (an erosion or a dilation by one pixel).
#pragma once

#include <cstdint>

#include "taskpool/task_pool.h"

// Filters `src` (width x height) into `dst`, which must be another plane. Only
// the part that both planes cover is written: min(width, dstWidth) columns of
// min(height, dstHeight) rows, split into `bands` bands on `pool` (without a
// pool, one band on the calling thread). kStyleOk; kStyleBadArgument for a
// null plane, a side below 1 or fewer than 1 band; kStyleNoMemory when the
// band records and scratch rows cannot be had (dst untouched).
int32_t MinFilterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t width, int32_t height,
                       int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
int32_t MaxFilterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t width, int32_t height,
                       int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
