/*
 * Tests the conversions between packed BGR and the 4:2:0 layouts NV12, NV21 and I420, and from BGR
 * to gray. Yuv420 hides where a layout keeps its chroma, and FromBgr and ToBgr pick the matching
 * converter, so one test body can loop over the layouts. Results are checked against colours
 * worked by hand and against Ref functions that apply the fixed-point rules one sample at a time.
 * MarkedPlane surrounds the pixels with marker bytes that reveal writes outside the image, and the
 * round trips join both directions.
 */
#include "refocus/colour/colour_bgr_yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/marked_plane.h"

namespace {

enum class Layout { kNv12, kNv21, kI420 };
const Layout kLayouts[] = {Layout::kNv12, Layout::kNv21, Layout::kI420};

const char* Name(Layout layout) { return layout == Layout::kNv12 ? "NV12" : layout == Layout::kNv21 ? "NV21" : "I420"; }

// The three planes of one 4:2:0 image; `chroma` holds the pairs of NV12 and
// NV21 or the U plane of I420, `v` the V plane of I420 (empty otherwise).
struct Yuv420 {
  Layout layout;
  // These are the sides handed to the converters. They are kept apart from the plane sizes so that
  // a test can change them after the planes have been allocated.
  int32_t width;
  int32_t height;
  MarkedPlane y;
  MarkedPlane chroma;
  MarkedPlane v;
  // Chroma sides round up, so an odd last column or row still has a sample: width 5 gives 3
  // samples, stored as 6 bytes in the paired layouts and as 3 bytes in each I420 plane.
  Yuv420(Layout l, int32_t w, int32_t h)
      : layout(l),
        width(w),
        height(h),
        y(w, h),
        chroma(l == Layout::kI420 ? (w + 1) / 2 : 2 * ((w + 1) / 2), (h + 1) / 2),
        v(l == Layout::kI420 ? (w + 1) / 2 : 0, (h + 1) / 2) {}

  // Takes the chroma column first and the row second, while MarkedPlane::at takes the row first.
  // NV12 stores U before V and NV21 the reverse, so sample (1, 0) is byte 2 in NV12 and byte 3 in
  // NV21.
  uint8_t& U(int32_t i, int32_t j) {
    return layout == Layout::kI420 ? chroma.at(j, i) : chroma.at(j, 2 * i + (layout == Layout::kNv21 ? 1 : 0));
  }
  // The mirror image of U: the second byte of a pair in NV12, the first in NV21, and a plane of
  // its own in I420.
  uint8_t& V(int32_t i, int32_t j) {
    return layout == Layout::kI420 ? v.at(j, i) : chroma.at(j, 2 * i + (layout == Layout::kNv12 ? 1 : 0));
  }
  void FillRandom(uint32_t seed) {
    y.FillRandom(seed);
    chroma.FillRandom(seed + 1);
    v.FillRandom(seed + 2);
  }
  void ExpectMarginsUntouched() const {
    EXPECT_EQ(y.FirstChangedOutside(), -1) << Name(layout) << " Y";
    EXPECT_EQ(chroma.FirstChangedOutside(), -1) << Name(layout) << " chroma";
    EXPECT_EQ(v.FirstChangedOutside(), -1) << Name(layout) << " V";
  }
};

// The sides come from out rather than from the BGR plane, which is how a test passes empty or
// negative ones. In I420 the chroma member is passed as the U plane.
void FromBgr(const MarkedPlane& bgr, Yuv420* out) {
  switch (out->layout) {
    case Layout::kNv12:
      ConvertBgrToNv12(bgr.data(), out->width, out->height, bgr.pitch(), out->y.data(), out->y.pitch(),
                       out->chroma.data(), out->chroma.pitch());
      break;
    case Layout::kNv21:
      ConvertBgrToNv21(bgr.data(), out->width, out->height, bgr.pitch(), out->y.data(), out->y.pitch(),
                       out->chroma.data(), out->chroma.pitch());
      break;
    case Layout::kI420:
      ConvertBgrToI420(bgr.data(), out->width, out->height, bgr.pitch(), out->y.data(), out->y.pitch(),
                       out->chroma.data(), out->chroma.pitch(), out->v.data(), out->v.pitch());
      break;
  }
}

// The BGR plane must have room for 3 * width bytes in each of height rows, because only its
// pointer and pitch reach the converter.
void ToBgr(const Yuv420& in, MarkedPlane* bgr) {
  switch (in.layout) {
    case Layout::kNv12:
      ConvertNv12ToBgr(in.y.data(), in.y.pitch(), in.chroma.data(), in.chroma.pitch(), in.width, in.height, bgr->data(),
                       bgr->pitch());
      break;
    case Layout::kNv21:
      ConvertNv21ToBgr(in.y.data(), in.y.pitch(), in.chroma.data(), in.chroma.pitch(), in.width, in.height, bgr->data(),
                       bgr->pitch());
      break;
    case Layout::kI420:
      ConvertI420ToBgr(in.y.data(), in.y.pitch(), in.chroma.data(), in.chroma.pitch(), in.v.data(), in.v.pitch(),
                       in.width, in.height, bgr->data(), bgr->pitch());
      break;
  }
}

// The conversion rules written out sample by sample.
int32_t Clamp255(int32_t v) { return std::clamp(v, 0, 255); }
// The weights add up to 16384, which is 1.0 in Q14, so a gray pixel keeps its level exactly.
// Adding 8192 rounds to nearest: pure red gives 1257437 >> 14 = 76.
int32_t RefLuma(const uint8_t* bgr) { return (1868 * bgr[0] + 9617 * bgr[1] + 4899 * bgr[2] + 8192) >> 14; }
// A colour's distance from luma, scaled and rounded. It can be negative, and the shift then rounds
// down: for pure red the blue share is (0 - 76) * 9241 + 8192 = -694124, which becomes -43 and
// leads to U = 85.
int32_t RefShare(int32_t c, int32_t y, int32_t weight) { return ((c - y) * weight + 8192) >> 14; }

// U and V of chroma sample (i, j): the floor of the mean of the shares of
// those pixels of its 2x2 block that lie inside the image.
std::pair<int32_t, int32_t> RefChroma(const MarkedPlane& bgr, int32_t width, int32_t height, int32_t i, int32_t j) {
  int32_t u = 0, v = 0, n = 0;
  // The block is cut off at the image border. In a 3x3 image, sample (1, 0) covers two pixels and
  // sample (1, 1) only one.
  for (int32_t row = 2 * j; row < std::min(2 * j + 2, height); ++row) {
    for (int32_t x = 2 * i; x < std::min(2 * i + 2, width); ++x) {
      const uint8_t* p = &bgr.at(row, 3 * x);
      const int32_t y = RefLuma(p);
      u += RefShare(p[0], y, 9241);
      v += RefShare(p[2], y, 11682);
      ++n;
    }
  }
  // Each side of a block holds one or two pixels, so n is 1, 2 or 4 and the division is a plain
  // shift.
  const int32_t shift = n == 4 ? 2 : n == 2 ? 1 : 0;
  // The offset of 128 is added once per pixel before the shift, so bias and shares are averaged
  // together. A full block of pure red has V shares of 128 each: 512 + 512 = 1024, and 1024 >> 2 =
  // 256 is clamped to 255.
  return {Clamp255((u + 128 * n) >> shift), Clamp255((v + 128 * n) >> shift)};
}

// Luma is scaled to Q14 as well, so one rounding covers the whole sum. The clamp is needed because
// saturated chroma can push a channel outside 0 to 255.
void RefBgr(int32_t y, int32_t u, int32_t v, uint8_t out[3]) {
  const int32_t d = u - 128, e = v - 128;
  out[0] = uint8_t(Clamp255((16384 * y + 29049 * d + 8192) >> 14));
  out[1] = uint8_t(Clamp255((16384 * y - 5636 * d - 11698 * e + 8192) >> 14));
  out[2] = uint8_t(Clamp255((16384 * y + 22987 * e + 8192) >> 14));
}

MarkedPlane FlatBgr(int32_t width, int32_t height, const uint8_t bgr[3]) {
  MarkedPlane plane(3 * width, height);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) std::copy(bgr, bgr + 3, &plane.at(r, 3 * x));
  }
  return plane;
}

// One colour with its expected samples. It fills a whole 2x2 block, so the chroma mean equals the
// share of a single pixel plus 128.
struct KnownColour {
  uint8_t bgr[3];
  uint8_t y, u, v;
};

// Worked by hand from the Q14 rules; red's V sum of 1024 is clamped to 255.
const KnownColour kKnownColours[] = {
    {{0, 0, 255}, 76, 85, 255}, {{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},
    {{0, 255, 0}, 150, 43, 21}, {{255, 0, 0}, 29, 255, 107},
};

TEST(BgrToYuv420, GivesKnownColours) {
  for (const KnownColour& c : kKnownColours) {
    const MarkedPlane bgr = FlatBgr(2, 2, c.bgr);
    for (const Layout layout : kLayouts) {
      Yuv420 yuv(layout, 2, 2);
      FromBgr(bgr, &yuv);
      SCOPED_TRACE(testing::Message() << Name(layout) << " colour " << int(c.bgr[0]) << "," << int(c.bgr[1]) << ","
                                      << int(c.bgr[2]));
      for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(yuv.y.at(r, 0), c.y);
        EXPECT_EQ(yuv.y.at(r, 1), c.y);
      }
      EXPECT_EQ(yuv.U(0, 0), c.u);
      EXPECT_EQ(yuv.V(0, 0), c.v);
      yuv.ExpectMarginsUntouched();
    }
  }
}

// Odd sides take the two-pixel and one-pixel chroma rules; the margins show
// that nothing beyond the Y plane and the ceil(w/2) x ceil(h/2) samples moves.
TEST(BgrToYuv420, FollowsTheBlockRulesAtEverySize) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 2}, {3, 3},  {1, 4},  {4, 1},
                                               {5, 3}, {6, 7}, {17, 9}, {33, 2}, {2, 5}};
  uint32_t seed = 1;
  for (const auto& [width, height] : sizes) {
    MarkedPlane bgr(3 * width, height);
    bgr.FillRandom(seed++);
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << Name(layout) << " " << width << "x" << height);
      Yuv420 yuv(layout, width, height);
      FromBgr(bgr, &yuv);
      for (int32_t r = 0; r < height; ++r) {
        for (int32_t x = 0; x < width; ++x) ASSERT_EQ(yuv.y.at(r, x), RefLuma(&bgr.at(r, 3 * x))) << x << "," << r;
      }
      for (int32_t j = 0; j < (height + 1) / 2; ++j) {
        for (int32_t i = 0; i < (width + 1) / 2; ++i) {
          const auto [u, v] = RefChroma(bgr, width, height, i, j);
          ASSERT_EQ(yuv.U(i, j), u) << "sample " << i << "," << j;
          ASSERT_EQ(yuv.V(i, j), v) << "sample " << i << "," << j;
        }
      }
      yuv.ExpectMarginsUntouched();
      // The source has margins too, and they must also come through unchanged.
      EXPECT_EQ(bgr.FirstChangedOutside(), -1);
    }
  }
}

TEST(BgrToYuv420, WritesNothingForAnEmptySide) {
  MarkedPlane bgr(3 * 4, 4);
  bgr.FillRandom(5);
  for (const Layout layout : kLayouts) {
    for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, -1}, std::pair{-3, 4}}) {
      Yuv420 yuv(layout, 4, 4);
      // The planes keep their 4x4 size and only the sides passed on become empty or negative, so a
      // stray write would land on marker bytes that the checks below read.
      yuv.width = width;
      yuv.height = height;
      FromBgr(bgr, &yuv);
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(yuv.y.at(r, x), MarkedPlane::kMarker);
      }
      EXPECT_EQ(yuv.U(0, 0), MarkedPlane::kMarker);
      EXPECT_EQ(yuv.V(1, 1), MarkedPlane::kMarker);
    }
  }
}

TEST(Yuv420ToBgr, GivesKnownColours) {
  struct Case {
    uint8_t y, u, v;
    uint8_t bgr[3];
  };
  // Red comes back as 254, not 255, because its V was clamped from 256 to 255. With e = 127 the
  // red channel is (16384 * 76 + 22987 * 127 + 8192) >> 14 = 254.
  const Case cases[] = {{255, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}}, {76, 85, 255, {0, 0, 254}}};
  for (const Case& c : cases) {
    for (const Layout layout : kLayouts) {
      Yuv420 yuv(layout, 2, 2);
      for (int32_t r = 0; r < 2; ++r) yuv.y.at(r, 0) = yuv.y.at(r, 1) = c.y;
      yuv.U(0, 0) = c.u;
      yuv.V(0, 0) = c.v;
      MarkedPlane bgr(6, 2);
      ToBgr(yuv, &bgr);
      for (int32_t r = 0; r < 2; ++r) {
        for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(bgr.at(r, b), c.bgr[b % 3]) << Name(layout) << " Y " << int(c.y);
      }
      EXPECT_EQ(bgr.FirstChangedOutside(), -1);
    }
  }
}

// Only whole 2x2 blocks are converted: an odd last column or row keeps its
// bytes, and a height of 1 writes nothing.
TEST(Yuv420ToBgr, ConvertsWholeBlocksOnly) {
  const std::pair<int32_t, int32_t> sizes[] = {{5, 3}, {4, 1}, {1, 4}, {2, 2}, {18, 6}, {7, 8}};
  uint32_t seed = 40;
  for (const auto& [width, height] : sizes) {
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << Name(layout) << " " << width << "x" << height);
      Yuv420 yuv(layout, width, height);
      yuv.FillRandom(seed++);
      MarkedPlane bgr(3 * width, height);
      ToBgr(yuv, &bgr);
      for (int32_t r = 0; r < height; ++r) {
        for (int32_t x = 0; x < width; ++x) {
          // Pixels start out as markers and are replaced only inside whole blocks. At 5x3 that is
          // columns 0 to 3 of rows 0 and 1; column 4 and row 2 must keep the marker, even though
          // the chroma planes hold samples for them.
          uint8_t expected[3] = {MarkedPlane::kMarker, MarkedPlane::kMarker, MarkedPlane::kMarker};
          if (x < width / 2 * 2 && r < height / 2 * 2) {
            RefBgr(yuv.y.at(r, x), yuv.U(x / 2, r / 2), yuv.V(x / 2, r / 2), expected);
          }
          for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(bgr.at(r, 3 * x + c), expected[c]) << x << "," << r;
        }
      }
      EXPECT_EQ(bgr.FirstChangedOutside(), -1);
    }
  }
}

// Gray has no chroma, so every level survives the trip through any layout,
// even when neighbouring pixels differ.
TEST(ColourRoundTrip, GrayLevelsComeBackExactly) {
  MarkedPlane bgr(3 * 16, 16);
  for (int32_t level = 0; level < 256; ++level) {
    // Lays all 256 levels out in a 16x16 square, so level 37 sits in row 2, column 5. For gray all
    // the shares are 0, chroma is 128 throughout, and luma alone carries the level back.
    for (int32_t c = 0; c < 3; ++c) bgr.at(level / 16, 3 * (level % 16) + c) = uint8_t(level);
  }
  for (const Layout layout : kLayouts) {
    Yuv420 yuv(layout, 16, 16);
    FromBgr(bgr, &yuv);
    MarkedPlane back(3 * 16, 16);
    ToBgr(yuv, &back);
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t b = 0; b < 48; ++b) ASSERT_EQ(back.at(r, b), bgr.at(r, b)) << Name(layout);
    }
  }
}

// A colour that fills its 2x2 block loses at most one level to rounding and
// to the chroma clamp of the most saturated colours, there and back.
TEST(ColourRoundTrip, FlatBlocksComeBackWithinRounding) {
  constexpr int32_t kWidth = 64, kHeight = 32;
  // Holds one colour per 2x2 block, 32 by 16 in all. The loop further down repeats each one over
  // its block, so averaging the chroma loses nothing.
  MarkedPlane random(3 * kWidth / 2, kHeight / 2);
  random.FillRandom(77);
  // The corners of the colour cube hold the most saturated colours.
  for (int32_t corner = 0; corner < 8; ++corner) {
    // Bit c of corner switches channel c fully on or off: corner 5 sets blue and red to 255 and
    // leaves green at 0.
    for (int32_t c = 0; c < 3; ++c) random.at(0, 3 * corner + c) = (corner >> c) & 1 ? 255 : 0;
  }
  MarkedPlane bgr(3 * kWidth, kHeight);
  for (int32_t r = 0; r < kHeight; ++r) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t c = 0; c < 3; ++c) bgr.at(r, 3 * x + c) = random.at(r / 2, 3 * (x / 2) + c);
    }
  }
  for (const Layout layout : kLayouts) {
    Yuv420 yuv(layout, kWidth, kHeight);
    FromBgr(bgr, &yuv);
    MarkedPlane back(3 * kWidth, kHeight);
    ToBgr(yuv, &back);
    int32_t worst = 0;
    for (int32_t r = 0; r < kHeight; ++r) {
      for (int32_t b = 0; b < 3 * kWidth; ++b) worst = std::max(worst, std::abs(back.at(r, b) - bgr.at(r, b)));
    }
    // The bound of 1 is reached by pure red, for example, which returns as 254.
    EXPECT_LE(worst, 1) << Name(layout);
  }
}

TEST(BgrToGray, TakesTheLumaOfEveryPixel) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {15, 2}, {16, 3}, {17, 1}, {33, 4}};
  uint32_t seed = 90;
  for (const auto& [width, height] : sizes) {
    MarkedPlane bgr(3 * width, height);
    bgr.FillRandom(seed++);
    MarkedPlane gray(width, height);
    ConvertBgrToGray(bgr.data(), width, height, bgr.pitch(), gray.data(), gray.pitch());
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = 0; x < width; ++x) ASSERT_EQ(gray.at(r, x), RefLuma(&bgr.at(r, 3 * x))) << x << "," << r;
    }
    EXPECT_EQ(gray.FirstChangedOutside(), -1);

    // Over its own source the result is the same.
    MarkedPlane inPlace = bgr;
    // Gray byte x never lies beyond its own source pixel, which starts at byte 3 * x, so a forward
    // pass can overwrite the row it is reading. The shared pitch keeps the rows apart.
    ConvertBgrToGray(inPlace.data(), width, height, inPlace.pitch(), inPlace.data(), inPlace.pitch());
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = 0; x < width; ++x) ASSERT_EQ(inPlace.at(r, x), gray.at(r, x)) << "in place " << x << "," << r;
    }
  }
  MarkedPlane bgr(3 * 4, 2);
  bgr.FillRandom(3);
  MarkedPlane gray(4, 2);
  // An empty width or height must leave the gray plane alone, which the first and last pixels show
  // by still holding the marker.
  ConvertBgrToGray(bgr.data(), 0, 2, bgr.pitch(), gray.data(), gray.pitch());
  ConvertBgrToGray(bgr.data(), 4, 0, bgr.pitch(), gray.data(), gray.pitch());
  EXPECT_EQ(gray.at(0, 0), MarkedPlane::kMarker);
  EXPECT_EQ(gray.at(1, 3), MarkedPlane::kMarker);
}

}  // namespace
