// The scatter renderer's output computed the straightforward way: every
// pixel of every disc span gets the weighted value added, in 64 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "refine/scatter/scatter_discs.h"
#include "support/test_image.h"

namespace scattertest {

using testsupport::TestImage;

// Straightforward scatter: every pixel of every span gets the product added.
// planeOf(x, y) gives the source bytes of one element, `cn` of them.
struct RefPlane {
  // There is no border here: w and h are the visible size. value holds cn sums per pixel and
  // weight one, all starting at zero.
  int32_t w, h, cn;
  std::vector<int64_t> value, weight;
  RefPlane(int32_t w_, int32_t h_, int32_t cn_)
      : w(w_), h(h_), cn(cn_), value(static_cast<size_t>(w_) * h_ * cn_), weight(static_cast<size_t>(w_) * h_) {}
  // v must already be multiplied by wt, because mean divides the sums by the total weight.
  void splat(int32_t x, int32_t y, const DiscSpan* spans, int32_t rows, const int32_t* v, int32_t wt) {
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t yy = y + spans[i].dy;
      for (int32_t k = 0; k < spans[i].length; ++k) {
        const int32_t xx = x + spans[i].dxStart + k;
        if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;  // the border is dropped by the running sums
        for (int32_t c = 0; c < cn; ++c) value[(static_cast<size_t>(yy) * w + xx) * cn + c] += v[c];
        weight[static_cast<size_t>(yy) * w + xx] += wt;
      }
    }
  }
  uint8_t mean(int32_t x, int32_t y, int32_t c) const {
    const int64_t sv = value[(static_cast<size_t>(y) * w + x) * cn + c], sw = weight[static_cast<size_t>(y) * w + x];
    // Without any weight the value sum is 0 as well, so an uncovered pixel yields 0. Otherwise the
    // division truncates.
    return static_cast<uint8_t>(sw ? sv / sw : sv);
  }
};

// a is the mask value, so 255 takes the mean alone. Adding 255 before the shift keeps equal inputs
// unchanged: mean and old both 100 give 25755 >> 8 = 100. YUV keeps the old value up to 5, where
// BGR does so at 0 alone.
inline uint8_t blendRef(bool yuv, bool direct, uint8_t mean, int32_t a, uint8_t old) {
  if (direct) return mean;
  if (a == 255) return mean;
  if (yuv ? a <= 5 : a == 0) return old;
  return static_cast<uint8_t>((mean * a + (255 - a) * old + 255) >> 8);
}

inline void levelAndWeight(int32_t lvl, int32_t m, const uint8_t* w, int32_t gain, int32_t* level, int32_t* weight) {
  // The two branches round differently: to nearest with a weight map, upwards without. Map value
  // 10, gain 58 and mask 255 give level 2 in the first and 3 in the second.
  if (w) {
    *level = (128 + ((lvl * gain * m + 128) >> 8)) >> 8;
    *weight = *w * m;
  } else {
    *level = (gain * lvl * m / 255 + 255) >> 8;
    *weight = m;
  }
}

inline TestImage referenceRender(const TestImage& src, const TestImage& mask, const TestImage* level,
                                 const TestImage* wimg, int32_t maxLevel, bool direct) {
  TestImage out = src;
  const int32_t w = src.image.width, h = src.image.height;
  // The cast lets one accessor read the const inputs and write out.
  auto at = [](const TestImage& im, int32_t p, int32_t x, int32_t y) -> uint8_t& {
    return const_cast<TestImage&>(im).planes[p].bytes[static_cast<size_t>(y) * im.image.pitch[p] + x];
  };
  auto maps = [&](int32_t x, int32_t y, int32_t gain, int32_t* lv, int32_t* wt) {
    // A missing level map counts as 255 everywhere, which leaves the mask to decide the disc size.
    levelAndWeight(level ? at(*level, 0, x, y) : 255, at(mask, 0, x, y), wimg ? &at(*wimg, 0, x, y) : nullptr, gain, lv,
                   wt);
  };
  if (src.image.format == 0x201) {
    const int32_t gain = std::clamp(maxLevel, 1, 30);
    RefPlane acc(w, h, 3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t lv, wt;
        maps(x, y, gain, &lv, &wt);
        // Level 0 draws nothing, and level 1 takes disc 0.
        if (lv < 1) continue;
        // The largest product is 255 * 65025 = 16,581,375, which fits 32 bits; the sums need the
        // 64-bit planes.
        const int32_t v[3] = {at(src, 0, 3 * x, y) * wt, at(src, 0, 3 * x + 1, y) * wt, at(src, 0, 3 * x + 2, y) * wt};
        acc.splat(x, y, DiscSpans(lv - 1), DiscRowCount[lv - 1], v, wt);
      }
    // Means are final only once all pixels have been spread, so blending needs a second pass.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c)
          at(out, 0, 3 * x + c, y) =
              blendRef(false, false, acc.mean(x, y, c), at(mask, 0, x, y), at(src, 0, 3 * x + c, y));
    return out;
  }
  RefPlane luma(w, h, 1), chroma(w / 2, h / 2, 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t lv, wt;
      maps(x, y, maxLevel, &lv, &wt);
      // Weights up to 5 are skipped, but level 0 is not: it still draws disc 0, unlike in the BGR
      // path.
      if (wt <= 5) continue;
      const int32_t v = at(src, 0, x, y) * wt;
      luma.splat(x, y, DiscSpans(lv), DiscRowCount[lv], &v, wt);
      // One pixel of each 2 x 2 block, the one at even coordinates, stands for its chroma sample
      // and supplies level and weight.
      if ((x & 1) || (y & 1)) continue;
      const int32_t cl = ChromaDiscLevel[lv];
      int32_t uv[2];
      // 0x601 keeps the chroma samples in two planes; the other formats handled here interleave
      // them in one, at x and x + 1.
      if (src.image.format == 0x601) {
        uv[0] = at(src, 1, x / 2, y / 2) * wt;
        uv[1] = at(src, 2, x / 2, y / 2) * wt;
      } else {
        uv[0] = at(src, 1, x, y / 2) * wt;
        uv[1] = at(src, 1, x + 1, y / 2) * wt;
      }
      chroma.splat(x / 2, y / 2, DiscSpans(cl), DiscRowCount[cl], uv, wt);
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      at(out, 0, x, y) = blendRef(true, direct, luma.mean(x, y, 0), at(mask, 0, x, y), at(src, 0, x, y));
      if ((x & 1) || (y & 1)) continue;
      for (int32_t c = 0; c < 2; ++c) {
        uint8_t& o = src.image.format == 0x601 ? at(out, 1 + c, x / 2, y / 2) : at(out, 1, x + c, y / 2);
        // out began as a copy of src, so this is still the source sample.
        const uint8_t old = o;
        o = blendRef(true, direct, chroma.mean(x / 2, y / 2, c), at(mask, 0, x, y), old);
      }
    }
  return out;
}

}  // namespace scattertest
