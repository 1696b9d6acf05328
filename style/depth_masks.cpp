/*
 * Turns depth maps and person masks into smooth 8-bit masks by thresholding, box filtering and
 * resizing. The depth routine also builds a ramp around the threshold and derives the hard mask
 * from the finished soft one. The two simpler routines differ in order: one thresholds at source
 * size and resizes last, the other resizes first and works at the output size. Intermediate planes
 * come from the renderer's shared work images, so calls on the same renderer must not overlap.
 */
#include "style/depth_masks.h"

#include <algorithm>
#include <cstddef>

#include "platform/nu_mem.h"
#include "style/box_filter_banded.h"
#include "style/image_scaling.h"
#include "style/image_views.h"
#include "style/level_map.h"
#include "style/mask_rows.h"
#include "style/plane_filters.h"
#include "style/style_renderer.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kDilationBands = 4;

bool EvenSized(const ImageDescriptor* image) { return image->width % 2 == 0 && image->height % 2 == 0; }

// dst := 255 where src > t, else 0, over dst's size (src covers it).
void Threshold(const ImageDescriptor* src, int32_t t, ImageDescriptor* dst) {
  for (int32_t y = 0; y < dst->height; ++y) {
    // Every byte exceeds a negative t and none exceeds 255. Handling these ends apart also keeps
    // the cast below from wrapping, where 256 would turn into 0.
    if (t < 0) {
      NuMemSet(ImageRow(dst, 0, y), 255, static_cast<size_t>(dst->width));
    } else if (t > 254) {
      NuMemSet(ImageRow(dst, 0, y), 0, static_cast<size_t>(dst->width));
    } else {
      ThresholdRow_Any_NEON(ImageRow(src, 0, y), ImageRow(dst, 0, y), dst->width, static_cast<uint8_t>(t));
    }
  }
}

// dst := box mean of src over src's size (dst covers it).
int32_t Box(StyleRenderer* renderer, const ImageDescriptor* src, ImageDescriptor* dst, int32_t radius) {
  return BoxFilterPlaneBanded(renderer->pool, src->plane[0], src->width, src->height, src->pitch[0], dst->plane[0],
                              dst->pitch[0], radius);
}

int32_t Resize(const ImageDescriptor* src, ImageDescriptor* dst) {
  return StyleResultOfResize(ResizeGrayImage(src, dst));
}

// A work image of this size, or null when it cannot be had.
ImageDescriptor* Work(StyleRenderer* renderer, int32_t index, int32_t width, int32_t height) {
  ImageDescriptor* image = renderer->AcquireWorkImage(index, width, height, kPixelFormatGray);
  return ImageAllocated(image) ? image : nullptr;
}

}  // namespace

// The order matters: threshold, ramp inside the band, smooth the ramp, smooth the whole plane
// lightly, bring it to the output size, and only then cut the hard mask from the soft result. The
// hard mask therefore follows the smoothed outline, not the raw depth.
int32_t BuildDepthMasks(StyleRenderer* renderer, const ImageDescriptor* depth, int32_t threshold,
                        ImageDescriptor* hardOut, ImageDescriptor* softOut) {
  if (!ImageAllocated(depth) || !ImageAllocated(hardOut) || !ImageAllocated(softOut)) return kStyleBadArgument;
  if (!EvenSized(hardOut)) return kStyleBadArgument;
  const int32_t w = depth->width, h = depth->height, t = threshold;
  ImageDescriptor* ramp = Work(renderer, kWorkThreshold, w, h);
  if (!ramp) return kStyleNoMemory;
  const bool fullSize = SameImageSize(hardOut, ramp);
  if (!SameImageSize(softOut, hardOut)) return kStyleBadArgument;
  Threshold(depth, t, ramp);
  int32_t lo = 0, max = 0;
  PlaneMinMax(depth, &lo, &max, nullptr);
  // Replaces the value the scan left in lo; only max is used from it. With t = 100 and max = 180
  // the band runs from 80 to 105.
  lo = (4 * t) / 5;
  const int32_t hi = t + (max - t) / 16;
  // Both ends are excluded, so a depth inside the band implies hi - lo >= 2 and the division below
  // cannot be by zero. An empty band leaves the plain threshold.
  const auto inBand = [&](int32_t d) { return lo < d && d < hi; };
  for (int32_t y = 0; y < ramp->height; ++y) {
    const uint8_t* d = ImageRow(depth, 0, y);
    uint8_t* r = ImageRow(ramp, 0, y);
    for (int32_t x = 0; x < ramp->width; ++x) {
      // In the band 80 to 105, depth 90 becomes 10 * 255 / 25 = 102 and depth 104 becomes 244,
      // while 80 stays 0 and 105 stays 255.
      if (inBand(d[x])) r[x] = static_cast<uint8_t>((d[x] - lo) * 255 / (hi - lo));
    }
  }
  ImageDescriptor* smooth = Work(renderer, kWorkScratch, w, h);
  if (!smooth) return kStyleNoMemory;
  Box(renderer, ramp, smooth, std::min(w, h) >> 7);
  for (int32_t y = 0; y < ramp->height; ++y) {
    const uint8_t* d = ImageRow(depth, 0, y);
    const uint8_t* s = ImageRow(smooth, 0, y);
    uint8_t* r = ImageRow(ramp, 0, y);
    for (int32_t x = 0; x < ramp->width; ++x) {
      // Only band pixels take the smoothed value; the rest keep their exact 0 or 255, though the
      // mean has spread across the band's edges.
      if (inBand(d[x])) r[x] = s[x];
    }
  }
  // A short side of 720 gives radius 1; below 512 the radius is 0 and the filter just copies.
  const int32_t r2 = std::min(w, h) >> 9;
  int32_t err = kStyleOk;
  if (fullSize) {
    err = Box(renderer, ramp, softOut, r2);
  } else if ((err = Box(renderer, ramp, smooth, r2)) == kStyleOk) {
    err = Resize(smooth, softOut);
  }
  if (err != kStyleOk) return err;
  // Asks for the scratch index again, now at output size. Nothing may read smooth after this,
  // since both requests can share storage.
  ImageDescriptor* hard = Work(renderer, kWorkScratch, hardOut->width, hardOut->height);
  if (!hard) return kStyleNoMemory;
  Threshold(softOut, 1, hard);
  return MaxFilterPlane(renderer->pool, kDilationBands, hard->plane[0], hard->width, hard->height, hard->pitch[0],
                        hardOut->plane[0], hardOut->width, hardOut->height, hardOut->pitch[0]);
}

int32_t BinarizeAndSmoothFine(StyleRenderer* renderer, const ImageDescriptor* src, int32_t threshold,
                              ImageDescriptor* dst) {
  if (!ImageAllocated(src) || !ImageAllocated(dst)) return kStyleBadArgument;
  ImageDescriptor* binary = Work(renderer, kWorkThreshold, src->width, src->height);
  if (!binary) return kStyleNoMemory;
  Threshold(src, threshold, binary);
  const int32_t radius = std::min(src->width, src->height) >> 8;
  // At equal sizes the mean goes straight into dst, sparing the scratch image and the resize. A
  // short side of 720 gives radius 2, a 5 x 5 window.
  if (SameImageSize(dst, binary)) return Box(renderer, binary, dst, radius);
  ImageDescriptor* smooth = Work(renderer, kWorkScratch, src->width, src->height);
  if (!smooth) return kStyleNoMemory;
  const int32_t err = Box(renderer, binary, smooth, radius);
  return err != kStyleOk ? err : Resize(smooth, dst);
}

int32_t BinarizeAndSmooth(StyleRenderer* renderer, const ImageDescriptor* src, int32_t threshold,
                          ImageDescriptor* dst) {
  if (!ImageAllocated(src) || !ImageAllocated(dst) || !EvenSized(dst)) return kStyleBadArgument;
  ImageDescriptor* binary = Work(renderer, kWorkThreshold, dst->width, dst->height);
  if (!binary) return kStyleNoMemory;
  if (!SameImageSize(src, dst)) {
    // dst serves as the temporary for the resized source; the box mean overwrites it at the end.
    const int32_t err = Resize(src, dst);
    if (err != kStyleOk) return err;
    Threshold(dst, threshold, binary);
  } else {
    Threshold(src, threshold, binary);
  }
  // The filter needs separate planes, hence binary. A short side of 720 gives radius 22, a window
  // 45 pixels wide.
  return Box(renderer, binary, dst, std::min(dst->width, dst->height) >> 5);
}
