// Straightforward per-pixel forms of the engine's resizers, for tests: every
// destination pixel computed on its own from its sample positions, without
// coefficient tables, row reuse or bands.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/test_plane.h"

namespace resizeref {

struct Tap {
  int32_t index;   // source index, limited to size - 1
  int32_t weight;  // of index + 1, 0..128
};

// Centre-aligned position of destination index d; weight rounded ties to
// even, or half up.
inline Tap TapAt(int32_t d, int32_t srcSize, int32_t dstSize, bool halfUp) {
  const float ratio = float(srcSize) / float(dstSize);
  const float p = float((double(d) + 0.5) * double(ratio) - 0.5);
  int32_t i = int32_t(std::trunc(p));
  float f = p - float(i);
  if (f < 0.0f) i = 0, f = 0.0f;
  if (i >= srcSize - 1) return {srcSize - 1, 0};
  const float v = f * 128.0f;
  return {i, halfUp ? int32_t(v + 0.5f) : int32_t(std::nearbyint(v))};
}

using Plane = testsupport::Plane;

// The bilinear plane resize.
inline Plane Bilinear(const Plane& s, int32_t dw, int32_t dh) {
  Plane d(dw, dh, s.channels);
  for (int32_t y = 0; y < dh; ++y) {
    const Tap ty = TapAt(y, s.height, dh, false);
    const int32_t y1 = ty.weight > 0 ? ty.index + 1 : ty.index;
    for (int32_t x = 0; x < dw; ++x) {
      const Tap tx = TapAt(x, s.width, dw, false);
      const int32_t x1 = tx.weight > 0 ? tx.index + 1 : tx.index;
      for (int32_t c = 0; c < s.channels; ++c) {
        auto h = [&](int32_t r) { return (128 - tx.weight) * s.at(tx.index, r, c) + tx.weight * s.at(x1, r, c); };
        d.at(x, y, c) = uint8_t(((128 - ty.weight) * h(ty.index) + ty.weight * h(y1) + 8192) >> 14);
      }
    }
  }
  return d;
}

// The exact 2x upscale of one channel: replicate, and average neighbours
// rounding down.
inline Plane Upscale2x(const Plane& s) {
  auto mean = [](int32_t a, int32_t b) { return (a + b) >> 1; };
  auto row = [&](int32_t y, int32_t j) {
    const int32_t x = j / 2;
    const int32_t x1 = x + 1 < s.width ? x + 1 : s.width - 1;
    return j % 2 == 0 ? int32_t(s.at(x, y, 0)) : mean(s.at(x, y, 0), s.at(x1, y, 0));
  };
  Plane d(2 * s.width, 2 * s.height, 1);
  for (int32_t y = 0; y < d.height; ++y) {
    const int32_t sy = y / 2;
    const int32_t sy1 = sy + 1 < s.height ? sy + 1 : s.height - 1;
    for (int32_t j = 0; j < d.width; ++j) {
      d.at(j, y, 0) = uint8_t(y % 2 == 0 ? row(sy, j) : mean(row(sy, j), row(sy1, j)));
    }
  }
  return d;
}

// The packed YUYV resize; `s` is a plane of 2 channels (Y, then U or V).
inline Plane Yuyv(const Plane& s, int32_t dw, int32_t dh) {
  int32_t firstClamped = dw;
  for (int32_t x = dw - 1; x >= 0; --x) {
    if (TapAt(x, s.width, dw, true).index >= s.width - 1) firstClamped = x;
  }
  const int32_t plainFrom = firstClamped & ~1;
  auto byte = [&](int32_t offset, int32_t r) { return int32_t(s.bytes[size_t(r) * s.pitch + offset]); };
  Plane d(dw, dh, 2);
  for (int32_t y = 0; y < dh; ++y) {
    const Tap ty = TapAt(y, s.height, dh, true);
    const bool two = ty.weight > 0;
    for (int32_t k = 0; 2 * k < dw; ++k) {
      int32_t yv[2][2], usum[2], vsum[2];
      for (int32_t r = 0; r < (two ? 2 : 1); ++r) {
        const int32_t row = ty.index + r;
        usum[r] = vsum[r] = 0;
        for (int32_t q = 0; q < 2; ++q) {
          const Tap tx = TapAt(2 * k + q, s.width, dw, true);
          const int32_t i = tx.index;
          const int32_t w = 2 * k < plainFrom ? tx.weight : 0;
          yv[r][q] = (128 - w) * byte(2 * i, row) + (w ? w * byte(2 * i + 2, row) : 0);
          usum[r] += byte(i % 2 == 0 ? 2 * i + 1 : 2 * i - 1, row);
          vsum[r] += byte(i % 2 == 0 ? 2 * i + 3 : 2 * i + 1, row);
        }
      }
      for (int32_t q = 0; q < 2; ++q) {
        d.at(2 * k + q, y, 0) =
            uint8_t(two ? ((128 - ty.weight) * yv[0][q] + ty.weight * yv[1][q] + 8192) >> 14 : (yv[0][q] + 64) >> 7);
      }
      d.at(2 * k, y, 1) = uint8_t(two ? (usum[0] + usum[1] + 2) >> 2 : (usum[0] + 1) >> 1);
      d.at(2 * k + 1, y, 1) = uint8_t(two ? (vsum[0] + vsum[1] + 2) >> 2 : (vsum[0] + 1) >> 1);
    }
  }
  return d;
}

}  // namespace resizeref
