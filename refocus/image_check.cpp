/*
 * Looks up what a format demands, then holds an image against it: parity of the sides first, then
 * a pointer for each plane the format uses. The format is judged before the rest, so an unlisted
 * one gives kRefocusUnsupported whatever its size or planes.
 */
#include "refocus/image_check.h"

#include "refocus/refocus_result.h"

namespace {

struct CheckRule {
  int planes;
  bool evenWidth;
  bool evenHeight;
};

bool RuleOf(uint32_t format, CheckRule* rule) {
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
    case kPixelFormatGray:
      *rule = {1, false, false};
      return true;
    case kPixelFormatYuyv:
    case kPixelFormatUyvy:
      *rule = {1, true, false};
      return true;
    case kPixelFormatI420:
    case kPixelFormatI422:
    case kPixelFormatYv12:
      *rule = {3, true, true};
      return true;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
    case kPixelFormatNv16:
      *rule = {2, true, true};
      return true;
    default:
      return false;
  }
}

}  // namespace

int CheckImage(const ImageDescriptor* image) {
  if (!image) return kRefocusBadArgument;
  CheckRule rule;
  if (!RuleOf(image->format, &rule)) return kRefocusUnsupported;
  if (rule.evenWidth && (image->width & 1)) return kRefocusBadArgument;
  if (rule.evenHeight && (image->height & 1)) return kRefocusBadArgument;
  // Planes beyond the format's count are not looked at, so they may hold anything.
  for (int p = 0; p < rule.planes; ++p) {
    if (!image->plane[p]) return kRefocusBadArgument;
  }
  return kRefocusOk;
}
