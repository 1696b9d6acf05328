/*
 * Intersects two boxes, divides the shared area by their union and by the smaller box, then zeroes
 * the ratio that the mode leaves out.
 */
#include "face/boxes/box_overlap.h"

#include <algorithm>

void BoxOverlapRatios(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh, float* iou,
                      float* minRatio, int32_t mode) {
  const float left = std::max(ax, bx);
  const float top = std::max(ay, by);
  const float right = std::min(ax + aw, bx + bw);
  const float bottom = std::min(ay + ah, by + bh);
  // Each side is clamped before multiplying, since two negative sides would give a positive area.
  // Boxes 0,0,10,10 and 5,0,10,10 share 50: iou is 50/150, minRatio 50/100.
  const float inter = std::max(right - left, 0.0f) * std::max(bottom - top, 0.0f);
  const float areaA = aw * ah;
  const float areaB = bw * bh;
  *iou = inter / (areaA + areaB - inter);
  *minRatio = inter / std::min(areaA, areaB);
  if (mode == kOverlapUnion) {
    *minRatio = 0.0f;
  } else if (mode == kOverlapSmaller) {
    *iou = 0.0f;
  }
}
