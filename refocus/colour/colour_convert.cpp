/*
 * Checks pairs of image descriptors and passes their planes and pitches to the raw converters,
 * which check little or nothing themselves. The BGR entries choose a converter by the YUV side's
 * format and let other formats through as a successful no-op, whereas the YUYV entries demand
 * exact formats on both sides. The YV12 entry only rearranges a descriptor.
 */
#include "refocus/colour/colour_convert.h"

#include <utility>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/colour/colour_yuyv.h"
#include "refocus/image/refocus_result.h"

namespace {

bool SameSize(const ImageDescriptor& a, const ImageDescriptor& b) { return a.width == b.width && a.height == b.height; }

// Covers plane 0 and equal sizes only; chroma planes are left to HasChroma, since a BGR side has
// none.
bool BothHavePixels(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a && b && a->plane[0] && b->plane[0] && SameSize(*a, *b);
}

// The chroma planes that a 4:2:0 format reads or writes, so that a descriptor
// that lacks one is refused rather than dereferenced.
bool HasChroma(const ImageDescriptor& image) {
  // NV12 and NV21 keep both chroma channels in plane 1, so plane 2 matters for I420 alone.
  return image.plane[1] && (image.format != kPixelFormatI420 || image.plane[2]);
}

}  // namespace

int ConvertBgrToYuv(const ImageDescriptor* bgr, ImageDescriptor* dst) {
  if (!BothHavePixels(bgr, dst)) return kRefocusBadArgument;
  const uint32_t format = dst->format;
  // This comes before the chroma check, so a gray destination with only plane 0 gives kRefocusOk,
  // not an error. A caller that needs pixels written must check the format itself.
  if (format != kPixelFormatNv21 && format != kPixelFormatNv12 && format != kPixelFormatI420) return kRefocusOk;
  if (!HasChroma(*dst)) return kRefocusBadArgument;
  const ImageDescriptor& s = *bgr;
  const ImageDescriptor& d = *dst;
  if (format == kPixelFormatNv21) {
    ConvertBgrToNv21(s.plane[0], s.width, s.height, s.pitch[0], d.plane[0], d.pitch[0], d.plane[1], d.pitch[1]);
  } else if (format == kPixelFormatNv12) {
    ConvertBgrToNv12(s.plane[0], s.width, s.height, s.pitch[0], d.plane[0], d.pitch[0], d.plane[1], d.pitch[1]);
  } else {
    ConvertBgrToI420(s.plane[0], s.width, s.height, s.pitch[0], d.plane[0], d.pitch[0], d.plane[1], d.pitch[1],
                     d.plane[2], d.pitch[2]);
  }
  return kRefocusOk;
}

int ConvertYuvToBgr(const ImageDescriptor* yuv, ImageDescriptor* bgr) {
  if (!BothHavePixels(yuv, bgr)) return kRefocusBadArgument;
  const uint32_t format = yuv->format;
  // The same order as in ConvertBgrToYuv, here decided by the source: another format leaves `bgr`
  // as it was and still succeeds.
  if (format != kPixelFormatI420 && format != kPixelFormatNv12 && format != kPixelFormatNv21) return kRefocusOk;
  if (!HasChroma(*yuv)) return kRefocusBadArgument;
  const ImageDescriptor& s = *yuv;
  const ImageDescriptor& d = *bgr;
  if (format == kPixelFormatI420) {
    ConvertI420ToBgr(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.plane[2], s.pitch[2], s.width, s.height,
                     d.plane[0], d.pitch[0]);
  } else if (format == kPixelFormatNv12) {
    ConvertNv12ToBgr(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.width, s.height, d.plane[0], d.pitch[0]);
  } else {
    ConvertNv21ToBgr(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.width, s.height, d.plane[0], d.pitch[0]);
  }
  return kRefocusOk;
}

int ConvertYuyvToNv12(const ImageDescriptor* yuyv, ImageDescriptor* nv12) {
  // The format tests follow the null tests of their own descriptor, and SameSize comes last
  // because it dereferences both.
  if (!yuyv || yuyv->format != kPixelFormatYuyv || !nv12 || !yuyv->plane[0] || nv12->format != kPixelFormatNv12 ||
      !nv12->plane[0] || !nv12->plane[1] || !SameSize(*yuyv, *nv12)) {
    return kRefocusBadArgument;
  }
  return ConvertYuyvToNv12Planes(yuyv->plane[0], yuyv->width, yuyv->height, yuyv->pitch[0], nv12->plane[0],
                                 nv12->pitch[0], nv12->plane[1], nv12->pitch[1]);
}

int ConvertNv12ToYuyv(const ImageDescriptor* nv12, ImageDescriptor* yuyv) {
  if (!yuyv || yuyv->format != kPixelFormatYuyv || !nv12 || !yuyv->plane[0] || nv12->format != kPixelFormatNv12 ||
      !nv12->plane[0] || !nv12->plane[1] || !SameSize(*nv12, *yuyv)) {
    return kRefocusBadArgument;
  }
  return ConvertNv12ToYuyvPlanes(nv12->plane[0], nv12->pitch[0], nv12->plane[1], nv12->pitch[1], nv12->width,
                                 nv12->height, yuyv->plane[0], yuyv->pitch[0]);
}

int ViewYv12AsI420(const ImageDescriptor* yv12, ImageDescriptor* out) {
  if (!yv12 || !out || yv12->format != kPixelFormatYv12) return kRefocusBadArgument;
  // Working on a local copy lets `out` be `yv12` itself and keeps width, height and plane 0
  // unchanged.
  ImageDescriptor view = *yv12;
  view.format = kPixelFormatI420;
  // YV12 stores V before U and I420 the reverse. Each pitch must move with its plane, or rows
  // would be stepped wrongly when the two pitches differ.
  std::swap(view.plane[1], view.plane[2]);
  std::swap(view.pitch[1], view.pitch[2]);
  *out = view;
  return kRefocusOk;
}
