/*
 * Tests how images are extended by a margin. borderIndex maps one outside coordinate to an inside
 * one, addBorder copies an image into a larger one and fills the margins around it, and fillBorder
 * fills the margins of an image that already holds its interior. The results are compared with
 * letters that can be read by eye or with referenceIndex, a slow folding version of the same
 * mapping. Margins are passed in the order top, bottom, left, right.
 */
#include "qvx/border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/qvx_failure.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvx::Scalar;

// The mapping of the modes written as plainly as possible: repeated folding,
// one step at a time.
int referenceIndex(int p, int len, int mode) {
  if (mode == qvx::BORDER_REPLICATE) return std::clamp(p, 0, len - 1);
  // The remainder of a negative number is negative in C++, hence the added len: for p = -2 and len
  // = 5, -2 + 5 gives 3.
  if (mode == qvx::BORDER_WRAP) return ((p % len) + len) % len;
  // With one element BORDER_REFLECT_101 would fold 1 to -1 and back to 1 for ever.
  if (len == 1) return 0;
  // BORDER_REFLECT repeats the edge element and BORDER_REFLECT_101 doesn't. For len 5, position -1
  // becomes 0 or 1, and position 5 becomes 4 or 3.
  const int skipEdge = mode == qvx::BORDER_REFLECT_101 ? 1 : 0;
  while (p < 0 || p >= len) p = p < 0 ? -p - 1 + skipEdge : 2 * len - 1 - skipEdge - p;
  return p;
}

Mat rowOf(const std::string& text) {
  Mat m(1, static_cast<int>(text.size()), QVX_8UC1);
  // One copy is enough because there is a single row.
  std::memcpy(m.data, text.data(), text.size());
  return m;
}

std::string textOf(const Mat& m) {
  std::string text;
  // Goes row by row and takes only cols bytes, so the padding or neighbours of a view stay out. It
  // expects one byte per element.
  for (int y = 0; y < m.rows; ++y) text.append(reinterpret_cast<const char*>(m.ptr(y)), m.cols);
  return text;
}

TEST(QvxBorderIndex, MapsTheMarginsOfAFiveLongRow) {
  struct Case {
    int mode;
    int expected[4];  // for -1, -2, 5, 6
  };
  const Case cases[] = {
      {qvx::BORDER_REFLECT, {0, 1, 4, 3}},
      {qvx::BORDER_REFLECT_101, {1, 2, 3, 2}},
      {qvx::BORDER_WRAP, {4, 3, 0, 1}},
  };
  const int positions[4] = {-1, -2, 5, 6};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qvx::borderIndex(positions[i], 5, c.mode), c.expected[i]) << c.mode;
    // Positions inside the row must come back unchanged in each of these modes.
    for (int p = 0; p < 5; ++p) EXPECT_EQ(qvx::borderIndex(p, 5, c.mode), p) << "inside stays";
  }
}

TEST(QvxBorderIndex, FarCoordinatesFoldRepeatedly) {
  // The folds are -7 to 7, to -3, to 3, to 1.
  EXPECT_EQ(qvx::borderIndex(-7, 3, qvx::BORDER_REFLECT_101), 1);
  // BORDER_REPLICATE is left out because borderIndex rejects it, as the next test shows.
  for (int mode : {qvx::BORDER_REFLECT, qvx::BORDER_WRAP, qvx::BORDER_REFLECT_101}) {
    for (int len = 1; len <= 6; ++len) {
      for (int p = -40; p <= 40; ++p) {
        EXPECT_EQ(qvx::borderIndex(p, len, mode), referenceIndex(p, len, mode)) << mode << " " << len << " " << p;
      }
    }
    // Extreme coordinates stay in range and take no time.
    for (int p : {INT32_MIN, INT32_MIN + 1, INT32_MAX}) {
      // Only the range is checked: referenceIndex would need hundreds of millions of folds here,
      // and negating INT32_MIN overflows.
      const int q = qvx::borderIndex(p, 7, mode);
      EXPECT_GE(q, 0);
      EXPECT_LT(q, 7);
    }
  }
  EXPECT_EQ(qvx::borderIndex(-1000001, 1, qvx::BORDER_REFLECT), 0);
  EXPECT_EQ(qvx::borderIndex(99, 1, qvx::BORDER_REFLECT_101), 0);
}

TEST(QvxBorderIndex, OtherModesAndEmptyLengthsFail) {
  // BORDER_REPLICATE and BORDER_CONSTANT are valid for addBorder, yet have no mapping in
  // borderIndex.
  for (int mode : std::vector<int>{qvx::BORDER_REPLICATE, qvx::BORDER_CONSTANT, qvx::BORDER_TRANSPARENT, 9, -1}) {
    EXPECT_TRUE(qvxFails([&] { qvx::borderIndex(-1, 5, mode); }, 33, ErrorCode::BadArgument,
                         "    Unknown/unsupported border type"));
  }
  EXPECT_TRUE(qvxAsserts([] { qvx::borderIndex(-1, 0, qvx::BORDER_REFLECT); }, 32, "len > 0"));
  // Position 3 isn't negative, but no position lies inside a length of 0, so this fails as well.
  EXPECT_TRUE(qvxAsserts([] { qvx::borderIndex(3, 0, qvx::BORDER_WRAP); }, 32, "len > 0"));
}

TEST(QvxAddBorder, EveryModeOnARow) {
  const Scalar x('x');
  struct Case {
    int mode;
    const char* expected;
  };
  const Case cases[] = {
      {qvx::BORDER_REPLICATE, "aaaabcdefghhhh"},   {qvx::BORDER_CONSTANT, "xxxabcdefghxxx"},
      {qvx::BORDER_REFLECT, "cbaabcdefghhgf"},     {qvx::BORDER_WRAP, "fghabcdefghabc"},
      {qvx::BORDER_REFLECT_101, "dcbabcdefghgfe"},
  };
  const Mat row = rowOf("abcdefgh");
  // The same letters as a column put the vertical margins through the same expectations as the
  // horizontal ones.
  const Mat column = qvx::transpose(row);
  for (const Case& c : cases) {
    Mat wide;
    qvx::addBorder(row, wide, 0, 0, 3, 3, c.mode, &x);
    EXPECT_EQ(textOf(wide), c.expected) << c.mode;
    Mat tall;
    qvx::addBorder(column, tall, 3, 3, 0, 0, c.mode, &x);
    EXPECT_EQ(tall.cols, 1);
    EXPECT_EQ(textOf(tall), c.expected) << c.mode;
  }
}

TEST(QvxAddBorder, TwoByTwoWithReflect101) {
  Mat src(2, 2, QVX_8UC1);
  const uint8_t values[4] = {1, 2, 3, 4};
  std::memcpy(src.data, values, 4);
  Mat dst;
  qvx::addBorder(src, dst, 1, 1, 1, 1, qvx::BORDER_REFLECT_101, nullptr);
  // With two elements, positions -1 to 2 map to 1, 0, 1, 0. The first output row is therefore
  // source row 1 read as 4, 3, 4, 3.
  const uint8_t expected[16] = {4, 3, 4, 3, 2, 1, 2, 1, 4, 3, 4, 3, 2, 1, 2, 1};
  ASSERT_EQ(dst.rows, 4);
  ASSERT_EQ(dst.cols, 4);
  EXPECT_EQ(0, std::memcmp(dst.data, expected, 16));
}

// Every element of dst against the plain two-dimensional mapping, for element
// sizes copied in bytes (1, 3, 6) and in words (4, 8, 16), with margins wider
// than the interior.
TEST(QvxAddBorder, CornersAndMarginsFollowBothCoordinates) {
  // The channel count minus one sits above the three depth bits, so the entry with 1 << 3 is a
  // 16-bit type with two channels, 4 bytes per element.
  const int types[] = {
      QVX_8UC1, QVX_8UC3, QVX_16UC3, QVX_32FC1, QVX_16UC1 | (1 << 3), QVX_64FC1, qvx::makeType(QVX_64F, 2)};
  // The bottom margin exceeds the 3 rows and the left one the 4 columns, so one fold isn't enough:
  // under BORDER_REFLECT_101 row 6 goes to -2 and then to 2.
  const int top = 2, bottom = 4, left = 5, right = 1;
  for (int type : types) {
    Mat src(3, 4, type);
    // 7 is odd, so the byte values don't repeat within 256 bytes, and an element taken from the
    // wrong place shows up.
    for (int i = 0; i < 3 * src.step; ++i) src.data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int mode : {qvx::BORDER_REPLICATE, qvx::BORDER_REFLECT, qvx::BORDER_WRAP, qvx::BORDER_REFLECT_101}) {
      Mat dst;
      qvx::addBorder(src, dst, top, bottom, left, right, mode, nullptr);
      ASSERT_EQ(dst.rows, 3 + top + bottom);
      ASSERT_EQ(dst.cols, 4 + left + right);
      const int esz = src.elemSize();
      for (int y = 0; y < dst.rows; ++y) {
        for (int x = 0; x < dst.cols; ++x) {
          const int sy = referenceIndex(y - top, 3, mode);
          const int sx = referenceIndex(x - left, 4, mode);
          ASSERT_EQ(0, std::memcmp(dst.ptr(y) + x * esz, src.ptr(sy) + sx * esz, esz))
              << "type " << type << " mode " << mode << " at " << y << "," << x;
        }
      }
    }
  }
}

TEST(QvxAddBorder, MedianPaddingRepeatsTheOuterColumnsOnly) {
  Mat src(3, 4, QVX_8UC1);
  for (int i = 0; i < 12; ++i) src.data[i] = static_cast<uint8_t>('a' + i);
  Mat dst;
  qvx::addBorder(src, dst, 0, 0, 2, 2, qvx::BORDER_REPLICATE, nullptr);
  EXPECT_EQ(textOf(dst),
            "aaabcddd"
            "eeefghhh"
            "iiijklll");
}

TEST(QvxAddBorder, ConstantMarginsTakeTheConvertedValue) {
  Mat src(2, 2, QVX_16UC3);
  src.setScalar(Scalar(1, 2, 3));
  Mat dst;
  // The margin value follows the usual conversion to 16 bits unsigned: 7.5 rounds to 8, -1 is
  // raised to 0 and 70000 is cut to 65535.
  const Scalar value(7.5, -1, 70000);
  qvx::addBorder(src, dst, 1, 0, 0, 2, qvx::BORDER_CONSTANT, &value);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // One row was added on top and two columns on the right, so the source starts at row 1,
      // column 0.
      const bool inside = y >= 1 && x < 2;
      const uint16_t* px = dst.ptr<uint16_t>(y) + x * 3;
      EXPECT_EQ(px[0], inside ? 1 : 8);
      EXPECT_EQ(px[1], inside ? 2 : 0);
      EXPECT_EQ(px[2], inside ? 3 : 65535);
    }
  }
}

TEST(QvxAddBorder, ConstantOnWideElementsNeedsOneValue) {
  const int sixChannels = qvx::makeType(QVX_8U, 6);
  Mat src(1, 1, sixChannels);
  src.fillBytes(1);
  Mat dst;
  // A Scalar holds four values, too few for six channels. The fill is accepted only when all four
  // are equal, because then the channel doesn't matter.
  const Scalar same(4, 4, 4, 4);
  qvx::addBorder(src, dst, 0, 0, 1, 0, qvx::BORDER_CONSTANT, &same);
  const uint8_t expected[12] = {4, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(dst.data, expected, 12));
  const Scalar mixed(4, 4, 4, 5);
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(src, dst, 0, 0, 1, 0, qvx::BORDER_CONSTANT, &mixed); }, 171,
                         "value[0] == value[1] && value[0] == value[2] && value[0] == value[3]"));
}

TEST(QvxAddBorder, WideRowsUseHeapScratch) {
  // A constant row buffer above 4104 bytes and a column table above 1032 units.
  const int type = qvx::makeType(QVX_64F, 2);
  Mat src(2, 300, type);
  // Each source pixel is the same and equals the constant, so both modes must give one uniform
  // image. An output row has 600 elements of 16 bytes, 9600 bytes in all.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 300; ++x) {
      src.ptr<double>(y)[2 * x] = 1.5;
      src.ptr<double>(y)[2 * x + 1] = -2.0;
    }
  }
  for (int mode : {qvx::BORDER_CONSTANT, qvx::BORDER_REFLECT}) {
    Mat dst;
    const Scalar value(1.5, -2);
    qvx::addBorder(src, dst, 1, 1, 150, 150, mode, &value);
    for (int y = 0; y < dst.rows; ++y) {
      for (int x = 0; x < dst.cols; ++x) {
        ASSERT_EQ(dst.ptr<double>(y)[2 * x], 1.5);
        ASSERT_EQ(dst.ptr<double>(y)[2 * x + 1], -2.0);
      }
    }
  }
}

TEST(QvxAddBorder, NoMarginsCopiesForEveryModeButTransparent) {
  Mat src = rowOf("abc");
  // Even the unknown mode 9 passes here, because without margins no coordinate has to be mapped;
  // Failures shows it rejected once there is a margin.
  for (int mode : {0, 1, 2, 3, 4, 9}) {
    Mat dst;
    qvx::addBorder(src, dst, 0, 0, 0, 0, mode, nullptr);
    EXPECT_EQ(textOf(dst), "abc");
    // The result must own its pixels and not share them with the source.
    EXPECT_NE(dst.data, src.data);
  }
  Mat dst;
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(src, dst, 0, 0, 0, 0, qvx::BORDER_TRANSPARENT, nullptr); }, 154,
                         "borderType != BORDER_TRANSPARENT"));
}

TEST(QvxAddBorder, Failures) {
  Mat src = rowOf("abcd");
  Mat dst;
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(src, src, 1, 1, 1, 1, 0, nullptr); }, 182, "&src != &dst"));
  // The interior is taken as a row range of the destination. With top = -1 that range starts at
  // -1, so the range check reports the negative margin.
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(src, dst, -1, 1, 0, 0, 0, nullptr); }, 18,
                         "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows"));
  // The destination gets 4 + 1 - 2 = 3 columns, but the interior would span columns 1 to 5.
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(src, dst, 0, 0, 1, -2, 0, nullptr); }, 26,
                         "0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols"));
  EXPECT_TRUE(qvxFails([&] { qvx::addBorder(src, dst, 0, 0, 1, 0, 9, nullptr); }, 33, ErrorCode::BadArgument,
                       "    Unknown/unsupported border type"));
  // A reflected margin needs at least one interior row to copy from.
  Mat noRows(0, 4, QVX_8UC1);
  EXPECT_TRUE(qvxAsserts([&] { qvx::addBorder(noRows, dst, 1, 0, 0, 0, qvx::BORDER_REFLECT, nullptr); }, 156,
                         "(marginCols == 0 || m.cols > marginCols) && (marginRows == 0 || m.rows > marginRows)"));
  qvx::addBorder(noRows, dst, 1, 0, 0, 0, qvx::BORDER_CONSTANT, nullptr);  // a constant needs no interior
  // A null value pointer stands for a margin of zeros.
  EXPECT_EQ(textOf(dst), std::string(4, '\0'));
}

TEST(QvxFillBorder, Failures) {
  Mat m(4, 4, QVX_8UC1);
  const char* signs = "top >= 0 && bottom >= 0 && left >= 0 && right >= 0";
  EXPECT_TRUE(qvxAsserts([&] { qvx::fillBorder(m, 0, -1, 0, 0, 0, nullptr); }, 153, signs));
  EXPECT_TRUE(qvxAsserts([&] { qvx::fillBorder(m, 0, 0, 0, 0, qvx::BORDER_TRANSPARENT, nullptr); }, 154,
                         "borderType != BORDER_TRANSPARENT"));
  // 3 + 2 margin rows don't fit into 4 rows.
  EXPECT_TRUE(qvxAsserts([&] { qvx::fillBorder(m, 3, 2, 0, 0, qvx::BORDER_CONSTANT, nullptr); }, 155,
                         "marginRows <= m.rows && marginCols <= m.cols"));
  // 2 + 2 columns fit into 4 but leave no interior to wrap from.
  EXPECT_TRUE(qvxAsserts([&] { qvx::fillBorder(m, 0, 0, 2, 2, qvx::BORDER_WRAP, nullptr); }, 156,
                         "(marginCols == 0 || m.cols > marginCols) && (marginRows == 0 || m.rows > marginRows)"));
}

TEST(QvxFillBorder, WorksInPlaceOnAView) {
  Mat big(4, 6, QVX_8UC1);
  big.fillBytes('.');
  // The view covers columns 1 to 4 and rows 0 to 2 of big, so the dots around it must survive.
  Mat view(big, qvx::Rect(1, 0, 4, 3));
  for (int y = 0; y < 3; ++y) std::memcpy(view.ptr(y) + 1, "ab", 2);
  // The bottom margin is row 2 of the view itself: its letters are replaced by those of row 1, and
  // the side columns repeat a and b.
  qvx::fillBorder(view, 0, 1, 1, 1, qvx::BORDER_REFLECT, nullptr);
  EXPECT_EQ(textOf(big),
            ".aabb."
            ".aabb."
            ".aabb."
            "......");
}

}  // namespace
