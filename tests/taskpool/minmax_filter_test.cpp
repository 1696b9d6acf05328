/*
 * Compares the 3x3 minimum and maximum filters, on the NEON and the scalar path, with a plain
 * window search that serves as the reference. Filtered runs one path between guarded planes and
 * FilteredByDefinition computes the expected plane; both use rows of w bytes without padding.
 * Other tests filter in place, follow a single bright pixel to a known result and pass arguments
 * that must be refused.
 */
#include "taskpool/minmax_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace {

// The clipped 3x3 window, pixel by pixel.
std::vector<uint8_t> FilteredByDefinition(Extremum e, const std::vector<uint8_t>& src, int32_t w, int32_t h) {
  std::vector<uint8_t> out(src.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Starting from the centre pixel suits both extremes, as it belongs to the window in either
      // case.
      uint8_t v = src[size_t(y) * w + x];
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t sx = x + dx, sy = y + dy;
          // Neighbours outside the plane are left out, so a corner looks at 4 pixels and an edge
          // at 6.
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          const uint8_t s = src[size_t(sy) * w + sx];
          v = e == Extremum::kMax ? std::max(v, s) : std::min(v, s);
        }
      }
      out[size_t(y) * w + x] = v;
    }
  }
  return out;
}

std::vector<uint8_t> Filtered(KernelPath path, Extremum e, const std::vector<uint8_t>& src, int32_t w, int32_t h) {
  // Guarded planes: the horizontal pass must not read or write past a row end.
  GuardedBuffer in(src.size()), out(src.size()), tmp(src.size());
  std::copy(src.begin(), src.end(), in.data());
  EXPECT_EQ(Filter3x3On(path, e, in.data(), out.data(), tmp.data(), w, h), 0);
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Widths lie on both sides of multiples of 16, the bytes in one NEON register, so that row tails
// of several lengths occur; the smallest is 2, as 1 is refused.
const int32_t kWidths[] = {2, 3, 4, 15, 16, 17, 18, 19, 31, 33, 34, 35, 50, 64, 66, 100};
const int32_t kHeights[] = {2, 3, 4, 5, 17};

TEST(MinMaxFilter, NeonEqualsScalarAndTheClippedWindow) {
  uint32_t seed = 100;
  for (Extremum e : {Extremum::kMin, Extremum::kMax}) {
    for (int32_t w : kWidths) {
      for (int32_t h : kHeights) {
        const std::vector<uint8_t> src = RandomBytes(size_t(w) * h, seed++);
        const std::vector<uint8_t> neon = Filtered(KernelPath::kNeon, e, src, w, h);
        ASSERT_EQ(neon, Filtered(KernelPath::kScalar, e, src, w, h)) << w << "x" << h;
        ASSERT_EQ(neon, FilteredByDefinition(e, src, w, h)) << w << "x" << h;
      }
    }
  }
}

TEST(MinMaxFilter, FiltersInPlace) {
  const int32_t w = 45, h = 13;
  for (Extremum e : {Extremum::kMin, Extremum::kMax}) {
    std::vector<uint8_t> plane = RandomBytes(size_t(w) * h, 5);
    // The reference is computed first because the filter then overwrites its own source.
    const std::vector<uint8_t> expected = FilteredByDefinition(e, plane, w, h);
    std::vector<uint8_t> tmp(plane.size());
    ASSERT_EQ(Filter3x3On(KernelPath::kNeon, e, plane.data(), plane.data(), tmp.data(), w, h), 0);
    EXPECT_EQ(plane, expected);
  }
}

TEST(MinMaxFilter, BrightPixelGrowsIntoASquareClippedAtTheCorner) {
  const int32_t w = 7, h = 5;
  struct Case {
    int32_t x, y;
    int32_t left, top, right, bottom;  // the bright square, inclusive
  };
  // The bright pixel at (3, 2) must light columns 2 to 4 and rows 1 to 3; at the corner (0, 0)
  // only columns and rows 0 to 1 are left.
  for (const Case& c : {Case{3, 2, 2, 1, 4, 3}, Case{0, 0, 0, 0, 1, 1}, Case{6, 4, 5, 3, 6, 4}}) {
    std::vector<uint8_t> src(size_t(w) * h, 10), dst(src.size()), tmp(src.size());
    src[size_t(c.y) * w + c.x] = 200;
    ASSERT_EQ(MaxFilter3x3(src.data(), dst.data(), tmp.data(), w, h), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
        EXPECT_EQ(dst[size_t(y) * w + x], inside ? 200 : 10) << x << "," << y;
      }
    }
    // The minimum filter takes the single bright pixel away again.
    ASSERT_EQ(MinFilter3x3(src.data(), dst.data(), tmp.data(), w, h), 0);
    // Even a corner window holds three other pixels of value 10, so the minimum is 10 everywhere.
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), 10));
  }
}

TEST(MinMaxFilter, RefusedCallsWriteNothing) {
  // The 0xAB fill differs from the source's 1, so even a correctly filtered pixel would show up as
  // a write.
  std::vector<uint8_t> src(64, 1), dst(64, 0xAB), tmp(64, 0xAB);
  const std::vector<uint8_t> untouched = dst;
  for (auto* filter : {MaxFilter3x3, MinFilter3x3}) {
    // A side below 2 gives -2 and a null plane gives -1; each call breaks just one of these rules.
    EXPECT_EQ(filter(src.data(), dst.data(), tmp.data(), 1, 8), -2);
    EXPECT_EQ(filter(src.data(), dst.data(), tmp.data(), 8, 1), -2);
    EXPECT_EQ(filter(src.data(), dst.data(), tmp.data(), -4, 8), -2);
    EXPECT_EQ(filter(nullptr, dst.data(), tmp.data(), 8, 8), -1);
    EXPECT_EQ(filter(src.data(), nullptr, tmp.data(), 8, 8), -1);
    EXPECT_EQ(filter(src.data(), dst.data(), nullptr, 8, 8), -1);
    EXPECT_EQ(dst, untouched);
    EXPECT_EQ(tmp, untouched);
  }
}

}  // namespace
