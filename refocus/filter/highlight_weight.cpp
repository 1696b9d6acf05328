#include "refocus/filter/highlight_weight.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "refocus/filter/box_filter.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"

namespace {

enum class ThresholdRule { kMeanLuma, kLuminanceMass };

bool IsLumaFormat(uint32_t format) {
  return format == kPixelFormatGray || format == kPixelFormatNv12 || format == kPixelFormatNv21;
}

bool IsInterleavedChroma(uint32_t format) { return format == kPixelFormatNv12 || format == kPixelFormatNv21; }

bool HasPlane0(const ImageDescriptor* image) { return image && image->plane[0]; }

bool SameSize(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a->width == b->width && a->height == b->height;
}

// Every table entry keeps bits 14 to 21 of x * gain * x, with a floor of 1, so
// that the weight rises quadratically from 1 to gain as x goes to 128.
uint8_t TableWeight(int64_t x, int32_t gain) {
  const int64_t p = x * gain * x;
  const auto bits = uint8_t((p >> 14) & 0xFF);
  return bits ? bits : uint8_t{1};
}

// The mean of the guide at every second column of every second row, divided
// by a quarter of the pixel count as the renderers expect (it can pass 255 on
// odd sides).
int64_t SampledMean(const ImageDescriptor* guide) {
  int64_t sum = 0;
  for (int32_t y = 0; y < guide->height; y += 2) {
    const uint8_t* row = guide->plane[0] + int64_t(y) * guide->pitch[0];
    for (int32_t x = 0; x < guide->width; x += 2) sum += row[x];
  }
  return sum / ((int64_t(guide->width) * guide->height) / 4);
}

// The threshold scales with the frame's brightness: brighter frames let more
// of the top luma values count as highlights.
int64_t MeanLumaThreshold(int64_t mean, int32_t percent) {
  const float m = float(std::max<int64_t>(mean, 100));
  const float t = (float(int64_t{255} * percent) * 0.01f) * (-1.0f + m * 0.02f);
  // t is at least 2.55 for percent 1 and above; very large percents clamp.
  if (t >= 2147483647.0f) return 2147483647;
  return int64_t(t);  // truncation
}

// The luma level above which 1 / (percent + 1) of the sampled luminance mass
// (each sample counting v + 1) lies; `total` when no level gets there.
int64_t LuminanceMassThreshold(const ImageDescriptor* guide, int32_t percent) {
  int64_t hist[256] = {};
  int64_t total = 0;
  for (int32_t y = 0; y < guide->height; y += 2) {
    const uint8_t* row = guide->plane[0] + int64_t(y) * guide->pitch[0];
    for (int32_t x = 0; x < guide->width; x += 2) {
      ++hist[row[x]];
      total += row[x] + 1;
    }
  }
  const int64_t limit = total / (int64_t(percent) + 1);
  int64_t mass = 0;
  for (int32_t v = 255; v >= 0; --v) {
    mass += hist[v] * (v + 1);
    if (mass > limit) return v;
  }
  return total;
}

// D := max(guide - D, 0) over plane 0; returns the largest D.
int32_t KeepExcessOverMean(const ImageDescriptor* guide, ImageDescriptor* detail) {
  int32_t maxDetail = 0;
  for (int32_t y = 0; y < guide->height; ++y) {
    const uint8_t* g = guide->plane[0] + int64_t(y) * guide->pitch[0];
    uint8_t* d = detail->plane[0] + int64_t(y) * detail->pitch[0];
    for (int32_t x = 0; x < guide->width; ++x) {
      const int32_t excess = std::max(int32_t(g[x]) - int32_t(d[x]), 0);
      d[x] = uint8_t(excess);
      maxDetail = std::max(maxDetail, excess);
    }
  }
  return maxDetail;
}

// out := the table weight scaled by the detail (the whole weight above `cut`),
// then limited by the level image. Each output byte is written after its own
// guide and detail bytes were read, so `out` may be `guide`.
void WriteWeights(const ImageDescriptor* guide, const ImageDescriptor* detail, const ImageDescriptor* levelImage,
                  const uint8_t table[256], int64_t cut, ImageDescriptor* out) {
  const int32_t scale = levelImage ? std::max(out->height / levelImage->height, 1) : 1;
  for (int32_t y = 0; y < out->height; ++y) {
    const uint8_t* g = guide->plane[0] + int64_t(y) * guide->pitch[0];
    const uint8_t* d = detail->plane[0] + int64_t(y) * detail->pitch[0];
    uint8_t* o = out->plane[0] + int64_t(y) * out->pitch[0];
    // A level image narrower than out / scale repeats its last column.
    const uint8_t* level =
        levelImage ? levelImage->plane[0] + int64_t(std::min(y / scale, levelImage->height - 1)) * levelImage->pitch[0]
                   : nullptr;
    for (int32_t x = 0; x < out->width; ++x) {
      const int32_t weight = table[g[x]];
      const int32_t excess = d[x] > cut ? 255 : d[x];
      const int32_t p = weight * excess;
      int32_t w = p < 257 ? 1 : (p + 255) >> 8;
      if (level) {
        const uint8_t l = level[std::min(x / scale, levelImage->width - 1)];
        if (l < 150) {
          w = 1;
        } else if (l < 180) {
          w = std::max(w >> 1, 1);
        }
      }
      o[x] = uint8_t(w);
    }
  }
}

bool ValidBuilderArguments(const ImageDescriptor* guide, const ImageDescriptor* levelImage,
                           const ImageDescriptor* out) {
  if (!HasPlane0(guide) || !HasPlane0(out) || !SameSize(guide, out)) return false;
  if (!IsLumaFormat(guide->format) || !IsLumaFormat(out->format)) return false;
  if (levelImage &&
      (!HasPlane0(levelImage) || levelImage->width < 1 || levelImage->height < 1 || levelImage->height > out->height)) {
    return false;
  }
  return true;
}

int BuildHighlight(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide, const ImageDescriptor* levelImage,
                   int32_t gain, int32_t percent, int32_t radius, ThresholdRule rule, ImageDescriptor* out) {
  if (!ValidBuilderArguments(guide, levelImage, out)) return kRefocusBadArgument;
  if (rule == ThresholdRule::kMeanLuma && (percent < 1 || int64_t(guide->width) * guide->height < 4)) {
    return kRefocusBadArgument;
  }
  if (rule == ThresholdRule::kLuminanceMass && percent < 0) return kRefocusBadArgument;

  const int32_t r1 = radius < 4 ? 1 : radius >> 1;
  const int32_t r2 = r1 < 4 ? 1 : r1 >> 1;
  ImageDescriptor detail{};
  int result = CreateImageLike(mm, guide, &detail);
  if (result == kRefocusOk) result = BoxFilterImage(mm, pool, guide, &detail, r1);
  if (result == kRefocusOk && rule == ThresholdRule::kMeanLuma) result = BoxFilterImage(mm, pool, &detail, &detail, r2);
  if (result != kRefocusOk) {
    ReleaseImage(mm, &detail);
    return result;
  }

  const int64_t maxDetail = KeepExcessOverMean(guide, &detail);
  uint8_t table[256];
  int64_t cut;
  if (rule == ThresholdRule::kMeanLuma) {
    const int64_t mean = SampledMean(guide);
    const int64_t t = MeanLumaThreshold(mean, percent);
    for (int32_t v = 0; v < 256; ++v)
      table[v] = TableWeight(((std::max<int64_t>(t + v - 255, 0) << 14) / t) >> 7, gain);
    cut = (mean * maxDetail) / 255;
  } else {
    const int64_t t = std::max<int64_t>(LuminanceMassThreshold(guide, percent), 90);
    const int64_t span = std::max<int64_t>(255 - t, 1);
    for (int32_t v = 0; v < 256; ++v) table[v] = TableWeight((std::max<int64_t>(v - t, 0) * 16384 / span) >> 7, gain);
    cut = (t * maxDetail) / 255;
  }
  WriteWeights(guide, &detail, levelImage, table, cut, out);
  ReleaseImage(mm, &detail);
  return kRefocusOk;
}

// 128 + g * (c - 128), truncated toward zero and clamped to a byte; a value
// that is not a number (an infinite boost) keeps the chroma neutral.
uint8_t ScaledChroma(uint8_t c, float g) {
  const float v = 128.0f + g * float(int32_t(c) - 128);
  if (std::isnan(v)) return 128;
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);  // truncation
}

}  // namespace

int BuildHighlightMask(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide, const ImageDescriptor* levelImage,
                       int32_t gain, int32_t percent, int32_t radius, ImageDescriptor* out) {
  return BuildHighlight(mm, pool, guide, levelImage, gain, percent, radius, ThresholdRule::kMeanLuma, out);
}

int BuildHighlightMaskByLevel(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide,
                              const ImageDescriptor* levelImage, int32_t gain, int32_t percent, int32_t radius,
                              ImageDescriptor* out) {
  return BuildHighlight(mm, pool, guide, levelImage, gain, percent, radius, ThresholdRule::kLuminanceMass, out);
}

int BoostChromaByLevel(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* weight,
                       ImageDescriptor* dst, int32_t gain, float boost) {
  if (!HasPlane0(src) || !HasPlane0(dst) || !HasPlane0(mask) || !HasPlane0(weight)) return kRefocusBadArgument;
  const bool planar = src->format == kPixelFormatI420;
  if (!src->plane[1] || !dst->plane[1] || (planar && (!src->plane[2] || !dst->plane[2]))) return kRefocusBadArgument;
  if (!(IsInterleavedChroma(src->format) || planar) || dst->format != src->format) return kRefocusBadArgument;
  if (!IsLumaFormat(mask->format) || !IsLumaFormat(weight->format)) return kRefocusBadArgument;
  if (!SameSize(src, weight) || !SameSize(dst, weight) || !SameSize(mask, weight)) return kRefocusBadArgument;
  // gain 1 would divide the boost by zero.
  if (gain == 1) return kRefocusBadArgument;
  if (src != dst) {
    const int result = CopyImage(src, dst);
    if (result != kRefocusOk) return result;
  }
  if (weight->width < 2 || weight->height < 2) return kRefocusOk;

  // One U and one V per 2x2 block: interleaved pairs, or the two planes of I420.
  const int32_t step = planar ? 1 : 2;
  const int32_t planeOf[2] = {1, planar ? 2 : 1};
  const int32_t offsetOf[2] = {0, planar ? 0 : 1};
  const float k = boost / float(gain - 1);
  for (int32_t y = 0; y < weight->height >> 1; ++y) {
    const uint8_t* w = weight->plane[0] + int64_t(2 * y) * weight->pitch[0];
    const uint8_t* m = mask->plane[0] + int64_t(2 * y) * mask->pitch[0];
    for (int32_t x = 0; x < weight->width >> 1; ++x) {
      const int32_t level = w[2 * x];
      if (level == 1 || m[2 * x] < 250) continue;
      const float g = 1.0f + k * float(level - 1);
      for (int32_t c = 0; c < 2; ++c) {
        const int32_t p = planeOf[c];
        const int64_t at = int64_t(step) * x + offsetOf[c];
        dst->plane[p][int64_t(y) * dst->pitch[p] + at] =
            ScaledChroma(src->plane[p][int64_t(y) * src->pitch[p] + at], g);
      }
    }
  }
  return kRefocusOk;
}
