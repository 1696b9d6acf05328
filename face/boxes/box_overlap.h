// The overlap of two boxes (left, top, width, height) that both face modules
// suppress duplicates with.
#pragma once

#include <cstdint>

// Overlap modes: which of the two ratios count.
constexpr int32_t kOverlapUnion = 0;    // intersection over union only
constexpr int32_t kOverlapSmaller = 1;  // intersection over the smaller area only
constexpr int32_t kOverlapBoth = 2;     // both (any other mode too)

// iou = I / (Aa + Ab - I) and minRatio = I / min(Aa, Ab) in single
// precision, I being the intersection's area; mode 0 zeroes minRatio and mode
// 1 zeroes iou. Boxes of zero area give a ratio that is not a number.
void BoxOverlapRatios(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh, float* iou,
                      float* minRatio, int32_t mode);
