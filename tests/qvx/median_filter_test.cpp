/*
 * Compares the median filter with a slow reference that collects each window and picks its middle
 * value. The public call chooses between a per-column histogram algorithm and a constant-time one
 * by window and image size, so one test runs both directly on the same padded image, while others
 * go through the public call with images large enough to be split. The remaining tests cover the
 * choice itself, filtering in place, the copy for a window of one, and the order in which bad
 * arguments are refused.
 */
#include "qvx/median_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qvx/border.h"
#include "support/qvx_failure.h"
#include "support/qvx_images.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvxtest::matEqual;
using qvxtest::randomImage;
using qvxtest::structuredImage;
using qvxtest::valueAt;

// The median of every window by sorting, rows and columns beyond the image
// replaced by the nearest edge.
Mat referenceMedian(const Mat& src, int ksize) {
  Mat dst(src.rows, src.cols, src.type());
  const int r = ksize / 2;
  std::vector<double> window;
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      for (int c = 0; c < src.channels(); ++c) {
        window.clear();
        for (int dy = -r; dy <= r; ++dy) {
          for (int dx = -r; dx <= r; ++dx) {
            window.push_back(valueAt(src, std::clamp(y + dy, 0, src.rows - 1), std::clamp(x + dx, 0, src.cols - 1), c));
          }
        }
        // The window holds ksize * ksize values, an odd number, so there is one middle: for 9 x 9
        // it is index 40 of 81. nth_element puts that value in place without sorting the rest.
        std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
        qvxtest::setValue(dst, y, x, c, window[window.size() / 2]);
      }
    }
  }
  return dst;
}

Mat median(const Mat& src, int ksize) {
  Mat dst;
  qvx::medianFilter(src, dst, ksize);
  return dst;
}

Mat padded(const Mat& src, int ksize) {
  Mat out;
  const qvx::Scalar zero;
  // Only the left and right sides are widened, by half a window each. The algorithms called
  // directly with this image have to deal with rows above and below it themselves.
  qvx::addBorder(src, out, 0, 0, ksize / 2, ksize / 2, qvx::BORDER_REPLICATE, &zero);
  return out;
}

TEST(QvxMedianFilter, AgreesWithSortingOverSizesWindowsAndChannels) {
  // A window of 21 is larger than every one of these images in at least one direction, so edge
  // values often make up much of the window.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 4}, {8, 8}, {13, 11}, {20, 7}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    for (int ksize : {7, 9, 15, 17, 21}) {
      for (int cn = 1; cn <= 4; ++cn) {
        const Mat src = randomImage(size[0], size[1], qvx::makeType(QVX_8U, cn), seed++);
        EXPECT_TRUE(matEqual(median(src, ksize), referenceMedian(src, ksize)))
            << size[0] << "x" << size[1] << " ksize " << ksize << " cn " << cn;
      }
    }
  }
}

TEST(QvxMedianFilter, BothAlgorithmsGiveTheSameResult) {
  uint32_t seed = 100;
  // The range runs past the sizes at which the public call would switch, so each algorithm also
  // gets windows it would not normally be chosen for.
  for (int ksize = 7; ksize <= 31; ksize += 2) {
    for (int cn : {1, 3}) {
      const Mat src = structuredImage(23, 37, qvx::makeType(QVX_8U, cn), seed++);
      const Mat wide = padded(src, ksize);
      Mat perColumn(src.rows, src.cols, src.type());
      Mat constTime(src.rows, src.cols, src.type());
      qvx::medianFilterHistogram(wide, perColumn, ksize);
      qvx::medianFilterConstTime(wide, constTime, ksize);
      EXPECT_TRUE(matEqual(perColumn, constTime)) << ksize << " " << cn;
      // Sorting handles ksize * ksize values per sample, 225 at 15 but 961 at 31. Above 15 this
      // test relies on the two algorithms agreeing with each other.
      if (ksize <= 15) {
        EXPECT_TRUE(matEqual(perColumn, referenceMedian(src, ksize))) << ksize << " " << cn;
      }
    }
  }
}

TEST(QvxMedianFilter, SplitImagesGiveTheSameResult) {
  // 200 x 200 splits the per-column algorithm into column strips; 1100
  // columns make three constant-time stripes.
  const Mat square = structuredImage(200, 200, QVX_8UC1, 7);
  EXPECT_TRUE(matEqual(median(square, 9), referenceMedian(square, 9)));
  const Mat strip = structuredImage(6, 1100, QVX_8UC1, 8);
  EXPECT_TRUE(matEqual(median(strip, 19), referenceMedian(strip, 19)));
  const Mat colour = structuredImage(5, 300, QVX_8UC4, 9);
  EXPECT_TRUE(matEqual(median(colour, 17), referenceMedian(colour, 17)));
}

TEST(QvxMedianFilter, ChoosesTheConstantTimeAlgorithmByWindowAndImageSize) {
  // The window needed for the constant-time algorithm falls as the image grows: 17 at 480 x 640,
  // 11 at 1080 x 1920, and 7 is already enough at 3000 x 4000.
  EXPECT_FALSE(qvx::medianUsesConstTime(480, 640, 15));
  EXPECT_TRUE(qvx::medianUsesConstTime(480, 640, 17));
  EXPECT_FALSE(qvx::medianUsesConstTime(1080, 1920, 9));
  EXPECT_TRUE(qvx::medianUsesConstTime(1080, 1920, 11));
  EXPECT_TRUE(qvx::medianUsesConstTime(3000, 4000, 7));
  EXPECT_FALSE(qvx::medianUsesConstTime(1024, 1023, 15)) << "just below one megapixel";
  EXPECT_TRUE(qvx::medianUsesConstTime(1024, 1024, 11)) << "one megapixel";
}

TEST(QvxMedianFilter, FlatImagesStayFlatAndIsolatedPeaksVanish) {
  Mat flat(12, 10, QVX_8UC1);
  flat.fillBytes(77);
  EXPECT_TRUE(matEqual(median(flat, 7), flat));
  Mat peak;
  flat.copyTo(peak);
  // One peak is a single value among the 49 of a 7 x 7 window, so the middle one is still 77.
  peak.at<uint8_t>(5, 5) = 255;
  EXPECT_TRUE(matEqual(median(peak, 7), flat));
}

TEST(QvxMedianFilter, DestinationMayBeTheSource) {
  const Mat src = structuredImage(16, 19, QVX_8UC3, 10);
  Mat same;
  src.copyTo(same);
  // Writing results over the source must not feed them back into later windows; the expected image
  // comes from the untouched src.
  qvx::medianFilter(same, same, 9);
  EXPECT_TRUE(matEqual(same, median(src, 9)));
}

TEST(QvxMedianFilter, KernelOneCopiesAnyDepth) {
  // Values up to 60000 need the full 16 bits. Larger windows refuse this depth, so a window of one
  // has to be handled before the depth is checked.
  const Mat src = randomImage(3, 5, QVX_16UC1, 11, 0, 60000);
  EXPECT_TRUE(matEqual(median(src, 1), src));
}

TEST(QvxMedianFilter, BadWindowsAndSourcesFail) {
  const Mat src = randomImage(8, 8, QVX_8UC1, 12);
  Mat dst;
  for (int ksize : {0, -3, 4}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::medianFilter(src, dst, ksize); }, 376, "(ksize % 2 == 1) && (ksize > 0)"));
  }
  for (int ksize : {3, 5}) {
    Mat shaped;
    EXPECT_TRUE(qvxFails([&] { qvx::medianFilter(src, shaped, ksize); }, 397, ErrorCode::NotImplemented,
                         "    Fast median filter (3x3/5x5) is not implemented"));
    // The destination already has its final shape when the call fails, so this failure comes after
    // the destination is created.
    EXPECT_EQ(shaped.size(), src.size());
    EXPECT_EQ(shaped.type(), src.type());
  }
  EXPECT_TRUE(
      qvxAsserts([&] { qvx::medianFilter(randomImage(8, 8, QVX_16UC1, 13), dst, 7); }, 384, "src0.depth() == 0"));
  EXPECT_TRUE(qvxAsserts([&] { qvx::medianFilter(randomImage(8, 8, QVX_MAKETYPE(QVX_8U, 5), 14), dst, 7); }, 385,
                         "src0.channels() <= 4"));
  // 257 is odd and positive, so it passes the first check and reaches the upper limit.
  EXPECT_TRUE(qvxAsserts([&] { qvx::medianFilter(src, dst, 257); }, 386, "ksize <= 255"));
  const Mat small = randomImage(3, 4, QVX_8UC1, 15);
  EXPECT_TRUE(matEqual(median(small, 255), referenceMedian(small, 255))) << "the largest window";
}

}  // namespace
