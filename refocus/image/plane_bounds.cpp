/*
 * Scans each byte of a plane once, widening a column range per non-zero byte and a row range per
 * marked row, then shifts the far edges by one to make them exclusive.
 */
#include "refocus/image/plane_bounds.h"

#include <algorithm>
#include <cstddef>

void PlaneBoundingBox(const ImageDescriptor* plane, int32_t rect[4]) {
  if (!rect) return;
  std::fill(rect, rect + 4, 0);
  if (!plane || !plane->plane[0] || plane->width < 1 || plane->height < 1) return;
  int32_t left = plane->width;
  int32_t right = 0;
  int32_t top = plane->height;
  int32_t bottom = 0;
  for (int32_t y = 0; y < plane->height; ++y) {
    const uint8_t* row = plane->plane[0] + static_cast<ptrdiff_t>(y) * plane->pitch[0];
    bool marked = false;
    for (int32_t x = 0; x < plane->width; ++x) {
      if (!row[x]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      marked = true;
    }
    if (marked) {
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Marks at columns 2 and 5 of row 3 alone give 2, 3, 6, 4.
  if (left < right) {
    rect[0] = left;
    rect[1] = top;
    rect[2] = right + 1;
    rect[3] = bottom + 1;
  }
}
