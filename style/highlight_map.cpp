/*
 * Weights each pixel by how far it stands out from its blurred surroundings and by a tone curve
 * chosen from the mean brightness. HighlightMapFromImage wraps the luma and picks the radius, then
 * FeatherMask makes two passes: one gathers detail and mean, the other applies curve and mask. The
 * second cannot start earlier, because the curve and the detail threshold depend on totals over
 * the whole picture. The blur image is overwritten with the detail values, so one scratch block is
 * enough.
 */
#include "style/highlight_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "refocus/filter/box_filter.h"
#include "style/image_views.h"
#include "style/style_renderer.h"
#include "style/style_result.h"

namespace {

// Below this mean brightness the curve is a square, from it up a square root,
// and cross-faded in between.
constexpr int32_t kSquareCurveTop = 49;
constexpr int32_t kRootCurveBottom = 91;
// The mask gain in FeatherMask is 4 * mv - 768, which is 0 at 192, so 193 is the first value with
// a positive gain.
constexpr int32_t kKeptMask = 193;

int32_t Up4(int32_t n) { return (n + 3) & ~3; }

// Entry i of the square-root curve over the top c values.
int32_t RootEntry(int32_t i, int32_t c, float inverse, int32_t p3) {
  // A width of zero or less has no usable inverse, so the curve is flat at the lowest weight.
  if (c <= 0) return 1;
  const float x = static_cast<float>(std::max(i - (255 - c), 0)) * inverse;
  // With c = 64 and p3 = 80, entries up to 191 give 1, entry 207 gives 80 * sqrt(16 / 64) = 40,
  // and entry 255 reaches 80.
  const int32_t v = static_cast<int32_t>(static_cast<float>(p3) * std::sqrt(x));
  return std::max(1, v) & 255;
}

// Entry i of the square curve above the mean m.
int32_t SquareEntry(int32_t i, int32_t m, int32_t p3) {
  // q is the position above the mean scaled to 0..128. With m = 15 and p3 = 80, i = 135 gives q =
  // 64 and a weight of 20, and i = 255 gives q = 128 and 80.
  const int32_t q = ((std::max(i - m, 0) << 14) / (255 - m)) >> 7;
  return std::max(1, ((q * p3 * q) >> 14) & 255);
}

// A scratch image released on every exit.
struct Scratch {
  // The destructor frees with this manager, so it has to be the one the image was allocated on. An
  // image that was never allocated is skipped.
  MemMgr mm;
  ImageDescriptor image{};
  ~Scratch() { ReleaseImageZeroed(mm, &image); }
};

}  // namespace

int32_t CreateImageZeroed(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* out) {
  if (!out || width < 1 || height < 1) return kStyleBadArgument;
  if (format != kPixelFormatGray) return kStyleUnsupported;
  if (out->plane[0] && out->format == format && out->width == width && out->height == height) return kStyleOk;
  ReleaseImageZeroed(mm, out);
  // Up4 adds 3, which would overflow a larger width.
  if (width > INT32_MAX - 3) return kStyleNoMemory;
  const int32_t pitch = Up4(width);
  const uint64_t bytes = uint64_t(pitch) * uint64_t(height);
  // Where size_t has 32 bits the 64-bit product may not fit, and a truncated size would allocate
  // too small a block.
  if (static_cast<size_t>(bytes) != bytes) return kStyleNoMemory;
  uint8_t* block = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(bytes)));
  if (!block) return kStyleNoMemory;
  NuMemSet(block, 0, static_cast<size_t>(bytes));
  *out = ImageDescriptor{format, width, height, {block, nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
  return kStyleOk;
}

int32_t CreateImageZeroedLike(MemMgr mm, const ImageDescriptor* model, ImageDescriptor* out) {
  if (!model) return kStyleBadArgument;
  return CreateImageZeroed(mm, model->width, model->height, model->format, out);
}

void ReleaseImageZeroed(MemMgr mm, ImageDescriptor* image) {
  if (!image || !image->plane[0]) return;
  NuMemFree(mm, image->plane[0]);
  *image = ImageDescriptor{};
}

void HighlightToneCurve(int32_t mean, int32_t p3, int32_t p4, uint8_t curve[256]) {
  const float a = static_cast<float>(255 * p4) * 0.01f;
  // The factor is 1 up to a mean of 100 and grows above it. With p4 = 20, a mean of 100 gives a
  // width of 51, and a mean of 200 gives 51 * 3 = 153.
  const float b = static_cast<float>(std::max(mean, 100)) * 0.02f - 1.0f;
  // Curve widths beyond any byte value all mean the whole range.
  const int32_t c = std::min(mean, static_cast<int32_t>(std::clamp(a * b, -1.0f, 65536.0f)));
  const float inverse = c > 0 ? 1.0f / static_cast<float>(c) : 0.0f;
  // The fade runs from 0 at mean 50 to 255 at mean 90. As the two shares add up to 255 and not
  // 256, two entries of 1 mix to 0; FeatherMask raises its results to at least 1.
  const int32_t fade = (255 * mean - 12750) / 40;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v;
    if (mean >= kRootCurveBottom) {
      v = RootEntry(i, c, inverse, p3);
    } else if (mean <= kSquareCurveTop) {
      v = SquareEntry(i, mean, p3);
    } else {
      v = (fade * RootEntry(i, c, inverse, p3) + (255 - fade) * SquareEntry(i, mean, p3)) >> 8;
    }
    curve[i] = static_cast<uint8_t>(v);
  }
}

int32_t FeatherMask(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide, const ImageDescriptor* mask, int32_t p3,
                    int32_t p4, int32_t radius, ImageDescriptor* out) {
  if (!guide || !guide->plane[0] || !out || !out->plane[0]) return kStyleBadArgument;
  const int32_t w = guide->width, h = guide->height;
  // The mean below divides by a quarter of the pixel count, which would be zero for fewer than 4
  // pixels.
  if (out->width != w || out->height != h || int64_t{w} * h < 4) return kStyleBadArgument;
  const bool masked = mask && mask->plane[0];
  if (masked && (mask->width < 1 || mask->height < 1 || mask->height > h)) return kStyleBadArgument;
  // Whole-number steps map guide pixels to mask pixels. With 10 rows and a 4-row mask the step is
  // 2, and row 9 would map to mask row 4, so the lookup is capped at row 3.
  const int32_t sy = masked ? h / mask->height : 1;
  const int32_t sx = masked && mask->width < w ? w / mask->width : 1;

  const int32_t r1 = std::max(radius >> 1, 1);
  const int32_t r2 = std::max(r1 >> 1, 1);
  Scratch scratch{mm};
  ImageDescriptor* s = &scratch.image;
  int32_t err = CreateImageZeroedLike(mm, guide, s);
  if (err == kStyleOk) err = BoxFilterImage(mm, pool, guide, s, r1);
  if (err == kStyleOk) err = BoxFilterImage(mm, pool, s, s, r2);
  if (err != kStyleOk) return err;

  int32_t detailMax = 0;
  int64_t evenSum = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* g = ImageRow(guide, 0, y);
    uint8_t* d = ImageRow(s, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      // Negative differences become 0, so only pixels brighter than their surroundings count as
      // detail.
      d[x] = static_cast<uint8_t>(std::max(g[x] - d[x], 0));
      detailMax = std::max<int32_t>(detailMax, d[x]);
    }
    if (y % 2 == 0) {
      for (int32_t x = 0; x < w; x += 2) evenSum += g[x];
    }
  }
  // One pixel of each 2 x 2 block was summed, hence the quarter: 8 x 8 pixels give 16 samples.
  const int32_t mean = static_cast<int32_t>(evenSum / ((int64_t{w} * h) / 4));
  uint8_t curve[256];
  HighlightToneCurve(mean, p3, p4, curve);
  const int32_t detailThreshold = mean * detailMax / 255;

  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* g = ImageRow(guide, 0, y);
    const uint8_t* d = ImageRow(s, 0, y);
    uint8_t* o = ImageRow(out, 0, y);
    const uint8_t* m = masked ? ImageRow(mask, 0, std::min(y / sy, mask->height - 1)) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // Detail above the threshold counts in full. With mean 128 and a largest detail of 100 the
      // threshold is 50, so 60 becomes 255 while 50 stays 50.
      const int32_t detail = d[x] > detailThreshold ? 255 : d[x];
      const int32_t v = std::max(1, (detail * curve[g[x]] + 128) >> 8);
      if (!m) {
        o[x] = static_cast<uint8_t>(v);
        continue;
      }
      const int32_t mv = m[std::min(x / sx, mask->width - 1)];
      // For v = 80, a mask value of 255 gives 79, 224 gives 40 and 193 gives 1, so weights fade
      // out towards the mask limit.
      o[x] = static_cast<uint8_t>(mv < kKeptMask ? 1 : std::max(1, (v * (4 * mv - 768) + 128) >> 8));
    }
  }
  return kStyleOk;
}

int32_t HighlightMapFromImage(StyleRenderer* renderer, const ImageDescriptor* image, const ImageDescriptor* mask,
                              int32_t p3, int32_t p4, ImageDescriptor* out) {
  if (!image || !image->plane[0]) return kStyleBadArgument;
  const ImageDescriptor view = LumaView(image);
  // The shorter side sets the radius: 960 x 540 gives 540 >> 5 = 16, which FeatherMask splits into
  // blurs of radius 8 and 4.
  return FeatherMask(nullptr, renderer->pool, &view, mask, p3, p4, std::min(image->width, image->height) >> 5, out);
}
