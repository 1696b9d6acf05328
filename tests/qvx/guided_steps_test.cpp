// The guided filters' fused steps against the same steps taken one plane at a
// time with the library's own box means and resize: bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qvx/box_filter.h"
#include "qvx/guided_filter_math.h"
#include "qvx/resize.h"
#include "support/qvx_images.h"

namespace {

using qvx::Mat;
using qvx::Size;
using qvxtest::matEqual;
using qvxtest::randomImage;
using qvxtest::structuredImage;

// Multiplies two 8-bit planes pixel by pixel into 16 bits. The largest product, 255 * 255 = 65025,
// still fits below 65535, so the box means taken from it start from exact values.
Mat productOf(const Mat& a, const Mat& b) {
  Mat product(a.rows, a.cols, QVX_16UC1);
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x)
      product.at<uint16_t>(y, x) = static_cast<uint16_t>(a.at<uint8_t>(y, x) * b.at<uint8_t>(y, x));
  }
  return product;
}

// Takes the reference k x k mean into a new Mat. The tests read the result as float whether the
// plane was 8-bit, 16-bit or float.
Mat boxOf(const Mat& plane, int k) {
  Mat out;
  qvx::boxFilterByDepth(plane, out, k, k);
  return out;
}

// Applies fn(x, y) -> float to every pixel of a new 32F plane.
template <typename Fn>
Mat planeFrom(int rows, int cols, Fn&& fn) {
  // fn gets the row first and the column second; the lambdas below are written for that order.
  Mat out(rows, cols, QVX_32FC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) out.at<float>(y, x) = fn(y, x);
  }
  return out;
}

// k is the side of the square box. The first three planes are smaller than their box in at least
// one direction, so the border handling is compared as well.
struct Shape {
  int rows, cols, k;
};
// Includes planes large enough for several stripes (at least 98304 pixels).
const Shape kShapes[] = {{1, 1, 3}, {7, 1, 5}, {1, 9, 3}, {13, 17, 5}, {31, 24, 17}, {330, 310, 9}};

TEST(QvxGuidedSteps, CovariancesVariancesAndInversesMatchPlaneByPlane) {
  uint32_t seed = 1;
  for (const Shape& s : kShapes) {
    const Mat a = structuredImage(s.rows, s.cols, QVX_8UC1, seed++);
    const Mat b = structuredImage(s.rows, s.cols, QVX_8UC1, seed++);
    const Mat ma = boxOf(a, s.k), mb = boxOf(b, s.k);
    Mat fused;
    // fused is reused as the destination of each step below, so a step that left part of its
    // output unwritten would show the previous step's values.
    qvx::meanOf8U(a, s.k, fused);
    EXPECT_TRUE(matEqual(fused, ma));
    const Mat ab = boxOf(productOf(a, b), s.k), aa = boxOf(productOf(a, a), s.k);
    const float e = 65.025f;
    qvx::covarianceTerm(a, b, ma, mb, s.k, fused);
    EXPECT_TRUE(matEqual(
        fused, planeFrom(s.rows, s.cols,
                         [&](int y, int x) { return ab.at<float>(y, x) - ma.at<float>(y, x) * mb.at<float>(y, x); })))
        << s.rows << "x" << s.cols;
    qvx::regularisedVariance(a, ma, e, s.k, fused);
    // The grouping (aa + e) - ma * ma is part of the expected result. Float addition is not
    // associative, so another order could change the last bit and fail the exact comparison.
    const Mat variance = planeFrom(s.rows, s.cols, [&](int y, int x) {
      return (aa.at<float>(y, x) + e) - ma.at<float>(y, x) * ma.at<float>(y, x);
    });
    EXPECT_TRUE(matEqual(fused, variance));
    // Where a window is flat, aa and ma * ma nearly cancel, and e is what keeps this divisor away
    // from zero.
    qvx::inverseVariance(a, ma, e, s.k, fused);
    EXPECT_TRUE(
        matEqual(fused, planeFrom(s.rows, s.cols, [&](int y, int x) { return 1.0f / variance.at<float>(y, x); })));
  }
}

TEST(QvxGuidedSteps, TheOneChannelFitAndTheAveragedModelMatchPlaneByPlane) {
  uint32_t seed = 20;
  for (const Shape& s : kShapes) {
    const Mat guide = structuredImage(s.rows, s.cols, QVX_8UC1, seed++);
    const Mat p = structuredImage(s.rows, s.cols, QVX_8UC1, seed++);
    const Mat m = boxOf(guide, s.k), mp = boxOf(p, s.k);
    // Random values stand in for real inverse variances, so a mismatch here points to the fit and
    // not to the step that computes the inverses.
    const Mat inverse = randomImage(s.rows, s.cols, QVX_32FC1, seed++, 0.001, 0.05);
    // b0 goes in as the mean of p and comes back as the offset mp - t * m. It needs its own copy,
    // because assigning a Mat shares the pixels and the fit would then overwrite mp.
    Mat b0;
    mp.copyTo(b0);
    Mat t;
    qvx::fitOneChannel(guide, p, m, inverse, s.k, b0, t);
    const Mat gp = boxOf(productOf(guide, p), s.k);
    const Mat expectedT = planeFrom(s.rows, s.cols, [&](int y, int x) {
      const float cov = gp.at<float>(y, x) - m.at<float>(y, x) * mp.at<float>(y, x);
      return cov * inverse.at<float>(y, x);
    });
    EXPECT_TRUE(matEqual(t, expectedT));
    EXPECT_TRUE(matEqual(b0, planeFrom(s.rows, s.cols, [&](int y, int x) {
                           return mp.at<float>(y, x) - expectedT.at<float>(y, x) * m.at<float>(y, x);
                         })));
    // dst = mean(b0) + a * guide, the mean taken in the box's epilogue.
    const Mat a = boxOf(t, s.k);
    Mat fused, separate;
    // The fused call gets b0 unsmoothed and averages it itself, while the separate call is handed
    // the finished mean.
    qvx::applyMeanModel(b0, s.k, fused, {guide}, {a});
    qvx::applyLinearModel(s.rows, s.cols, separate, {guide}, {a}, boxOf(b0, s.k));
    EXPECT_TRUE(matEqual(fused, separate)) << s.rows << "x" << s.cols;
  }
}

TEST(QvxGuidedSteps, EnlargingWhileApplyingMatchesResizeThenApply) {
  struct Case {
    int smallRows, smallCols, rows, cols, channels;
  };
  // The enlargements mix whole factors, such as 12 x 16 to 48 x 64, with fractional ones, such as
  // 51 to 101 rows, and include sources of a single row or column that have no second neighbour to
  // blend with.
  const Case cases[] = {{1, 1, 3, 5, 1},      {1, 4, 7, 9, 3},      {5, 1, 11, 2, 1},      {12, 16, 48, 64, 1},
                        {51, 38, 101, 75, 3}, {20, 25, 80, 100, 3}, {75, 100, 300, 400, 1}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    std::vector<Mat> guide, aSmall, a;
    for (int k = 0; k < c.channels; ++k) {
      guide.push_back(structuredImage(c.rows, c.cols, QVX_8UC1, seed++));
      aSmall.push_back(randomImage(c.smallRows, c.smallCols, QVX_32FC1, seed++, -2, 2));
    }
    Mat bSmall = randomImage(c.smallRows, c.smallCols, QVX_32FC1, seed++, -300, 300);
    // One row holds values that need the clamp, and an infinity.
    if (c.smallRows > 2) {
      // Rows 1 and 2 exist only when there are at least three rows, so the 1 x 1 and 1 x 4 cases
      // run without these extremes.
      bSmall.at<float>(1, 0) = std::numeric_limits<float>::max();
      bSmall.at<float>(2, 0) = -std::numeric_limits<float>::infinity();
    }
    // The reference enlarges each coefficient plane in full before the model is applied; the fused
    // call below takes the small planes directly.
    for (const Mat& plane : aSmall) {
      a.emplace_back();
      qvx::resize(plane, a.back(), Size(c.cols, c.rows), qvx::INTER_LINEAR);
    }
    Mat b;
    qvx::resize(bSmall, b, Size(c.cols, c.rows), qvx::INTER_LINEAR);
    Mat fused, separate;
    qvx::applyEnlargedModel(c.rows, c.cols, fused, guide, aSmall, bSmall);
    qvx::applyLinearModel(c.rows, c.cols, separate, guide, a, b);
    EXPECT_TRUE(matEqual(fused, separate)) << c.smallRows << "x" << c.smallCols << " -> " << c.rows << "x" << c.cols;
  }
}

TEST(QvxGuidedSteps, TheThreeChannelFitMatchesPlaneByPlane) {
  const int rows = 19, cols = 23;
  std::vector<Mat> cov, inverse, m;
  uint32_t seed = 60;
  for (int i = 0; i < 3; ++i) {
    cov.push_back(randomImage(rows, cols, QVX_32FC1, seed++, -50, 50));
    m.push_back(randomImage(rows, cols, QVX_32FC1, seed++, 0, 255));
  }
  // Six planes are enough for a symmetric 3 x 3 matrix per pixel: three diagonal entries and three
  // shared ones.
  for (int i = 0; i < 6; ++i) inverse.push_back(randomImage(rows, cols, QVX_32FC1, seed++, -0.01, 0.02));
  Mat mp = randomImage(rows, cols, QVX_32FC1, seed++, 0, 255), b0;
  mp.copyTo(b0);
  std::vector<Mat> t;
  qvx::fitThreeChannels(cov, inverse, m, b0, t);
  // Maps row and column of the symmetric matrix to one of the six planes. For k = 1 the column
  // reads planes 1, 2 and 4, so the fit is cov0 * inverse1 + cov1 * inverse2 + cov2 * inverse4.
  const int pair[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      float expected[3];
      for (int k = 0; k < 3; ++k) {
        const auto at = [&](const std::vector<Mat>& planes, int i) {
          return planes[static_cast<size_t>(i)].at<float>(y, x);
        };
        // The first two products are added before the third; the exact comparison below depends on
        // that order.
        expected[k] = (at(cov, 0) * at(inverse, pair[0][k]) + at(cov, 1) * at(inverse, pair[1][k])) +
                      at(cov, 2) * at(inverse, pair[2][k]);
        ASSERT_EQ(t[static_cast<size_t>(k)].at<float>(y, x), expected[k]);
      }
      const float model = (expected[0] * m[0].at<float>(y, x) + expected[1] * m[1].at<float>(y, x)) +
                          expected[2] * m[2].at<float>(y, x);
      ASSERT_EQ(b0.at<float>(y, x), mp.at<float>(y, x) - model);
    }
  }
}

}  // namespace
