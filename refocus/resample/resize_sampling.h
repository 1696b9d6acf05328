// Where a destination pixel samples its source, shared by the plane and the
// YUYV resizers.
#pragma once

#include <cstdint>

// The source index and fraction of destination index `d` at `ratio` = source
// size / destination size (single precision): p = (d + 0.5) x ratio - 0.5 in
// double precision, rounded to single; the index is p truncated toward zero
// and the fraction p - index, both 0 when p lies between -0.5 and 0.
struct ResizeSample {
  int32_t index;
  float fraction;
};
ResizeSample ResizeSampleAt(int32_t d, float ratio);

// The source size over the destination size, divided in single precision.
float ResizeRatio(int32_t srcSize, int32_t dstSize);

// The weight (0..128) of index + 1: fraction x 128 rounded to the nearest
// integer, ties to even (the plane resizer) or half up (the YUYV resizer);
// 0 once the index has reached the last source index.
uint32_t ResizeWeightHalfEven(ResizeSample s, int32_t srcSize);
uint32_t ResizeWeightHalfUp(ResizeSample s, int32_t srcSize);
