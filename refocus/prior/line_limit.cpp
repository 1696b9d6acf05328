/*
 * Lowers bytes in place and never raises one. Both directions walk the plane row by row, so memory
 * is read in order even when the limits belong to columns.
 */
#include "refocus/prior/line_limit.h"

#include <algorithm>
#include <cstddef>

void LimitPlaneLines(ImageDescriptor* image, bool alongColumns, const uint8_t* limit) {
  if (!image->plane[0] || image->width < 1 || image->height < 1) return;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
    if (alongColumns) {
      for (int32_t x = 0; x < image->width; ++x) row[x] = std::min(row[x], limit[x]);
    } else {
      const uint8_t cap = limit[y];
      for (int32_t x = 0; x < image->width; ++x) row[x] = std::min(row[x], cap);
    }
  }
}
