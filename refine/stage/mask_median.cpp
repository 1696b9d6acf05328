/*
 * Picks an odd median window from the mask size and runs the filter over the mask's own memory.
 */
#include "refine/stage/mask_median.h"

#include <algorithm>

#include "qvx/median_filter.h"
#include "refocus/image/refocus_result.h"

int32_t RefineMedianSize(int32_t width, int32_t height) {
  // For 1080 x 1920 this gives 10.8, truncated to 10 and made 11 by the low bit. Both clamp limits
  // are odd, so the result stays odd.
  const int32_t size = static_cast<int32_t>(0.01f * static_cast<float>(std::min(width, height))) | 1;
  return std::clamp(size, 7, 255);
}

int MedianFilterMask(ImageDescriptor* mask, int32_t size) {
  if (!mask || !mask->plane[0] || mask->format != kPixelFormatGray) return kRefocusBadArgument;
  if (size < 7 || size > 255 || size % 2 == 0) return kRefocusBadArgument;
  if (mask->width < 1 || mask->height < 1) return kRefocusOk;
  if (mask->pitch[0] < mask->width) return kRefocusBadArgument;
  qvx::Mat plane(mask->height, mask->width, QVX_8UC1, mask->plane[0], mask->pitch[0]);
  qvx::medianFilter(plane, plane, size);
  return kRefocusOk;
}
