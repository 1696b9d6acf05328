/*
 * Turns a soft mask into per-pixel confidence by distance from mid-gray, in two independent ways.
 * MaskConfidenceFromSoftMask puts the mask or its box mean into conf and then rescales conf in
 * place, so blurring comes before scaling. MaskConfidenceEroded scales first and then shrinks the
 * confident areas with MinFilter, which accepts conf as both source and destination.
 */
#include "refine/mask/mask_confidence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "refine/mask/min_max_filter.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"

namespace {

uint8_t* RowOf(uint8_t* plane, int32_t pitch, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * pitch; }
const uint8_t* RowOf(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch;
}

// Largest erosion radius before halving; beyond any image the filter takes.
constexpr double kMaxErosionDiameter = 1 << 20;

// The lower limit of 2 before the halving keeps the radius at 1 or more, since MinFilter refuses
// 0. A 1000 x 2000 mask with factor 1 gives d = 40 and radius 20.
int32_t ErosionRadius(int32_t width, int32_t height, float factor) {
  const float side = static_cast<float>(std::min(width, height)) * factor;
  double d = static_cast<double>(side) * 0.04;
  // Half away from zero; a factor that is negative or not a number erodes least.
  if (!(d >= 0.0)) d = 0.0;
  // The cap keeps the conversion to int32_t defined for a huge or infinite factor.
  d = std::min(d, kMaxErosionDiameter);
  const int32_t rounded = static_cast<int32_t>(std::floor(d + 0.5));
  return std::max(rounded, 2) >> 1;
}

}  // namespace

int MaskConfidenceFromSoftMask(MemMgr mm, TaskPool* pool, const uint8_t* mask, int32_t width, int32_t height,
                               int32_t pitch, int32_t boxFirst, int32_t gain, uint8_t* conf) {
  if (!mask || !conf || gain < 1 || gain > 255) return kRefocusBadArgument;
  if (width < 1 || height < 1) return kRefocusOk;
  if (pitch < width) return kRefocusBadArgument;
  if (boxFirst) {
    const int32_t side = static_cast<int32_t>(static_cast<float>(std::min(width, height)) * 0.1f);
    const int result = BoxFilterCore(mm, pool, mask, width, height, pitch, conf, pitch, std::max(side / 2, 3));
    if (result != kRefocusOk) return result;
  } else if (mask != conf) {
    for (int32_t y = 0; y < height; ++y) std::memcpy(RowOf(conf, pitch, y), RowOf(mask, pitch, y), size_t(width));
  }
  // The slope is at most 254 and the distance at most 128, so the largest result is 1 + (128 x 254
  // >> 7) = 255 and fits the byte; gain 1 gives 1 everywhere.
  const int32_t slope = (gain - 1) & 255;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* c = RowOf(conf, pitch, y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t distance = std::abs(static_cast<int32_t>(c[x]) - 128);
      c[x] = static_cast<uint8_t>(1 + ((distance * slope) >> 7));
    }
  }
  return kRefocusOk;
}

int MaskConfidenceEroded(MemMgr mm, TaskPool* /*pool*/, const uint8_t* mask, int32_t width, int32_t height,
                         int32_t pitch, float factor, uint8_t* conf) {
  if (!mask || !conf) return kRefocusBadArgument;
  if (width >= 1 && height >= 1) {
    if (pitch < width) return kRefocusBadArgument;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* m = RowOf(mask, pitch, y);
      uint8_t* c = RowOf(conf, pitch, y);
      for (int32_t x = 0; x < width; ++x) {
        const float p = static_cast<float>(m[x]);
        // Truncation toward zero of a value in 0.5 .. 255.5: rounding half up.
        const float v = 0.5f + (2.0f * p - 255.0f) * (p * 0.007843138f - 1.0f);
        // p = 200 gives v of about 0.5 + 145 x 0.5686 = 82.95, stored as 82.
        const int32_t q = std::min(static_cast<int32_t>(v), 255);
        c[x] = static_cast<uint8_t>(q == 0 ? 1 : q);
      }
    }
  }
  return MinFilter(mm, conf, width, height, pitch, 1, conf, ErosionRadius(width, height, factor));
}
