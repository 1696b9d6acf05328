/*
 * Checks the box filters, which write the mean of a window of kw by kh pixels as single-precision
 * floats. boxFilterByDepth chooses the filter from the depth of the source and is held to
 * BORDER_REFLECT, while boxFilter8U and boxFilter16U take the border mode as an argument. The
 * expected images come from referenceBox, which adds up each window directly and finds pixels
 * beyond the edge through inside. Integer sources must match it exactly and float sources within a
 * tolerance.
 */
#include "qvx/box_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "qvx/border.h"
#include "support/qvx_failure.h"
#include "support/qvx_images.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvxtest::matEqual;
using qvxtest::matNear;
using qvxtest::randomImage;
using qvxtest::valueAt;

// Maps a coordinate into 0 to n - 1 by repeated folding. With BORDER_REFLECT and n = 3, position 8
// goes to -3 and then to 2.
int inside(int p, int n, int borderType) {
  if (borderType == qvx::BORDER_REPLICATE) return std::min(std::max(p, 0), n - 1);
  if (borderType == qvx::BORDER_WRAP) return ((p % n) + n) % n;
  // For one element the BORDER_REFLECT_101 folding below would swing between -1 and 1 without end.
  if (n == 1) return 0;
  const int skipEdge = borderType == qvx::BORDER_REFLECT_101 ? 1 : 0;
  while (p < 0 || p >= n) p = p < 0 ? -p - 1 + skipEdge : 2 * n - 1 - skipEdge - p;
  return p;
}

// Every window summed directly; integer sums are exact, and the mean is the
// single-precision reciprocal of the area times the sum as a float.
Mat referenceBox(const Mat& src, int kw, int kh, int borderType) {
  Mat dst(src.rows, src.cols, QVX_32FC1);
  // Taken before the multiplication, since dividing the sum by the area can round differently and
  // the comparisons are exact.
  const float scale = 1.0f / static_cast<float>(kw * kh);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      double sum = 0;
      // For the odd sizes used here the window is symmetric: kh = 5 gives -2 to 2, as integer
      // division cuts -2.5 to -2.
      for (int dy = -kh / 2; dy <= kh / 2; ++dy) {
        for (int dx = -kw / 2; dx <= kw / 2; ++dx) {
          sum += valueAt(src, inside(y + dy, src.rows, borderType), inside(x + dx, src.cols, borderType), 0);
        }
      }
      dst.at<float>(y, x) = scale * static_cast<float>(sum);
    }
  }
  return dst;
}

Mat boxed(const Mat& src, int k) {
  Mat dst;
  qvx::boxFilterByDepth(src, dst, k, k);
  return dst;
}

TEST(QvxBoxFilter, AgreesWithDirectSumsOverSizesAndKernels) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {5, 5}, {13, 9}, {33, 17}, {6, 40}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    // A kernel of 15 is wider than several of these images, so one window may fold over the edges
    // more than once.
    for (int k : {1, 3, 5, 7, 15}) {
      for (int type : {QVX_8UC1, QVX_16UC1}) {
        const Mat src = randomImage(size[0], size[1], type, seed++, 0, type == QVX_8UC1 ? 255 : 65025);
        EXPECT_TRUE(matEqual(boxed(src, k), referenceBox(src, k, k, qvx::BORDER_REFLECT)))
            << size[0] << "x" << size[1] << " k " << k << " type " << type;
      }
      const Mat floats = randomImage(size[0], size[1], QVX_32FC1, seed++, -300, 300);
      // Float sums depend on the order of the additions, hence a tolerance instead of equality.
      EXPECT_TRUE(matNear(boxed(floats, k), referenceBox(floats, k, k, qvx::BORDER_REFLECT), 1e-3))
          << size[0] << "x" << size[1] << " k " << k;
    }
  }
}

TEST(QvxBoxFilter, WideAndTallKernelsAndEveryBorderMode) {
  const Mat src = randomImage(11, 14, QVX_8UC1, 40);
  for (int border : {qvx::BORDER_REPLICATE, qvx::BORDER_REFLECT, qvx::BORDER_WRAP, qvx::BORDER_REFLECT_101}) {
    // The pairs are width, then height. A width of 29 reaches 14 columns to each side, the whole
    // width of the image.
    for (const auto& kernel : {std::pair<int, int>{9, 1}, {1, 5}, {3, 7}, {29, 3}}) {
      Mat dst;
      qvx::boxFilter8U(src, dst, kernel.first, kernel.second, border);
      EXPECT_TRUE(matEqual(dst, referenceBox(src, kernel.first, kernel.second, border)))
          << border << " " << kernel.first << "x" << kernel.second;
    }
  }
}

TEST(QvxBoxFilter, AOneByOneBoxConvertsToFloat) {
  for (int type : {QVX_8UC1, QVX_16UC1, QVX_32FC1}) {
    const Mat src = randomImage(4, 6, type, 41);
    const Mat dst = boxed(src, 1);
    EXPECT_EQ(dst.type(), QVX_32FC1);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.at<float>(y, x), static_cast<float>(valueAt(src, y, x, 0)));
    }
  }
}

TEST(QvxBoxFilter, ConstantSourcesAndACornerPixel) {
  Mat flat(5, 4, QVX_8UC1);
  flat.fillBytes(7);
  // Written as reciprocal times sum, like the filter's result, so that it rounds the same way and
  // EXPECT_EQ holds.
  const float expected = (1.0f / 25) * static_cast<float>(25 * 7);
  const Mat means = boxed(flat, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(means.at<float>(y, x), expected);
  }
  Mat corner(4, 4, QVX_8UC1);
  corner.fillBytes(0);
  corner.at<uint8_t>(0, 0) = 255;
  // Positions -1 and 0 both map to 0 in each direction, so 255 is added 2 x 2 times, giving 1020.
  EXPECT_EQ(boxed(corner, 3).at<float>(0, 0), (1.0f / 9) * 1020.0f) << "the reflected corner counts four times";
  Mat white(3, 3, QVX_16UC1);
  white.fillBytes(0xFF);
  // 301 x 301 x 65535 is about 5.9 billion, more than 32 bits can hold, and the mean must still be
  // exact.
  EXPECT_EQ(boxed(white, 301).at<float>(1, 1), 65535.0f);
}

TEST(QvxBoxFilter, KernelsTallerThanSixteenBitColumnSumsStayExact) {
  Mat white(4, 3, QVX_8UC1);
  white.fillBytes(255);
  const Mat src = randomImage(6, 5, QVX_8UC1, 42);
  // A column of 301 pixels can add up to 301 x 255 = 76755, beyond the 65535 of a 16-bit sum.
  EXPECT_TRUE(matEqual(boxed(src, 301), referenceBox(src, 301, 301, qvx::BORDER_REFLECT)));
  EXPECT_FLOAT_EQ(boxed(white, 301).at<float>(2, 1), 255.0f);
}

TEST(QvxBoxFilter, PlanesLargeEnoughForStripesGiveTheSameSums) {
  const Mat src = randomImage(300, 400, QVX_16UC1, 43, 0, 65025);
  EXPECT_TRUE(matEqual(boxed(src, 9), referenceBox(src, 9, 9, qvx::BORDER_REFLECT)));
}

TEST(QvxBoxFilter, DestinationMayBeTheSource) {
  const Mat src = randomImage(9, 12, QVX_8UC1, 44);
  Mat same;
  src.copyTo(same);
  // The reference is built from src, because this call replaces the 8-bit pixels of same with
  // floats.
  qvx::boxFilterByDepth(same, same, 5, 3);
  EXPECT_TRUE(matEqual(same, referenceBox(src, 5, 3, qvx::BORDER_REFLECT)));
}

TEST(QvxBoxFilter, OtherDepthsKernelsAndBordersFail) {
  Mat dst;
  for (int type : {QVX_8SC1, QVX_64FC1, QVX_16SC1, QVX_32SC1}) {
    EXPECT_TRUE(
        qvxAsserts([&] { qvx::boxFilterByDepth(randomImage(3, 3, type, 45, 0, 9), dst, 3, 3); }, 445, "func != 0"));
  }
  const Mat src = randomImage(3, 3, QVX_8UC1, 46);
  // Even, zero and negative sizes fail alike, in either direction.
  for (const auto& kernel : {std::pair<int, int>{2, 3}, {3, 0}, {-3, 3}}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::boxFilterByDepth(src, dst, kernel.first, kernel.second); }, 447,
                           "kw > 0 && kh > 0 && kw % 2 == 1 && kh % 2 == 1"));
  }
  // The filters with a depth in their name don't convert: an 8-bit source fails in boxFilter16U,
  // and three channels fail in boxFilter8U.
  EXPECT_TRUE(qvxAsserts([&] { qvx::boxFilter16U(src, dst, 3, 3, qvx::BORDER_REFLECT); }, 448,
                         "src.type() == ((2) | (((1) - 1) << 3))"));
  EXPECT_TRUE(qvxAsserts([&] { qvx::boxFilter8U(randomImage(3, 3, QVX_8UC3, 47), dst, 3, 3, qvx::BORDER_REFLECT); },
                         448, "src.type() == ((0) | (((1) - 1) << 3))"));
  EXPECT_TRUE(qvxFails([&] { qvx::boxFilter8U(src, dst, 3, 3, qvx::BORDER_CONSTANT); }, 33, ErrorCode::BadArgument,
                       "    Unknown/unsupported border type"));
}

}  // namespace
