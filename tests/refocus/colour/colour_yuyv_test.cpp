/*
 * Checks the plane-level conversions between YUYV and NV12 in both directions. ToNv12 and ToYuyv
 * pass a MarkedPlane and an Nv12 pair of planes to the converters, and the marker bytes then show
 * which places were left unwritten, inside the planes as well as around them. The main rule under
 * test is how two chroma rows become one: the mean is rounded up within whole blocks of 16 pixels
 * and down in the remaining columns.
 */
#include "refocus/colour/colour_yuyv.h"

#include <gtest/gtest.h>

#include <utility>

#include "refocus/image/refocus_result.h"
#include "support/marked_plane.h"

namespace {

// One NV12 image's planes inside marked margins.
struct Nv12 {
  MarkedPlane y;
  MarkedPlane uv;
  // The chroma plane rounds both sides up: 5 x 3 gives rows of 6 bytes, 3 pairs, and 2 rows.
  Nv12(int32_t width, int32_t height) : y(width, height), uv(2 * ((width + 1) / 2), (height + 1) / 2) {}
};

int ToNv12(const MarkedPlane& yuyv, int32_t width, int32_t height, Nv12* out) {
  return ConvertYuyvToNv12Planes(yuyv.data(), width, height, yuyv.pitch(), out->y.data(), out->y.pitch(),
                                 out->uv.data(), out->uv.pitch());
}

int ToYuyv(const Nv12& in, int32_t width, int32_t height, MarkedPlane* yuyv) {
  return ConvertNv12ToYuyvPlanes(in.y.data(), in.y.pitch(), in.uv.data(), in.uv.pitch(), width, height, yuyv->data(),
                                 yuyv->pitch());
}

// Two YUYV rows whose U bytes are 10 and 11 and whose V bytes are 20 and 21:
// the upward mean gives 11 and 21, the downward one 10 and 20.
TEST(YuyvToNv12, RoundsTheMeanUpInWholeBlocksOf16PixelsOnly) {
  struct Case {
    int32_t width;
    // How many leading pairs are rounded up: 8 for every whole 16 pixels of width. Width 20 has
    // one block and so 8 pairs, the last 2 being rounded down; width 14 has none.
    int32_t roundedPairs;
  };
  const Case cases[] = {{32, 16}, {20, 8}, {8, 0}, {16, 8}, {14, 0}, {34, 16}, {48, 24}};
  for (const Case& c : cases) {
    MarkedPlane yuyv(2 * c.width, 2);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t k = 0; k < c.width / 2; ++k) {
        // Luma is 100 for the first pixel of a pair and 200 for the second, plus the row number,
        // so swapped pixels or rows would show in the luma checks below.
        yuyv.at(r, 4 * k) = uint8_t(100 + r);
        yuyv.at(r, 4 * k + 1) = uint8_t(10 + r);
        yuyv.at(r, 4 * k + 2) = uint8_t(200 + r);
        yuyv.at(r, 4 * k + 3) = uint8_t(20 + r);
      }
    }
    Nv12 nv12(c.width, 2);
    ASSERT_EQ(ToNv12(yuyv, c.width, 2, &nv12), kRefocusOk);
    for (int32_t k = 0; k < c.width / 2; ++k) {
      // The chroma sums are 21 and 41, both odd, so the two roundings really differ: (21 + 1) >> 1
      // = 11 but 21 >> 1 = 10.
      const bool up = k < c.roundedPairs;
      EXPECT_EQ(nv12.uv.at(0, 2 * k), up ? 11 : 10) << "width " << c.width << " pair " << k;
      EXPECT_EQ(nv12.uv.at(0, 2 * k + 1), up ? 21 : 20) << "width " << c.width << " pair " << k;
      for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(nv12.y.at(r, 2 * k), 100 + r);
        EXPECT_EQ(nv12.y.at(r, 2 * k + 1), 200 + r);
      }
    }
    EXPECT_EQ(nv12.y.FirstChangedOutside(), -1);
    EXPECT_EQ(nv12.uv.FirstChangedOutside(), -1);
  }
}

TEST(YuyvToNv12, AveragesEachRowPairOfRandomFrames) {
  const std::pair<int32_t, int32_t> sizes[] = {{2, 2}, {16, 4}, {18, 2}, {30, 6}, {34, 4}, {64, 2}};
  uint32_t seed = 300;
  for (const auto& [width, height] : sizes) {
    MarkedPlane yuyv(2 * width, height);
    yuyv.FillRandom(seed++);
    Nv12 nv12(width, height);
    ASSERT_EQ(ToNv12(yuyv, width, height, &nv12), kRefocusOk);
    // Integer division drops the incomplete block: width 30 gives 1 x 8 = 8 rounded pairs out of
    // 15.
    const int32_t roundedPairs = width / 16 * 8;
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = 0; x < width; ++x) ASSERT_EQ(nv12.y.at(r, x), yuyv.at(r, 2 * x)) << x << "," << r;
    }
    for (int32_t j = 0; j < height / 2; ++j) {
      for (int32_t k = 0; k < width / 2; ++k) {
        const int32_t up = k < roundedPairs ? 1 : 0;
        for (int32_t c = 0; c < 2; ++c) {
          // U is byte 1 and V byte 3 of each four-byte group, so pair 2 has its V at byte 11.
          const int32_t byte = 4 * k + 1 + 2 * c;
          // The sum is formed as int, so two bytes of 255 do not wrap before the shift.
          const int32_t expected = (yuyv.at(2 * j, byte) + yuyv.at(2 * j + 1, byte) + up) >> 1;
          ASSERT_EQ(nv12.uv.at(j, 2 * k + c), expected) << width << " wide, pair " << k << ", row " << j;
        }
      }
    }
    EXPECT_EQ(nv12.y.FirstChangedOutside(), -1);
    EXPECT_EQ(nv12.uv.FirstChangedOutside(), -1);
  }
}

TEST(Nv12ToYuyv, SharesEachChromaRowBetweenTwoOutputRows) {
  Nv12 nv12(4, 4);
  for (int32_t r = 0; r < 4; ++r) {
    // Luma stays below 100 and chroma starts at 100, and no value repeats within either plane, so
    // a misplaced byte is always noticed.
    for (int32_t x = 0; x < 4; ++x) nv12.y.at(r, x) = uint8_t(10 * r + x);
  }
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t b = 0; b < 4; ++b) nv12.uv.at(j, b) = uint8_t(100 + 10 * j + b);
  }
  MarkedPlane yuyv(8, 4);
  ASSERT_EQ(ToYuyv(nv12, 4, 4, &yuyv), kRefocusOk);
  for (int32_t r = 0; r < 4; ++r) {
    // Output rows 0 and 1 take chroma from 100 on, rows 2 and 3 from 110 on.
    const int32_t c = 100 + 10 * (r / 2);
    const uint8_t expected[8] = {uint8_t(10 * r),     uint8_t(c),     uint8_t(10 * r + 1), uint8_t(c + 1),
                                 uint8_t(10 * r + 2), uint8_t(c + 2), uint8_t(10 * r + 3), uint8_t(c + 3)};
    for (int32_t b = 0; b < 8; ++b) EXPECT_EQ(yuyv.at(r, b), expected[b]) << "row " << r << " byte " << b;
  }
  EXPECT_EQ(yuyv.FirstChangedOutside(), -1);
}

// YUYV repeats each chroma pair on both rows, whose mean is the pair itself in
// either rounding, so NV12 comes back byte for byte.
TEST(Nv12ToYuyv, RoundTripsThroughYuyvExactly) {
  // The widths cover no whole block (2), exactly one (16), and blocks followed by leftover pairs
  // (20 and 40).
  for (const int32_t width : {2, 16, 20, 40}) {
    Nv12 nv12(width, 6);
    nv12.y.FillRandom(uint32_t(width));
    nv12.uv.FillRandom(uint32_t(width) + 1);
    MarkedPlane yuyv(2 * width, 6);
    ASSERT_EQ(ToYuyv(nv12, width, 6, &yuyv), kRefocusOk);
    Nv12 back(width, 6);
    ASSERT_EQ(ToNv12(yuyv, width, 6, &back), kRefocusOk);
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t x = 0; x < width; ++x) ASSERT_EQ(back.y.at(r, x), nv12.y.at(r, x));
    }
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t b = 0; b < width; ++b) ASSERT_EQ(back.uv.at(j, b), nv12.uv.at(j, b)) << width;
    }
  }
}

// No frame reaches these with an odd side; when one does, only whole pixel
// pairs (and, from YUYV, whole row pairs) are converted, and nothing beyond
// the planes is read or written.
TEST(YuyvConversions, StayInsideThePlanesAtOddSides) {
  MarkedPlane yuyv(2 * 5, 3);
  yuyv.FillRandom(7);
  // The planes have room for the odd column and row, so a marker left there means that the
  // converter skipped them, not that they did not exist.
  Nv12 nv12(5, 3);
  ASSERT_EQ(ToNv12(yuyv, 5, 3, &nv12), kRefocusOk);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(nv12.y.at(2, x), MarkedPlane::kMarker) << "odd last row";
  for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(nv12.y.at(r, 4), MarkedPlane::kMarker) << "odd last column";
  EXPECT_EQ(nv12.uv.at(0, 4), MarkedPlane::kMarker);
  // Chroma row 1 would need source rows 2 and 3, and the frame ends at row 2.
  EXPECT_EQ(nv12.uv.at(1, 0), MarkedPlane::kMarker);
  // The last pixel that is converted: column 3 of row 1, whose luma is byte 2 x 3 = 6.
  EXPECT_EQ(nv12.y.at(1, 3), yuyv.at(1, 6));
  EXPECT_EQ(nv12.y.FirstChangedOutside(), -1);
  EXPECT_EQ(nv12.uv.FirstChangedOutside(), -1);

  nv12.y.FillRandom(8);
  nv12.uv.FillRandom(9);
  MarkedPlane out(2 * 5, 3);
  ASSERT_EQ(ToYuyv(nv12, 5, 3, &out), kRefocusOk);
  // In this direction an odd last row is converted, as one chroma row serves it alone: row 2 takes
  // chroma row 2 / 2 = 1.
  EXPECT_EQ(out.at(2, 1), nv12.uv.at(1, 0)) << "the last row takes the last chroma row";
  EXPECT_EQ(out.at(2, 7), nv12.uv.at(1, 3));
  for (int32_t r = 0; r < 3; ++r) {
    // Bytes 8 and 9 belong to the fifth pixel, which has no partner.
    EXPECT_EQ(out.at(r, 8), MarkedPlane::kMarker);
    EXPECT_EQ(out.at(r, 9), MarkedPlane::kMarker);
  }
  EXPECT_EQ(out.FirstChangedOutside(), -1);
}

TEST(YuyvConversions, RefuseNullPlanesAndIgnoreEmptyFrames) {
  MarkedPlane yuyv(8, 2);
  Nv12 nv12(4, 2);
  uint8_t* y = nv12.y.data();
  uint8_t* uv = nv12.uv.data();
  // Each of the six calls nulls a different plane, and one missing plane is enough for a refusal.
  EXPECT_EQ(ConvertYuyvToNv12Planes(nullptr, 4, 2, 8, y, 11, uv, 11), kRefocusBadArgument);
  EXPECT_EQ(ConvertYuyvToNv12Planes(yuyv.data(), 4, 2, 8, nullptr, 11, uv, 11), kRefocusBadArgument);
  EXPECT_EQ(ConvertYuyvToNv12Planes(yuyv.data(), 4, 2, 8, y, 11, nullptr, 11), kRefocusBadArgument);
  EXPECT_EQ(ConvertNv12ToYuyvPlanes(nullptr, 11, uv, 11, 4, 2, yuyv.data(), 15), kRefocusBadArgument);
  EXPECT_EQ(ConvertNv12ToYuyvPlanes(y, 11, nullptr, 11, 4, 2, yuyv.data(), 15), kRefocusBadArgument);
  EXPECT_EQ(ConvertNv12ToYuyvPlanes(y, 11, uv, 11, 4, 2, nullptr, 15), kRefocusBadArgument);
  // A zero or negative height counts as nothing to do and not as an error; the markers checked
  // afterwards show that no first byte was written.
  for (const int32_t height : {0, -2}) {
    EXPECT_EQ(ToNv12(yuyv, 4, height, &nv12), kRefocusOk);
    EXPECT_EQ(ToYuyv(nv12, 4, height, &yuyv), kRefocusOk);
  }
  EXPECT_EQ(nv12.y.at(0, 0), MarkedPlane::kMarker);
  EXPECT_EQ(nv12.uv.at(0, 0), MarkedPlane::kMarker);
  EXPECT_EQ(yuyv.at(0, 0), MarkedPlane::kMarker);
}

}  // namespace
