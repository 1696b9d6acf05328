/*
 * Prepares what steers a blur pass: the level count, the value range of a plane and the level map.
 * BuildLevelMap measures the values with PlaneMinMax, rebuilds the renderer's table from that
 * range, brings the values to the output size and, if asked, replaces them by levels in place. The
 * table and the band it leaves in the renderer are read later by the depth passes, so the map has
 * to be built before those run.
 */
#include "style/level_map.h"

#include <algorithm>

#include "style/image_scaling.h"
#include "style/image_views.h"
#include "style/mask_rows.h"
#include "style/style_renderer.h"
#include "style/style_result.h"

namespace {

constexpr int32_t kMinLevelSide = 256;
constexpr int32_t kMaxLevels = 30;
constexpr uint8_t kTopLevel = 10;

// The mask is sampled at (trunc(x * r), trunc(y * r)) with the one ratio r of
// the widths, for rows and columns alike.
struct MaskSampler {
  const ImageDescriptor* mask;
  float ratio;
  MaskSampler(const ImageDescriptor* m, const ImageDescriptor* out)
      : mask(m), ratio(static_cast<float>(m->width) / static_cast<float>(out->width)) {}
  int32_t Index(int32_t v) const { return static_cast<int32_t>(static_cast<float>(v) * ratio); }
  // Whether every sample of `out` lies inside the mask.
  bool Fits(const ImageDescriptor* out) const {
    // Index never falls as its argument grows, so the last column and row decide. A 1280 x 720
    // mask fails for a 640 x 480 output, because row 479 maps to 958.
    return Index(out->width - 1) < mask->width && Index(out->height - 1) < mask->height;
  }
  const uint8_t* Row(int32_t y) const { return ImageRow(mask, 0, Index(y)); }
};

void RebuildLevelTable(uint8_t* table, int32_t t, int32_t max) {
  // When max is not above t the last branch below is never reached, so the 0 merely avoids a
  // division by zero.
  const float f = max > t ? 10.0f / static_cast<float>(max - t) : 0.0f;
  for (int32_t i = 0; i < 256; ++i) {
    if (i <= t) {
      table[i] = 0;
    } else if (i > max) {
      table[i] = kTopLevel;
    } else {
      // With t = 50 and max = 150, f is 0.1: value 51 gets level 1 and value 150 gets 1 +
      // trunc(9.9) = 10.
      table[i] = static_cast<uint8_t>(1 + static_cast<int32_t>(static_cast<float>(i - t - 1) * f));
    }
  }
}

}  // namespace

int32_t ComputeLevelCount(const ImageDescriptor* image, int32_t s, float* ratio, int32_t* count) {
  if (!image || !ratio || !count) return kStyleBadArgument;
  if (image->width < kMinLevelSide || image->height < kMinLevelSide) return kStyleBadArgument;
  // For 640 x 480 and s = 0, n is 4 + 15 = 19, the count 20 and the ratio 0.95. For 1920 x 1080, n
  // is 37 but the count stops at 30, so the ratio exceeds 1.
  const int32_t n = (4 - s) + (std::min(image->width, image->height) >> 5);
  *count = n <= kMaxLevels - 1 ? n + 1 : kMaxLevels;
  *ratio = static_cast<float>(n) / static_cast<float>(*count);
  return kStyleOk;
}

int32_t PlaneMinMax(const ImageDescriptor* plane, int32_t* min, int32_t* max, const ImageDescriptor* gate) {
  if (!ImageAllocated(plane) || !min || !max) return kStyleBadArgument;
  if (gate && (!gate->plane[0] || gate->width < plane->width || gate->height < plane->height)) {
    return kStyleBadArgument;
  }
  uint8_t lo = 255, hi = 0;
  for (int32_t y = 0; y < plane->height; ++y) {
    if (gate) {
      GatedMinMaxRow_Any_NEON(ImageRow(plane, 0, y), ImageRow(gate, 0, y), plane->width, &lo, &hi);
    } else {
      MinMaxRow_Any_NEON(ImageRow(plane, 0, y), plane->width, &lo, &hi);
    }
  }
  *min = lo;
  *max = hi;
  return kStyleOk;
}

int32_t BuildLevelMap(StyleRenderer* renderer, const ImageDescriptor* values, int32_t threshold,
                      const ImageDescriptor* mask, int32_t applyTable, ImageDescriptor* out) {
  if (!ImageAllocated(out)) return kStyleBadArgument;
  if ((values && !values->plane[0]) || (mask && !mask->plane[0])) return kStyleBadArgument;
  const bool sampled = mask && (!values || applyTable);
  // Tested before anything is written, so a mask that does not fit leaves the output and the
  // renderer's table as they were.
  if (sampled && !MaskSampler(mask, out).Fits(out)) return kStyleBadArgument;
  if (!values) {
    if (!mask) return kStyleOk;
    const MaskSampler sampler(mask, out);
    for (int32_t y = 0; y < out->height; ++y) {
      const uint8_t* m = sampler.Row(y);
      uint8_t* o = ImageRow(out, 0, y);
      for (int32_t x = 0; x < out->width; ++x) {
        const int32_t v = m[sampler.Index(x)];
        // 255 needs its own case because (10 * 255) >> 8 is only 9; a mask value of 128 gives 5.
        o[x] = static_cast<uint8_t>(v == 255 ? kTopLevel : (kTopLevel * v) >> 8);
      }
    }
    return kStyleOk;
  }

  int32_t min = 0, max = 0;
  int32_t err = PlaneMinMax(values, &min, &max, mask);
  if (err != kStyleOk) return err;
  // Under a mask the threshold is ignored, and min - 1 makes the lowest value that takes part the
  // first one above t, so it gets level 1.
  const int32_t t = mask ? min - 1 : threshold;
  // If no pixel took part, min is 255 and max 0, and the previous table stays in place.
  if (min <= max && max >= t) RebuildLevelTable(renderer->levelTable, t, max);
  renderer->bandLo = std::max(min, t);
  renderer->bandHi = max;

  err = SameImageSize(values, out) && values->format == out->format ? StyleRenderer::CopyWorkImage(out, values)
                                                                    : StyleResultOfResize(ResizeGrayImage(values, out));
  if (err != kStyleOk) return err;
  if (!applyTable) return kStyleOk;
  const uint8_t* table = renderer->levelTable;
  for (int32_t y = 0; y < out->height; ++y) {
    uint8_t* o = ImageRow(out, 0, y);
    for (int32_t x = 0; x < out->width; ++x) o[x] = table[o[x]];
    if (!mask) continue;
    const MaskSampler sampler(mask, out);
    const uint8_t* m = sampler.Row(y);
    for (int32_t x = 0; x < out->width; ++x) {
      const int32_t v = m[sampler.Index(x)];
      if (v != 255) o[x] = static_cast<uint8_t>((o[x] * v) >> 8);
    }
  }
  return kStyleOk;
}
