/*
 * Compares the library's guided filters with a slow reference in double precision. The reference
 * splits images into planes, takes brute-force box means, fits linear coefficients for each pixel,
 * averages them and combines them with the guide into rounded bytes. Its fast variant does the fit
 * on reduced images and enlarges the coefficients before combining. Comparisons with the reference
 * allow one grey level of difference, while two library paths that should do the same work are
 * mostly compared exactly. Further tests cover argument checks, block ownership, rounding and the
 * 3x3 matrix inverses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qvx/channels.h"
#include "qvx/edge_aware_filter.h"
#include "qvx/guided_filter_math.h"
#include "qvx/parallel.h"
#include "qvx/qvx_test_edge_aware_filter.h"
#include "qvx/resize.h"
#include "recording_allocator.h"
#include "support/qvx_failure.h"
#include "support/qvx_images.h"

namespace {

using qvx::ErrorCode;
using qvx::Mat;
using qvx::RefPtr;
using qvx::Size;
using qvxtest::matEqual;
using qvxtest::matNear;
using qvxtest::randomImage;
using qvxtest::structuredImage;
using qvxtest::valueAt;

// A plane of doubles for the reference.
struct Plane {
  int rows = 0, cols = 0;
  std::vector<double> v;
  // The values start at 0. The cast comes before the multiplication so that the element count is
  // computed in size_t.
  Plane(int r, int c) : rows(r), cols(c), v(static_cast<size_t>(r) * c) {}
  double& at(int y, int x) { return v[static_cast<size_t>(y) * cols + x]; }
  double at(int y, int x) const { return v[static_cast<size_t>(y) * cols + x]; }
};

// Reads one channel through valueAt, so the arithmetic that follows does not depend on the pixel
// type.
Plane planeOf(const Mat& m, int channel) {
  Plane p(m.rows, m.cols);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) p.at(y, x) = valueAt(m, y, x, channel);
  }
  return p;
}

// Narrows to float because the resize calls on coefficients take a QVX_32FC1 image; this is the
// one place where the reference gives up double precision.
Mat floatMat(const Plane& p) {
  Mat m(p.rows, p.cols, QVX_32FC1);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) m.at<float>(y, x) = static_cast<float>(p.at(y, x));
  }
  return m;
}

// Mirrors an index at the border with the edge pixel repeated: for n = 5, -1 becomes 0, -2 becomes
// 1 and 5 becomes 4. It loops because a radius may exceed the plane: for n = 1, 8 goes to -7, then
// 6, -5 and so on down to 0. n must be at least 1, or the loop would not end.
int reflect(int p, int n) {
  while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - 1 - p;
  return p;
}

// Sums the whole window for each pixel, with no running sums, so rounding errors cannot build up
// along a row. The cost grows with the square of r.
Plane boxMean(const Plane& p, int r) {
  Plane out(p.rows, p.cols);
  // Reflection fills the window at the borders too, so the divisor is the full area everywhere, 25
  // for r = 2.
  const double area = (2.0 * r + 1) * (2.0 * r + 1);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      double sum = 0;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) sum += p.at(reflect(y + dy, p.rows), reflect(x + dx, p.cols));
      }
      out.at(y, x) = sum / area;
    }
  }
  return out;
}

// Multiplies pixel by pixel; b must hold at least as many values as a.
Plane product(const Plane& a, const Plane& b) {
  Plane out(a.rows, a.cols);
  for (size_t i = 0; i < a.v.size(); ++i) out.v[i] = a.v[i] * b.v[i];
  return out;
}

// The guided filter's box-averaged coefficients in double precision: a_k per
// guide plane and b, fitted to source plane p.
struct Coefficients {
  std::vector<Plane> a;
  Plane b;
};

// Solves (covariance of the guide + eps * identity) * a = covariance of guide and source for each
// pixel, then sets b so that the fitted line passes through the window means. The guide must have
// one or three planes, since whatever is not one plane takes the 3x3 branch.
Coefficients referenceCoefficients(const std::vector<Plane>& guide, const Plane& p, int r, double eps) {
  const int c = static_cast<int>(guide.size());
  const int rows = p.rows, cols = p.cols;
  std::vector<Plane> means, covariance;
  for (const Plane& g : guide) means.push_back(boxMean(g, r));
  const Plane mp = boxMean(p, r);
  std::vector<std::vector<Plane>> sigma(static_cast<size_t>(c));
  for (int i = 0; i < c; ++i) {
    Plane cov = boxMean(product(guide[static_cast<size_t>(i)], p), r);
    // Covariance as the mean of the product minus the product of the means, taken over the same
    // window.
    for (size_t k = 0; k < cov.v.size(); ++k) cov.v[k] -= means[static_cast<size_t>(i)].v[k] * mp.v[k];
    covariance.push_back(cov);
    for (int j = 0; j < c; ++j) {
      Plane s = boxMean(product(guide[static_cast<size_t>(i)], guide[static_cast<size_t>(j)]), r);
      for (size_t k = 0; k < s.v.size(); ++k) {
        s.v[k] -= means[static_cast<size_t>(i)].v[k] * means[static_cast<size_t>(j)].v[k];
        // eps goes on the diagonal only. Where the guide is flat its variance is 0, and a positive
        // eps keeps the system solvable and pulls the coefficients to 0.
        if (i == j) s.v[k] += eps;
      }
      sigma[static_cast<size_t>(i)].push_back(s);
    }
  }
  std::vector<Plane> a(static_cast<size_t>(c), Plane(rows, cols));
  Plane b(rows, cols);
  for (size_t k = 0; k < p.v.size(); ++k) {
    double coef[3] = {0, 0, 0};
    if (c == 1) {
      coef[0] = covariance[0].v[k] / sigma[0][0].v[k];
    } else {
      double s[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) s[i][j] = sigma[static_cast<size_t>(i)][static_cast<size_t>(j)].v[k];
      }
      // The adjugate, with the cofactors already transposed, so that cof[i][j] / det is element
      // (i, j) of the inverse.
      const double cof[3][3] = {{s[1][1] * s[2][2] - s[1][2] * s[2][1], s[0][2] * s[2][1] - s[0][1] * s[2][2],
                                 s[0][1] * s[1][2] - s[0][2] * s[1][1]},
                                {s[1][2] * s[2][0] - s[1][0] * s[2][2], s[0][0] * s[2][2] - s[0][2] * s[2][0],
                                 s[0][2] * s[1][0] - s[0][0] * s[1][2]},
                                {s[1][0] * s[2][1] - s[1][1] * s[2][0], s[0][1] * s[2][0] - s[0][0] * s[2][1],
                                 s[0][0] * s[1][1] - s[0][1] * s[1][0]}};
      // Expands along the first row of s, whose cofactors stand in the first column of cof.
      const double det = s[0][0] * cof[0][0] + s[0][1] * cof[1][0] + s[0][2] * cof[2][0];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) coef[i] += cof[i][j] / det * covariance[static_cast<size_t>(j)].v[k];
      }
    }
    // b is the source mean minus each coefficient times its guide mean. It uses the coefficients
    // before averaging, so it has to be computed ahead of the box means below.
    double offset = mp.v[k];
    for (int i = 0; i < c; ++i) {
      a[static_cast<size_t>(i)].v[k] = coef[i];
      offset -= coef[i] * means[static_cast<size_t>(i)].v[k];
    }
    b.v[k] = offset;
  }
  // A pixel lies in many windows, each with its own fit, so a and b are averaged over the window
  // once more before use.
  Coefficients out{{}, boxMean(b, r)};
  for (const Plane& plane : a) out.a.push_back(boxMean(plane, r));
  return out;
}

// Rounds halves up, so 127.5 gives 128, and clamps to 0..255. The argument order matters for NaN:
// std::max(0.0, NaN) returns its first argument, so NaN becomes 0.
uint8_t roundedByte(double q) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(q + 0.5)))); }

// Takes at most three planes, so a fourth guide channel plays no part in the reference either.
std::vector<Plane> guidePlanes(const Mat& guide) {
  std::vector<Plane> planes;
  for (int k = 0; k < std::min(guide.channels(), 3); ++k) planes.push_back(planeOf(guide, k));
  return planes;
}

// The guided filter in double precision, each source channel on its own.
Mat referenceGuided(const Mat& guide, const Mat& src, int r, double eps) {
  const std::vector<Plane> planes = guidePlanes(guide);
  Mat dst(src.rows, src.cols, src.type());
  for (int ch = 0; ch < src.channels(); ++ch) {
    // The guide planes are shared between the source channels, but the coefficients are fitted
    // anew for each one.
    const Coefficients coef = referenceCoefficients(planes, planeOf(src, ch), r, eps);
    for (int y = 0; y < src.rows; ++y) {
      for (int x = 0; x < src.cols; ++x) {
        double q = coef.b.at(y, x);
        for (size_t k = 0; k < planes.size(); ++k) q += coef.a[k].at(y, x) * planes[k].at(y, x);
        // Channels are interleaved, so channel ch of pixel x sits at x * channels + ch. Writing
        // through a byte pointer requires an 8-bit source type.
        dst.ptr(y)[x * src.channels() + ch] = roundedByte(q);
      }
    }
  }
  return dst;
}

// The fast filter's steps with the fit in double precision: guide and source
// reduced by the library's resize, coefficients enlarged by it as floats.
Mat referenceFastGuided(const Mat& guide, const Mat& src, int radius, double eps, int scale) {
  // The full-size planes are kept for the last step; only the fit works on reduced ones.
  const std::vector<Plane> full = guidePlanes(guide);
  std::vector<Plane> small;
  for (const Plane& plane : full) {
    Mat reduced;
    Mat bytes(plane.rows, plane.cols, QVX_8UC1);
    for (int y = 0; y < plane.rows; ++y) {
      // Loses nothing for an 8-bit guide, and gives resize the byte input whose rounding the
      // reference should share.
      for (int x = 0; x < plane.cols; ++x) bytes.at<uint8_t>(y, x) = static_cast<uint8_t>(plane.at(y, x));
    }
    qvx::resize(bytes, reduced, 1.0 / scale, 1.0 / scale, qvx::INTER_LINEAR);
    small.push_back(planeOf(reduced, 0));
  }
  Mat pSmall;
  qvx::resize(src, pSmall, 1.0 / scale, 1.0 / scale, qvx::INTER_LINEAR);
  // The radius shrinks with the image: radius 8 at scale 4 is a fit with radius 2 on the reduced
  // planes.
  const Coefficients coef = referenceCoefficients(small, planeOf(pSmall, 0), radius / scale, eps);
  const auto enlarged = [&](const Plane& p) {
    Mat out;
    // Enlarges to an explicit size, because multiplying back by the scale need not restore the
    // source: 25 rows are not a multiple of 2.
    qvx::resize(floatMat(p), out, Size(src.cols, src.rows), qvx::INTER_LINEAR);
    return planeOf(out, 0);
  };
  const Plane b = enlarged(coef.b);
  std::vector<Plane> a;
  for (const Plane& plane : coef.a) a.push_back(enlarged(plane));
  Mat dst(src.rows, src.cols, QVX_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      double q = b.at(y, x);
      for (size_t k = 0; k < full.size(); ++k) q += a[k].at(y, x) * full[k].at(y, x);
      dst.at<uint8_t>(y, x) = roundedByte(q);
    }
  }
  return dst;
}

// Builds a new filter for each call, so no state passes from one comparison to the next.
Mat guided(const Mat& guide, const Mat& src, int r, double eps) {
  RefPtr<qvx::EdgeAwareFilter> filter;
  qvx::createGuidedFilter(&filter, guide, r, eps);
  Mat dst;
  filter->filter(src, dst, -1);
  return dst;
}

Mat fastGuided(const Mat& guide, const Mat& src, int r, double eps, int scale) {
  RefPtr<qvx::EdgeAwareFilter> filter;
  qvx::createFastGuidedFilter(&filter, guide, r, eps, scale);
  Mat dst;
  filter->filter(src, dst, -1);
  return dst;
}

// Goes through the qvx_test factory, which takes the guide for the fit (guideSmall) apart from the
// guide the coefficients are combined with (guide).
Mat secondCopy(const Mat& guide, const Mat& guideSmall, const Mat& src, int r, double eps, int scale) {
  RefPtr<qvx_test::EdgeAwareFilter> filter;
  qvx_test::createFastGuidedFilter(&filter, guide, guideSmall, r, eps, scale);
  Mat dst;
  filter->filter(src, dst, -1);
  return dst;
}

// The regulariser is added to variances, so its unit is squared grey levels. If an image guides
// itself, a window variance equal to kEps gives a = v / (v + eps) = 0.5, halfway between keeping
// detail and averaging.
constexpr double kEps = 65.025;

TEST(QvxGuidedFilter, AgreesWithADoublePrecisionReferenceWithinOneLevel) {
  // Several of these are smaller than the largest window, 17 pixels wide, so the border reflection
  // has to fold more than once.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {5, 7}, {16, 16}, {23, 31}};
  // A new seed for each image keeps guide and source from ever being the same picture.
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    for (int radius : {0, 1, 2, 4, 8}) {
      for (int guideChannels : {1, 3}) {
        for (int srcChannels : {1, 2, 3}) {
          const Mat guide = structuredImage(size[0], size[1], qvx::makeType(QVX_8U, guideChannels), seed++);
          const Mat src = structuredImage(size[0], size[1], qvx::makeType(QVX_8U, srcChannels), seed++);
          for (double eps : {kEps, 4000.0}) {
            EXPECT_TRUE(matNear(guided(guide, src, radius, eps), referenceGuided(guide, src, radius, eps), 1))
                << size[0] << "x" << size[1] << " r " << radius << " guide " << guideChannels << " src " << srcChannels
                << " eps " << eps;
          }
        }
      }
    }
  }
}

TEST(QvxGuidedFilter, LargePlanesRunInStripesWithTheSameResult) {
  // 99000 pixels: two stripes or more.
  const Mat guide = structuredImage(150, 660, QVX_8UC3, 3);
  const Mat src = structuredImage(150, 660, QVX_8UC1, 4);
  // The radius stays small because the reference visits the whole window for each of these pixels.
  EXPECT_TRUE(matNear(guided(guide, src, 2, kEps), referenceGuided(guide, src, 2, kEps), 1));
}

TEST(QvxGuidedFilter, RadiusZeroReturnsTheSource) {
  const Mat src = structuredImage(9, 12, QVX_8UC1, 5);
  // With a window of one pixel the covariance is I * p - I * p = 0, so a is 0 and b is the source
  // itself.
  EXPECT_TRUE(matEqual(guided(structuredImage(9, 12, QVX_8UC1, 6), src, 0, kEps), src));
  // Three channels without regulariser: the determinant is 0 and the
  // undivided cofactors are 0 too, so no division by zero happens.
  EXPECT_TRUE(matEqual(guided(structuredImage(9, 12, QVX_8UC3, 7), src, 0, 0), src));
}

TEST(QvxGuidedFilter, AConstantGuideAveragesTheSourceTwice) {
  Mat guide(10, 13, QVX_8UC1);
  // Covariance with a constant is 90 * mean(p) - 90 * mean(p) = 0, which leaves b = mean(p);
  // averaging the coefficients then blurs it a second time.
  guide.fillBytes(90);
  const Mat src = structuredImage(10, 13, QVX_8UC1, 8);
  EXPECT_TRUE(matNear(guided(guide, src, 2, kEps), referenceGuided(guide, src, 2, kEps), 1));
}

TEST(QvxGuidedFilter, SourceChannelsAreFilteredOneByOne) {
  const Mat guide = structuredImage(11, 14, QVX_8UC1, 9);
  const Mat src = structuredImage(11, 14, QVX_8UC3, 10);
  const Mat dst = guided(guide, src, 2, kEps);
  ASSERT_EQ(dst.type(), QVX_8UC3);
  std::vector<Mat> planes;
  qvx::splitChannels(src, planes, 3);
  for (int k = 0; k < 3; ++k) {
    // Each plane filtered alone must match its channel exactly, so no channel may influence
    // another.
    const Mat one = guided(guide, planes[static_cast<size_t>(k)], 2, kEps);
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 14; ++x) ASSERT_EQ(valueAt(dst, y, x, k), valueAt(one, y, x, 0));
    }
  }
}

TEST(QvxGuidedFilter, InPlaceAndAnyOutputDepthGiveTheSameResult) {
  const Mat guide = structuredImage(12, 9, QVX_8UC3, 11);
  for (int channels : {1, 3}) {
    const Mat src = structuredImage(12, 9, qvx::makeType(QVX_8U, channels), 12);
    const Mat expected = guided(guide, src, 2, kEps);
    RefPtr<qvx::EdgeAwareFilter> filter;
    qvx::createGuidedFilter(&filter, guide, 2, kEps);
    Mat same;
    // The filter overwrites its input below, so it works on a copy.
    src.copyTo(same);
    // The expected image was made with -1 as the last argument; equality shows that asking for
    // QVX_32F changes nothing.
    filter->filter(same, same, QVX_32F);
    EXPECT_TRUE(matEqual(same, expected));
  }
}

TEST(QvxGuidedFilter, FourChannelGuidesUseTheirFirstThree) {
  const Mat four = structuredImage(8, 10, QVX_8UC4, 13);
  std::vector<Mat> planes;
  // Only the first three planes are split off; merged again, they form the guide that the
  // four-channel one must be equal to.
  qvx::splitChannels(four, planes, 3);
  Mat three(8, 10, QVX_8UC3);
  qvx::mergeChannels(planes, three);
  const Mat src = structuredImage(8, 10, QVX_8UC1, 14);
  EXPECT_TRUE(matEqual(guided(four, src, 2, kEps), guided(three, src, 2, kEps)));
}

TEST(QvxGuidedFilter, AOneChannelGuideIsSharedNotCopied) {
  const Mat guide = structuredImage(6, 6, QVX_8UC1, 15);
  RefPtr<qvx::EdgeAwareFilter> filter;
  qvx::createGuidedFilter(&filter, guide, 1, kEps);
  // One reference is held by the test and one by the filter, which shows that the filter uses the
  // caller's pixels.
  EXPECT_EQ(guide.refCount(), 2);
  filter.release();
  EXPECT_EQ(guide.refCount(), 1);
}

TEST(QvxGuidedFilter, BadGuidesRadiiAndSourcesFail) {
  RefPtr<qvx::EdgeAwareFilter> filter;
  for (const Mat& guide : {Mat(), randomImage(4, 4, QVX_16UC1, 16)}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::createGuidedFilter(&filter, guide, 1, kEps); }, 538,
                           "!guide.empty() && guide.depth() == 0"));
    // Checked after each failure: the factory must not hand out a half-built filter.
    EXPECT_FALSE(filter) << "left unwritten";
  }
  const Mat guide = randomImage(6, 7, QVX_8UC1, 17);
  // NaN compares false with everything, so eps_ >= 0 rejects it as well as -0.5.
  for (const auto& [radius, eps] : {std::pair<int, double>{-1, kEps}, {1, -0.5}, {1, std::nan("")}}) {
    EXPECT_TRUE(
        qvxAsserts([&] { qvx::createGuidedFilter(&filter, guide, radius, eps); }, 551, "radius_ >= 0 && eps_ >= 0"));
  }
  qvx::createGuidedFilter(&filter, guide, 1, kEps);
  Mat dst;
  // The first source has rows and columns swapped, the second has the right size but 16-bit
  // pixels; the two break different halves of one condition.
  for (const Mat& src : {randomImage(7, 6, QVX_8UC1, 18), randomImage(6, 7, QVX_16UC1, 19)}) {
    EXPECT_TRUE(qvxAsserts([&] { filter->filter(src, dst, -1); }, 792, "src.depth() == 0 && src.size() == _size"));
  }
  const std::string planeCheck =
      "!guideMeans_[0].empty() && src.type() == ((0) | (((1) - 1) << 3)) && src.size() == fitSize";
  // Called directly, the single-channel step is reached without the size check in filter, so its
  // own check has to report the 6x6 source.
  EXPECT_TRUE(qvxAsserts([&] { filter->filterSingleChannel(randomImage(6, 6, QVX_8UC1, 20), dst); }, 795, planeCheck));
  // Once the buffers are released guideMeans_[0] is empty. A source of the right size and depth
  // then passes the first check and fails the second, with the same text as above.
  filter->releaseBuffers();
  EXPECT_TRUE(qvxAsserts([&] { filter->filter(randomImage(6, 7, QVX_8UC1, 21), dst, -1); }, 795, planeCheck));
}

TEST(QvxGuidedFilter, TwoChannelGuidesBuildButCannotFilter) {
  RefPtr<qvx::EdgeAwareFilter> filter;
  const Mat guide = randomImage(5, 5, QVX_8UC2, 22);
  // Construction accepts two channels; the failure comes at filter time, with NotImplemented and
  // not an assertion.
  ASSERT_NO_THROW(qvx::createGuidedFilter(&filter, guide, 1, kEps));
  Mat dst;
  EXPECT_TRUE(qvxFails([&] { filter->filter(randomImage(5, 5, QVX_8UC1, 23), dst, -1); }, 940,
                       ErrorCode::NotImplemented, "    "));
}

using QvxGuidedFilterMemory = QvxStateTest;

TEST_F(QvxGuidedFilterMemory, ReleasingTheLastReferenceReturnsEveryBlock) {
  RecordingAllocator allocator;
  allocator.install();
  // Starts the pool before the baseline is read; otherwise its blocks would be counted as leaked
  // by the filter.
  qvx::getNumThreads();  // the pool's own blocks
  const size_t poolBlocks = allocator.liveBlocks();
  {
    const Mat guide = structuredImage(20, 30, QVX_8UC3, 24);
    const Mat src = structuredImage(20, 30, QVX_8UC1, 25);
    RefPtr<qvx::EdgeAwareFilter> filter;
    qvx::createFastGuidedFilter(&filter, guide, 4, kEps, 2);
    Mat dst;
    filter->filter(src, dst, -1);
    filter.release();
    // Read while the images are still in scope, so the count shows what the filter alone gave
    // back.
    EXPECT_EQ(allocator.liveBlocks(), poolBlocks + 3) << "the guide, the source and the result";
    // A failing build returns what it took.
    EXPECT_TRUE(
        qvxAsserts([&] { qvx::createFastGuidedFilter(&filter, guide, 3, kEps, 2); }, 1147, "radius % scale == 0"));
    EXPECT_EQ(allocator.liveBlocks(), poolBlocks + 3);
  }
  // The images have left their scope, so only the pool's blocks may remain.
  EXPECT_EQ(allocator.liveBlocks(), poolBlocks);
  resetQvx();
}

TEST(QvxGuidedFilter, OutputRoundsHalfUpAndSaturates) {
  // The slope planes are 0, so the output is b alone and each value tests the rounding directly:
  // 0.49 gives 0, 0.5 gives 1, 254.49 gives 254, 254.5 gives 255, and NaN gives 0.
  const Mat b = qvxtest::matOf(1, 8, QVX_32FC1, {-3, 0.49, 0.5, 127.5, 254.49, 254.5, 300, std::nan("")});
  Mat zeros(1, 8, QVX_32FC1);
  zeros.fillBytes(0);
  Mat guide(1, 8, QVX_8UC1);
  guide.fillBytes(9);
  Mat dst;
  qvx::applyLinearModel(1, 8, dst, {guide}, {zeros}, b);
  EXPECT_EQ(qvxtest::valuesOf(dst), (std::vector<double>{0, 0, 1, 128, 254, 255, 255, 0}));
}

TEST(QvxFastGuidedFilter, ScaleOneIsTheGuidedFilter) {
  for (int channels : {1, 3}) {
    const Mat guide = structuredImage(17, 21, qvx::makeType(QVX_8U, channels), 30);
    const Mat src = structuredImage(17, 21, QVX_8UC1, 31);
    // Equality is exact: at scale 1 the resizing steps must not alter a single value.
    EXPECT_TRUE(matEqual(fastGuided(guide, src, 3, kEps, 1), guided(guide, src, 3, kEps)));
  }
}

TEST(QvxFastGuidedFilter, FollowsItsStepsOverScalesAndOddSizes) {
  // Includes sizes that the scales do not divide, and 7x9, which at scale 4 shrinks to less than
  // the fitting window of 5 pixels.
  const int sizes[][2] = {{48, 64}, {25, 39}, {101, 75}, {7, 9}, {33, 8}};
  uint32_t seed = 40;
  for (const auto& size : sizes) {
    for (int scale : {2, 3, 4}) {
      for (int channels : {1, 3}) {
        const Mat guide = structuredImage(size[0], size[1], qvx::makeType(QVX_8U, channels), seed++);
        const Mat src = structuredImage(size[0], size[1], QVX_8UC1, seed++);
        // A multiple of the scale passes the divisibility check, and the reduced radius is 2 in
        // all cases.
        const int radius = 2 * scale;
        Mat dst;
        ASSERT_NO_THROW(dst = fastGuided(guide, src, radius, kEps, scale))
            << size[0] << "x" << size[1] << " scale " << scale;
        EXPECT_TRUE(matNear(dst, referenceFastGuided(guide, src, radius, kEps, scale), 1))
            << size[0] << "x" << size[1] << " scale " << scale << " guide " << channels;
      }
    }
  }
}

TEST(QvxFastGuidedFilter, FactoryChecksComeInOrder) {
  RefPtr<qvx::EdgeAwareFilter> filter;
  // This call breaks two rules, an empty guide and 6 % 4 = 2, and the guide check must be the one
  // to report.
  EXPECT_TRUE(qvxAsserts([&] { qvx::createFastGuidedFilter(&filter, Mat(), 6, kEps, 4); }, 1146,
                         "!guide.empty() && guide.depth() == 0"));
  const Mat guide = structuredImage(48, 64, QVX_8UC1, 50);
  EXPECT_TRUE(
      qvxAsserts([&] { qvx::createFastGuidedFilter(&filter, guide, 6, kEps, 4); }, 1147, "radius % scale == 0"));
  // For -2 the remainder 4 % -2 is 0, so the divisibility check passes and the scale check has to
  // catch it.
  for (int scale : {0, -2}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx::createFastGuidedFilter(&filter, guide, 4, kEps, scale); }, 1148, "scale >= 1"));
  }
  EXPECT_FALSE(filter);
  ASSERT_NO_THROW(qvx::createFastGuidedFilter(&filter, guide, 8, kEps, 4));
  Mat dst;
  // 12x16 is the guide's size divided by 4. The source must come at full size, as the filter does
  // the reduction itself.
  EXPECT_TRUE(qvxAsserts([&] { filter->filter(randomImage(12, 16, QVX_8UC1, 51), dst, -1); }, 792,
                         "src.depth() == 0 && src.size() == _size"));
}

TEST(QvxSecondGuidedFilter, WithItsOwnGuideAsTheSmallOneItIsTheGuidedFilter) {
  const Mat gray = structuredImage(19, 23, QVX_8UC1, 60);
  const Mat src = structuredImage(19, 23, QVX_8UC1, 61);
  EXPECT_TRUE(matEqual(secondCopy(gray, gray, src, 2, kEps, 1), guided(gray, src, 2, kEps)));
  // Three channels differ only by the single-precision inverse.
  const Mat colour = structuredImage(19, 23, QVX_8UC3, 62);
  EXPECT_TRUE(matNear(secondCopy(colour, colour, src, 2, kEps, 1), guided(colour, src, 2, kEps), 1));
  const Mat four = structuredImage(19, 23, QVX_8UC4, 63);
  // Compared with the double-precision reference, which reads the first three channels of the
  // guide.
  EXPECT_TRUE(matNear(secondCopy(four, four, src, 2, kEps, 1), referenceGuided(four, src, 2, kEps), 1));
}

TEST(QvxSecondGuidedFilter, FitsOnTheSmallGuideAndCombinesWithTheFullOne) {
  for (int channels : {1, 3}) {
    const Mat guide = structuredImage(14, 18, qvx::makeType(QVX_8U, channels), 64);
    const Mat other = structuredImage(14, 18, qvx::makeType(QVX_8U, channels), 65);
    const Mat src = structuredImage(14, 18, QVX_8UC1, 66);
    const Mat dst = secondCopy(guide, other, src, 2, kEps, 1);
    // The two guides are unrelated pictures, so swapping their roles in the fit and in the
    // combination would show up as a large difference.
    const std::vector<Plane> fit = guidePlanes(other), full = guidePlanes(guide);
    const Coefficients coef = referenceCoefficients(fit, planeOf(src, 0), 2, kEps);
    Mat expected(14, 18, QVX_8UC1);
    for (int y = 0; y < 14; ++y) {
      for (int x = 0; x < 18; ++x) {
        double q = coef.b.at(y, x);
        for (size_t k = 0; k < full.size(); ++k) q += coef.a[k].at(y, x) * full[k].at(y, x);
        expected.at<uint8_t>(y, x) = roundedByte(q);
      }
    }
    EXPECT_TRUE(matNear(dst, expected, 1)) << channels;
  }
}

// A full guide of another size than the source: the coefficients fit at the
// source's size are resized to the full guide's (up or down, as resize by size
// does) and combined with it, so the output has the full guide's size.
TEST(QvxSecondGuidedFilter, TheOutputHasTheFullGuidesSize) {
  // The source is 14x18, so the coefficients are enlarged for the first size, shrunk for the
  // second and kept for the third.
  const int sizes[][2] = {{40, 52}, {9, 11}, {14, 18}};
  int seed = 80;
  for (const auto& size : sizes) {
    for (int channels : {1, 3}) {
      const Mat small = structuredImage(14, 18, qvx::makeType(QVX_8U, channels), seed++);
      const Mat src = structuredImage(14, 18, QVX_8UC1, seed++);
      const Mat guide = structuredImage(size[0], size[1], qvx::makeType(QVX_8U, channels), seed++);
      const Mat dst = secondCopy(guide, small, src, 2, kEps, 1);
      // The loops and the comparison below assume this size, so a mismatch ends the test first.
      ASSERT_EQ(dst.rows, size[0]);
      ASSERT_EQ(dst.cols, size[1]);
      // The fit happens entirely at the source's size, with the radius undivided because the scale
      // is 1.
      const Coefficients coef = referenceCoefficients(guidePlanes(small), planeOf(src, 0), 2, kEps);
      const auto resized = [&](const Plane& p) {
        Mat out;
        qvx::resize(floatMat(p), out, Size(size[1], size[0]), qvx::INTER_LINEAR);
        return planeOf(out, 0);
      };
      const Plane b = resized(coef.b);
      std::vector<Plane> a;
      for (const Plane& plane : coef.a) a.push_back(resized(plane));
      const std::vector<Plane> full = guidePlanes(guide);
      Mat expected(size[0], size[1], QVX_8UC1);
      for (int y = 0; y < size[0]; ++y) {
        for (int x = 0; x < size[1]; ++x) {
          double q = b.at(y, x);
          for (size_t k = 0; k < full.size(); ++k) q += a[k].at(y, x) * full[k].at(y, x);
          expected.at<uint8_t>(y, x) = roundedByte(q);
        }
      }
      EXPECT_TRUE(matNear(dst, expected, 1)) << size[0] << "x" << size[1] << " " << channels;
    }
  }
}

TEST(QvxSecondGuidedFilter, ChecksItsGuidesAndSources) {
  RefPtr<qvx_test::EdgeAwareFilter> filter;
  const Mat guide = structuredImage(10, 12, QVX_8UC1, 67);
  EXPECT_TRUE(qvxAsserts(
      [&] { qvx_test::createFastGuidedFilter(&filter, randomImage(10, 12, QVX_16UC1, 68), guide, 2, kEps, 1); }, 1152,
      "!guide.empty() && guide.depth() == 0"));
  EXPECT_TRUE(qvxAsserts([&] { qvx_test::createFastGuidedFilter(&filter, guide, guide, 3, kEps, 2); }, 1153,
                         "radius % scale == 0"));
  EXPECT_TRUE(
      qvxAsserts([&] { qvx_test::createFastGuidedFilter(&filter, guide, guide, 3, kEps, 0); }, 1154, "scale >= 1"));
  // Three ways to break one condition: empty, 16-bit, and a channel count other than the full
  // guide's.
  for (const Mat& small : {Mat(), randomImage(10, 12, QVX_16UC1, 69), structuredImage(10, 12, QVX_8UC3, 70)}) {
    EXPECT_TRUE(qvxAsserts([&] { qvx_test::createFastGuidedFilter(&filter, guide, small, 2, kEps, 1); }, 1155,
                           "!guideSmall.empty() && guideSmall.depth() == 0 && guideSmall.channels() == "
                           "guide.channels()"));
  }
  // -1 % 1 is 0, so the factory's checks let this radius through and the filter's own check
  // rejects it.
  EXPECT_TRUE(qvxAsserts([&] { qvx_test::createFastGuidedFilter(&filter, guide, guide, -1, kEps, 1); }, 558,
                         "radius_ >= 0 && eps_ >= 0"));
  EXPECT_FALSE(filter);
  qvx_test::createFastGuidedFilter(&filter, guide, guide, 2, kEps, 1);
  Mat dst;
  // Here both the wrong size and the wrong depth are reported by the single-channel check; in the
  // qvx filter an earlier check catches them.
  for (const Mat& src : {randomImage(12, 10, QVX_8UC1, 71), randomImage(10, 12, QVX_16UC1, 72)}) {
    EXPECT_TRUE(qvxAsserts([&] { filter->filter(src, dst, -1); }, 801,
                           "!guideMeans_[0].empty() && src.type() == ((0) | (((1) - 1) << 3)) && src.size() == "
                           "fitSize"));
  }
  RefPtr<qvx_test::EdgeAwareFilter> twoChannels;
  const Mat two = randomImage(5, 5, QVX_8UC2, 73);
  qvx_test::createFastGuidedFilter(&twoChannels, two, two, 1, kEps, 1);
  EXPECT_TRUE(qvxFails([&] { twoChannels->filter(randomImage(5, 5, QVX_8UC1, 74), dst, -1); }, 946,
                       ErrorCode::NotImplemented, "    "));
}

TEST(QvxSymmetricInverse, TheReciprocalEstimateMatchesTheNeonInstruction) {
  // The estimate is coarse by design: 511/512 for 1, half of that for 2, and 341/1024 for 3.
  EXPECT_EQ(qvx::reciprocalEstimate(1.0f), 0.998046875f);
  EXPECT_EQ(qvx::reciprocalEstimate(2.0f), 0.4990234375f);
  EXPECT_EQ(qvx::reciprocalEstimate(3.0f), 0.3330078125f);
  EXPECT_EQ(qvx::reciprocalEstimate(-1.0f), -0.998046875f);
  EXPECT_EQ(qvx::reciprocalEstimate(0.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(qvx::reciprocalEstimate(std::numeric_limits<float>::infinity()), 0.0f);
  // The true reciprocal, 2^-126, is the smallest normal float; an estimate slightly below it is
  // subnormal and becomes 0.
  EXPECT_EQ(qvx::reciprocalEstimate(std::ldexp(1.0f, 126)), 0.0f) << "a subnormal result is flushed";
  EXPECT_TRUE(std::isnan(qvx::reciprocalEstimate(std::nanf(""))));
  for (float x : {1.0f, 1.5f, 3.0f, 1e-5f, 7777.0f, 2.5e14f}) {
    // Multiplying by x turns the error into a relative one, so a single bound serves inputs from
    // 1e-5 to 2.5e14.
    EXPECT_NEAR(qvx::reciprocalEstimate(x) * x, 1.0, 1.0 / 256) << x;
  }
}

TEST(QvxSymmetricInverse, BothPrecisionsInvertAndLeaveSingularMatricesUndivided) {
  // Pixel 0: a well-conditioned matrix; pixel 1: singular (all cofactors
  // kept); pixels 2 to 4 fill a group of four and a division tail.
  const double entries[5][6] = {{4, 1, 3, 0.5, 0.25, 2},
                                {1, 1, 1, 1, 1, 1},
                                {9, 0, 9, 0, 0, 9},
                                {2, 0.5, 2, 0.5, 0.5, 2},
                                {300, 10, 250, 5, 20, 280}};
  for (bool single : {false, true}) {
    std::vector<Mat> terms(6, Mat(1, 5, QVX_32FC1));
    for (int k = 0; k < 6; ++k) {
      // The vector was filled with copies of one Mat; a new one for each term means that the six
      // never write to the same pixels.
      terms[static_cast<size_t>(k)] = Mat(1, 5, QVX_32FC1);
      for (int x = 0; x < 5; ++x) terms[static_cast<size_t>(k)].at<float>(0, x) = static_cast<float>(entries[x][k]);
    }
    // Both versions replace the six terms by the inverse in place, so the terms are filled again
    // for each run.
    single ? qvx::invertSymmetric3Single(terms) : qvx::invertSymmetric3Double(terms);
    for (int x = 0; x < 5; ++x) {
      const double* e = entries[x];
      const double s[3][3] = {{e[0], e[1], e[3]}, {e[1], e[2], e[4]}, {e[3], e[4], e[5]}};
      // The upper triangle is stored column by column: (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
      // Element (1,2) is therefore term 2 * 3 / 2 + 1 = 4. i must not exceed j.
      const auto inv = [&](int i, int j) { return terms[static_cast<size_t>(j * (j + 1) / 2 + i)].at<float>(0, x); };
      if (x == 1) {
        // In a matrix of ones each 2x2 minor is 1 * 1 - 1 * 1 = 0. Dividing by the zero
        // determinant would give NaN, so exact zeros prove that no division took place.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(terms[static_cast<size_t>(k)].at<float>(0, 1), 0.0f);
        continue;
      }
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          double sum = 0;
          // Multiplies the original matrix by the result, which must give the identity. Sorting k
          // and j reaches the lower triangle through symmetry.
          for (int k = 0; k < 3; ++k) sum += s[i][k] * inv(std::min(k, j), std::max(k, j));
          EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5) << "pixel " << x << " single " << single;
        }
      }
    }
  }
}

}  // namespace
