/*
 * Tests how element values change type. GetDepthConvertFunc looks up a converter for a source and
 * a destination depth, scalarToRawData and scalarToElement write a Scalar as pixels,
 * getCopyMaskFunc returns masked copy kernels, and Mat::setScalar fills an image or a view of one.
 * One rule runs through the conversions to integers: halves round away from zero, values out of
 * range stop at the nearest limit, and NaN becomes the lowest value. setScalar reports the same
 * failures as getCopyMaskFunc and scalarToRawData, so an error in those also shows up in its
 * tests.
 */
#include "qvx/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "qvx/mat.h"
#include "support/qvx_failure.h"

namespace {

using qvx::ErrorCode;
using qvx::GetDepthConvertFunc;
using qvx::Mat;
using qvx::Scalar;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Converts one value of type S with the table's converter to type D.
template <typename S, typename D>
D convertOne(int sourceDepth, int destinationDepth, S value) {
  const qvx::DepthConvertFunc convert = GetDepthConvertFunc(sourceDepth, destinationDepth);
  // An ASSERT can't be used in a function that returns a value, so the test goes on and the call
  // below is guarded against null.
  EXPECT_NE(convert, nullptr);
  D out{};
  // One row of one value, so both steps may be 0.
  if (convert) convert(reinterpret_cast<const uint8_t*>(&value), 0, reinterpret_cast<uint8_t*>(&out), 0, 1, 1);
  return out;
}

TEST(QvxDepthConvert, TheTableHoldsExactlyItsSeventeenConverters) {
  // (destination, source) pairs that have a converter.
  const std::vector<std::pair<int, int>> present = {
      {0, 5}, {0, 6}, {1, 6}, {2, 4}, {2, 6}, {3, 6}, {4, 2}, {4, 5}, {4, 6},
      {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {6, 6},
  };
  int found = 0;
  for (int destination = 0; destination < 8; ++destination) {
    for (int source = 0; source < 8; ++source) {
      const bool expected =
          std::find(present.begin(), present.end(), std::make_pair(destination, source)) != present.end();
      // The destination is passed with three channels to show that only its depth selects the
      // converter.
      EXPECT_EQ(GetDepthConvertFunc(source, qvx::makeType(destination, 3)) != nullptr, expected)
          << destination << " from " << source;
      found += expected;
    }
  }
  // Guards the list above: a pair added or dropped there changes this count.
  EXPECT_EQ(found, 17);
  // Equal depths have no converter here, unlike 32F to 32F and 64F to 64F, which are in the list.
  EXPECT_EQ(GetDepthConvertFunc(QVX_8U, QVX_8UC1), nullptr);
}

// One input with the result expected for each integer depth; int holds the values of all five.
struct RoundCase {
  double in;
  int u8, s8, u16, s16, s32;
};

TEST(QvxDepthConvert, DoublesRoundHalfAwayFromZeroAndSaturate) {
  // Rounding comes before the limits. -128.5 becomes -129, which s32 keeps and s8 stops at -128;
  // 65535.5 becomes 65536, which s32 keeps and u16 stops at 65535. For -0.5 the signed results are
  // -1 and the unsigned ones 0.
  const RoundCase cases[] = {
      {0.5, 1, 1, 1, 1, 1},
      {1.5, 2, 2, 2, 2, 2},
      {2.5, 3, 3, 3, 3, 3},
      {-0.5, 0, -1, 0, -1, -1},
      {-1.5, 0, -2, 0, -2, -2},
      {0.49999999999999994, 1, 1, 1, 1, 1},  // x + 0.5 is itself rounded to 1.0 first
      {254.5, 255, 127, 255, 255, 255},
      {255.5, 255, 127, 256, 256, 256},
      {-128.5, 0, -128, 0, -129, -129},
      {40000.4, 255, 127, 40000, 32767, 40000},
      {-40000.0, 0, -128, 0, -32768, -40000},
      {65535.5, 255, 127, 65535, 32767, 65536},
      {2147483646.5, 255, 127, 65535, 32767, 2147483647},
      {2147483647.0, 255, 127, 65535, 32767, 2147483647},
      {-2147483647.5, 0, -128, 0, -32768, INT32_MIN},
      {-2147483648.0, 0, -128, 0, -32768, INT32_MIN},
      {1e300, 255, 127, 65535, 32767, INT32_MAX},
      {-1e300, 0, -128, 0, -32768, INT32_MIN},
      {kInf, 255, 127, 65535, 32767, INT32_MAX},
      {-kInf, 0, -128, 0, -32768, INT32_MIN},
      {kNaN, 0, -128, 0, -32768, INT32_MIN},
  };
  for (const RoundCase& c : cases) {
    // Adds the input to the message of a failed check, as the checks below are the same for each
    // case.
    SCOPED_TRACE(c.in);
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((convertOne<double, uint8_t>(QVX_64F, QVX_8U, c.in)), c.u8);
    EXPECT_EQ((convertOne<double, int8_t>(QVX_64F, QVX_8S, c.in)), c.s8);
    EXPECT_EQ((convertOne<double, uint16_t>(QVX_64F, QVX_16U, c.in)), c.u16);
    EXPECT_EQ((convertOne<double, int16_t>(QVX_64F, QVX_16S, c.in)), c.s16);
    EXPECT_EQ((convertOne<double, int32_t>(QVX_64F, QVX_32S, c.in)), c.s32);
  }
}

TEST(QvxDepthConvert, FloatsRoundHalfAwayFromZeroAndSaturate) {
  // 8388609 is 2^23 + 1: in float, adding 0.5 would round to 8388610, while in double it stays
  // exact. 2147483520 is the largest float below 2^31, so the next one, 2147483648, already stops
  // at INT32_MAX.
  const std::vector<std::tuple<float, int, int>> cases = {
      {0.49999997f, 0, 0},  // rounds in double: no float rounding of x + 0.5
      {0.5f, 1, 1},
      {-2.5f, 0, -3},
      {8388609.0f, 255, 8388609},
      {2147483520.0f, 255, 2147483520},
      {2147483648.0f, 255, INT32_MAX},
      {-2147483648.0f, 0, INT32_MIN},
      {-2147483520.0f, 0, -2147483520},
      {std::numeric_limits<float>::quiet_NaN(), 0, INT32_MIN},
  };
  for (const auto& [in, u8, s32] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ((convertOne<float, uint8_t>(QVX_32F, QVX_8U, in)), u8);
    EXPECT_EQ((convertOne<float, int32_t>(QVX_32F, QVX_32S, in)), s32);
  }
}

TEST(QvxDepthConvert, IntegerAndFloatWidenings) {
  EXPECT_EQ((convertOne<int32_t, uint16_t>(QVX_32S, QVX_16U, -1)), 0);
  EXPECT_EQ((convertOne<int32_t, uint16_t>(QVX_32S, QVX_16U, 70000)), 65535);
  EXPECT_EQ((convertOne<int32_t, uint16_t>(QVX_32S, QVX_16U, 1234)), 1234);
  EXPECT_EQ((convertOne<uint16_t, int32_t>(QVX_16U, QVX_32S, 65535)), 65535);
  EXPECT_EQ((convertOne<uint8_t, float>(QVX_8U, QVX_32F, 255)), 255.0f);
  EXPECT_EQ((convertOne<int8_t, float>(QVX_8S, QVX_32F, -128)), -128.0f);
  EXPECT_EQ((convertOne<uint16_t, float>(QVX_16U, QVX_32F, 65535)), 65535.0f);
  EXPECT_EQ((convertOne<int16_t, float>(QVX_16S, QVX_32F, -32768)), -32768.0f);
  // 16777217 is 2^24 + 1, which a float can't hold; the tie goes to the even neighbour.
  EXPECT_EQ((convertOne<int32_t, float>(QVX_32S, QVX_32F, 16777217)), 16777216.0f);
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, 0.1)), 0.1f);
  // Values too large for a float stop at FLT_MAX instead of turning into infinity.
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, 1e300)), FLT_MAX);
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, 3.4028234663852886e38)), FLT_MAX);
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, -1e300)), -FLT_MAX);
  // NaN takes the lowest value of the destination here too, and for a float that is -FLT_MAX.
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, kNaN)), -FLT_MAX);
  EXPECT_EQ((convertOne<double, float>(QVX_64F, QVX_32F, -kInf)), -FLT_MAX);
}

TEST(QvxDepthConvert, RowsAndStepsAreHonoured) {
  // Two rows of three values with padded steps; the padding stays untouched.
  const double src[8] = {1.4, 2.6, -3.5, 99, 4.5, 5.5, 6.5, 99};
  uint8_t dst[10];
  std::memset(dst, 0xEE, sizeof(dst));
  // Steps are in bytes: 32 is four doubles, of which three are converted, and 5 leaves two bytes
  // of padding in each output row. The last two arguments are width and height.
  GetDepthConvertFunc(QVX_64F, QVX_8UC1)(reinterpret_cast<const uint8_t*>(src), 32, dst, 5, 3, 2);
  const uint8_t expected[10] = {1, 3, 0, 0xEE, 0xEE, 5, 6, 7, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(dst, expected, sizeof(dst)));

  const float copyIn[4] = {1.25f, -2.5f, 3.0f, 4.0f};
  float copyOut[4] = {};
  // Two rows of two floats; the same depth on both sides means the values are copied unchanged.
  GetDepthConvertFunc(QVX_32F, QVX_32FC1)(reinterpret_cast<const uint8_t*>(copyIn), 8,
                                          reinterpret_cast<uint8_t*>(copyOut), 8, 2, 2);
  EXPECT_EQ(0, std::memcmp(copyIn, copyOut, sizeof(copyIn)));
}

TEST(QvxScalarConvert, RawDataRepeatsTheConvertedElement) {
  uint8_t bytes[9];
  // The last argument counts whole elements: 3 elements of 3 channels give 9 bytes. The fourth
  // value, 7, has no channel to go to.
  qvx::scalarToRawData(Scalar(1.5, 2.5, -0.5, 7), QVX_8UC3, bytes, 3);
  const uint8_t expected[9] = {2, 3, 0, 2, 3, 0, 2, 3, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 9));

  double doubles[8];
  qvx::scalarToRawData(Scalar(1, 2, 3, 4), qvx::makeType(QVX_64F, 4), doubles, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(doubles[i], i % 4 + 1);
}

TEST(QvxScalarConvert, RawDataFailures) {
  uint8_t bytes[64];
  // Five channels are more than a Scalar has values.
  EXPECT_TRUE(qvxAsserts([&] { qvx::scalarToRawData(Scalar(1), qvx::makeType(QVX_8U, 5), bytes, 1); }, 84, "scn == 1"));
  EXPECT_TRUE(qvxFails([&] { qvx::scalarToRawData(Scalar(1), QVX_DEPTH7, bytes, 1); }, 81, ErrorCode::UnsupportedFormat,
                       "    "));
}

TEST(QvxScalarConvert, ElementUnrollsItsChannels) {
  uint8_t bytes[6];
  const Scalar value(1.5, 300);
  // Here the last argument counts single channel values and not elements, so 6 fills three pixels
  // of two channels.
  qvx::scalarToElement(&value, bytes, QVX_8UC2, 6);
  const uint8_t expected[6] = {2, 255, 2, 255, 2, 255};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 6));
}

TEST(QvxScalarConvert, ElementByDepth) {
  // One value for each part of the rule: a negative half, a number too large for 16 bits, a NaN
  // and a positive half.
  const Scalar value(-1.5, 70000.5, kNaN, 2.5);
  int8_t s8[4];
  qvx::scalarToElement(&value, s8, qvx::makeType(QVX_8S, 4), 4);
  // Compared as ints, so that a failure prints numbers and not characters.
  EXPECT_EQ(std::vector<int>(s8, s8 + 4), (std::vector<int>{-2, 127, -128, 3}));
  uint16_t u16[4];
  qvx::scalarToElement(&value, u16, qvx::makeType(QVX_16U, 4), 4);
  EXPECT_EQ(std::vector<int>(u16, u16 + 4), (std::vector<int>{0, 65535, 0, 3}));
  int16_t s16[4];
  qvx::scalarToElement(&value, s16, qvx::makeType(QVX_16S, 4), 4);
  EXPECT_EQ(std::vector<int>(s16, s16 + 4), (std::vector<int>{-2, 32767, -32768, 3}));
  int32_t s32[4];
  qvx::scalarToElement(&value, s32, qvx::makeType(QVX_32S, 4), 4);
  EXPECT_EQ(std::vector<int>(s32, s32 + 4), (std::vector<int>{-2, 70001, INT32_MIN, 3}));
  float f32[4];
  qvx::scalarToElement(&value, f32, qvx::makeType(QVX_32F, 4), 4);
  EXPECT_EQ(f32[2], -FLT_MAX);
  EXPECT_EQ(f32[1], 70000.5f);
  double f64[4];
  qvx::scalarToElement(&value, f64, qvx::makeType(QVX_64F, 4), 4);
  // Double is the one destination that keeps NaN, as nothing has to be limited.
  EXPECT_TRUE(std::isnan(f64[2]));
  EXPECT_EQ(f64[0], -1.5);
}

TEST(QvxScalarConvert, ElementFailures) {
  uint8_t bytes[64];
  const Scalar value(1);
  EXPECT_TRUE(qvxAsserts([&] { qvx::scalarToElement(&value, bytes, qvx::makeType(QVX_8U, 5), 5); }, 135, "cn <= 4"));
  EXPECT_TRUE(
      qvxFails([&] { qvx::scalarToElement(&value, bytes, QVX_DEPTH7, 1); }, 153, ErrorCode::UnsupportedFormat, "    "));
}

TEST(QvxCopyMask, KernelsExistForOneToEightByteElementsExceptFiveAndSeven) {
  for (uint32_t esz = 0; esz < 9; ++esz) {
    // Sizes without a kernel give null, so a caller has to check the result. Size 9 lies outside
    // the table and fails an assertion instead.
    const bool expected = esz == 1 || esz == 2 || esz == 3 || esz == 4 || esz == 6 || esz == 8;
    EXPECT_EQ(qvx::getCopyMaskFunc(esz) != nullptr, expected) << esz;
  }
  EXPECT_TRUE(qvxAsserts([] { qvx::getCopyMaskFunc(9); }, 67, "esz < N"));
}

TEST(QvxCopyMask, CopiesOnlyWhereTheMaskIsSet) {
  const uint8_t src[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
  const uint8_t mask[2][4] = {{1, 0, 255, 0}, {0, 7, 0, 0}};
  uint8_t dst[2][9];
  std::memset(dst, 0, sizeof(dst));
  // Elements are 3 bytes wide, and width and height count elements, so the fourth mask column is
  // only padding. Any mask byte other than 0 counts as set, here 1, 255 and 7.
  qvx::getCopyMaskFunc(3)(&src[0][0], 9, &mask[0][0], 4, &dst[0][0], 9, 3, 2);
  const uint8_t expected[2][9] = {{1, 2, 3, 0, 0, 0, 7, 8, 9}, {0, 0, 0, 14, 15, 16, 0, 0, 0}};
  EXPECT_EQ(0, std::memcmp(dst, expected, sizeof(dst)));
}

TEST(QvxSetScalar, ValuesAreConvertedWithTheRoundingRule) {
  Mat bgr(2, 3, QVX_8UC3);
  bgr.setScalar(Scalar(1.5, 2.5, -0.5, 0));
  const uint8_t pixel[3] = {2, 3, 0};
  // 2 rows of 3 pixels with 3 channels are 18 bytes in one run.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(bgr.data[i], pixel[i % 3]);

  struct Case {
    int type;
    double value;
    double expected;
  };
  const Case cases[] = {
      {QVX_16SC1, 40000.4, 32767}, {QVX_16SC1, -40000, -32768}, {QVX_8UC1, kNaN, 0},
      {QVX_8SC1, kNaN, -128},      {QVX_32FC1, 1e300, FLT_MAX}, {QVX_32FC1, kNaN, -FLT_MAX},
      {QVX_32SC1, -2.5, -3},       {QVX_64FC1, 0.1, 0.1},       {QVX_16UC1, 65535.5, 65535},
  };
  for (const Case& c : cases) {
    Mat m(3, 2, c.type);
    m.setScalar(Scalar(c.value));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 2; ++x) {
        // A double holds each value of all the depths below exactly, so one comparison serves them
        // all.
        double got = 0;
        switch (qvx::typeDepth(c.type)) {
          case QVX_8U:
            got = m.at<uint8_t>(y, x);
            break;
          case QVX_8S:
            got = m.at<int8_t>(y, x);
            break;
          case QVX_16U:
            got = m.at<uint16_t>(y, x);
            break;
          case QVX_16S:
            got = m.at<int16_t>(y, x);
            break;
          case QVX_32S:
            got = m.at<int32_t>(y, x);
            break;
          case QVX_32F:
            got = m.at<float>(y, x);
            break;
          default:
            got = m.at<double>(y, x);
            break;
        }
        EXPECT_EQ(got, c.expected) << "type " << c.type << " value " << c.value;
      }
    }
  }
}

TEST(QvxSetScalar, LongRowsAreFilledInBlocks) {
  // 8UC3 fills in blocks of 341 elements: rows of 1000 take three blocks.
  Mat big(5, 1000, QVX_8UC3);
  // Ranges exclude their end: rows 1 to 3 and columns 3 to 996. That is 994 elements per row, or
  // 341 + 341 + 312, and the bytes around the view must stay 0.
  Mat view(big, qvx::Range(1, 4), qvx::Range(3, 997));
  big.fillBytes(0);
  view.setScalar(Scalar(9, 8, 7));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const bool inside = y >= 1 && y < 4 && x >= 3 && x < 997;
      // Channel c of the fill is 9 - c, which gives 9, 8, 7.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(big.ptr(y)[x * 3 + c], inside ? 9 - c : 0) << y << "," << x;
    }
  }
}

TEST(QvxSetScalar, AMaskLimitsTheFillAlsoOnAView) {
  Mat big(4, 6, QVX_16UC1);
  big.setScalar(Scalar(5));
  // The view starts at column 1, row 1, so mask position (0, 1) is row 1, column 2 of big, and (1,
  // 3) is row 2, column 4.
  Mat view(big, qvx::Rect(1, 1, 4, 2));
  Mat mask(2, 4, QVX_8UC1);
  mask.fillBytes(0);
  mask.at<uint8_t>(0, 1) = 1;
  mask.at<uint8_t>(1, 3) = 200;
  view.setScalar(Scalar(1000), mask);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool set = (y == 1 && x == 2) || (y == 2 && x == 4);
      EXPECT_EQ(big.at<uint16_t>(y, x), set ? 1000 : 5) << y << "," << x;
    }
  }
  // The same mask on a whole image of another element size, where values outside the mask must
  // also stay.
  Mat packed(2, 4, QVX_32FC1);
  packed.setScalar(Scalar(-1));
  packed.setScalar(Scalar(2), mask);
  EXPECT_EQ(packed.at<float>(0, 1), 2.0f);
  EXPECT_EQ(packed.at<float>(0, 0), -1.0f);
}

TEST(QvxSetScalar, ABadMaskFailsBeforeAnythingIsWritten) {
  const char* text = "mask.empty() || (mask.type() == 0 && mask.size() == size())";
  Mat m(2, 4, QVX_8UC1);
  m.fillBytes(3);
  Mat otherSize(2, 3, QVX_8UC1);
  Mat threeChannels(2, 4, QVX_8UC3);
  otherSize.fillBytes(1);
  threeChannels.fillBytes(1);
  EXPECT_TRUE(qvxAsserts([&] { m.setScalar(Scalar(9), otherSize); }, 163, text));
  EXPECT_TRUE(qvxAsserts([&] { m.setScalar(Scalar(9), threeChannels); }, 163, text));
  // The old value in each byte shows that the check runs before the fill.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.data[i], 3);
  Mat noData(0, 4, QVX_8UC1);
  noData.setScalar(Scalar(9), threeChannels);  // no data: the mask is not looked at
}

TEST(QvxSetScalar, UnsupportedElements) {
  Mat wide(2, 2, QVX_32FC3);  // 12-byte elements
  // No mask is given, yet the copy kernel is looked up for the 12-byte element, and the table ends
  // at 8 bytes.
  EXPECT_TRUE(qvxAsserts([&] { wide.setScalar(Scalar(1)); }, 67, "esz < N"));
  Mat fiveChannels(2, 2, qvx::makeType(QVX_8U, 5));
  // Five bytes lie inside the kernel table, so here the failure comes from converting the Scalar.
  EXPECT_TRUE(qvxAsserts([&] { fiveChannels.setScalar(Scalar(1)); }, 84, "scn == 1"));
  Mat depth7(2, 2, QVX_DEPTH7);
  EXPECT_TRUE(qvxFails([&] { depth7.setScalar(Scalar(1)); }, 81, ErrorCode::UnsupportedFormat, "    "));
}

}  // namespace
