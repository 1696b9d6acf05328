/*
 * Tests a descriptor against what its format requires, in the order format, even sides, planes,
 * and returns the first failure.
 */
#include "refocus/image/image_check.h"

#include "refocus/image/pixel_format_info.h"
#include "refocus/image/refocus_result.h"

int CheckImage(const ImageDescriptor* image) {
  if (!image) return kRefocusBadArgument;
  PixelFormatInfo info;
  if (!PixelFormatInfoOf(image->format, &info) || !info.checked) return kRefocusUnsupported;
  if (info.evenWidth && (image->width & 1)) return kRefocusBadArgument;
  if (info.evenHeight && (image->height & 1)) return kRefocusBadArgument;
  // Planes beyond the format's count are not looked at.
  for (int32_t p = 0; p < info.planes; ++p) {
    if (!image->plane[p]) return kRefocusBadArgument;
  }
  return kRefocusOk;
}
