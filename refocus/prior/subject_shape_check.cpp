/*
 * Decides whether a mask's pixels are spread along the up-down axis in the proportions of
 * PersonTemplate. One pass over the clipped rectangle fills a row and a column histogram together,
 * the orientation then picks one of them, and its summed difference from the template is weighed
 * against the pixel count.
 */
#include "refocus/prior/subject_shape_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "refocus/prior/orientation_code.h"
#include "refocus/prior/prior_tables.h"

namespace {

constexpr int32_t kBins = 8;

}  // namespace

int32_t SubjectShapeCheck(const ImageDescriptor* mask, int32_t orientation, const int32_t rect[4]) {
  if (!mask || !rect || !mask->plane[0] || mask->width < 1 || mask->height < 1) return 1;
  // A rectangle reaching past the mask would read outside the plane.
  const int32_t left = std::clamp(rect[0], 0, mask->width);
  const int32_t top = std::clamp(rect[1], 0, mask->height);
  const int32_t right = std::clamp(rect[2], left, mask->width);
  const int32_t bottom = std::clamp(rect[3], top, mask->height);
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  if (w <= 0 || h <= 0) return 1;
  // Truncated toward zero; one wider than an eighth so that eight bins cover
  // the side.
  const int32_t binWidth = static_cast<int32_t>(1.0f + static_cast<float>(w) * 0.125f);
  // For 87 rows the size is 11 and the last row falls in bin 86 / 11 = 7; a size of 10 would give
  // 8, past the array.
  const int32_t binHeight = static_cast<int32_t>(1.0f + static_cast<float>(h) * 0.125f);
  uint32_t columnBins[kBins] = {};
  uint32_t rowBins[kBins] = {};
  uint32_t n = 0;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* row = mask->plane[0] + static_cast<ptrdiff_t>(y) * mask->pitch[0];
    for (int32_t x = left; x < right; ++x) {
      if (row[x] < 128) continue;
      ++columnBins[(x - left) / binWidth];
      ++rowBins[(y - top) / binHeight];
      ++n;
    }
  }
  if (n == 0) return 1;
  const uint32_t* bins = OrientationAlongColumns(orientation) ? columnBins : rowBins;
  uint64_t distance = 0;
  for (int32_t i = 0; i < kBins; ++i) {
    const float term = std::fabs(static_cast<float>(bins[i]) - PersonTemplate[i] * static_cast<float>(n));
    distance += static_cast<uint64_t>(term);  // truncated; never negative
  }
  // The limit grows with the selection: 1000 pixels may differ by a summed 150 and still match.
  return 0.15 * static_cast<double>(n) >= static_cast<double>(distance) ? 1 : 0;
}
