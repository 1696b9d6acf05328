// The domain transform against OpenCV's (ximgproc::dtFilter in its
// normalised-convolution mode, the plane as its own guide) on a smooth picture
// with strong edges. The two differ by design in a few details: OpenCV
// averages floats over a closed window and rounds once, we average bytes over
// a half-open window with a Q15 reciprocal that rounds down. Away from the
// edges, where those details move a mean by a grey level or two at most, the
// results agree.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "refine/smooth/domain_transform.h"
#include "refocus/image/refocus_result.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// A slow wave with shapes 110 grey levels above it: edges far stronger than
// the ratio times the radius, flat enough inside for long windows.
Plane SmoothWithEdges(int32_t w, int32_t h) {
  Plane p(w, h, 1, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 70.0 + 30.0 * std::sin(x / 47.0) * std::cos(y / 39.0) + 0.05 * x;
      const bool box = x >= 60 && x < 170 && y >= 40 && y < 200;
      const bool disc = (x - 290) * (x - 290) + (y - 170) * (y - 170) < 70 * 70;
      if (box || disc) v += 110.0;
      p.at(x, y) = uint8_t(std::lround(v));
    }
  return p;
}

// Whether any sample within `margin` steps differs from (x, y) by more than
// `jump`: near an edge.
bool NearEdge(const Plane& p, int32_t x, int32_t y, int32_t margin, int jump) {
  for (int32_t dy = -margin; dy <= margin; ++dy)
    for (int32_t dx = -margin; dx <= margin; ++dx) {
      const int32_t u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= p.width || v >= p.height) continue;
      if (std::abs(p.at(u, v) - p.at(x, y)) > jump) return true;
    }
  return false;
}

TEST(DomainTransformPeer, AgreesWithOpenCvAwayFromEdges) {
  const int32_t w = 400, h = 300;
  const Plane original = SmoothWithEdges(w, h);
  Plane ours = original;
  ImageDescriptor gray = ours.describe();
  ASSERT_EQ(DomainTransformSmoothPlane(nullptr, &gray, 100.0f, 50.0f, 1), kRefocusOk);

  const cv::Mat src(h, w, CV_8UC1, const_cast<uint8_t*>(original.data()), size_t(original.pitch));
  cv::Mat peer;
  cv::ximgproc::dtFilter(src, src, peer, 100.0, 50.0, cv::ximgproc::DTF_NC, 1);
  ASSERT_EQ(peer.type(), CV_8UC1);

  int32_t compared = 0, maxDiff = 0;
  double sumDiff = 0.0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (NearEdge(original, x, y, 3, 40)) continue;
      const int d = std::abs(int(ours.at(x, y)) - int(peer.at<uint8_t>(y, x)));
      maxDiff = std::max(maxDiff, d);
      sumDiff += d;
      ++compared;
    }
  ASSERT_GT(compared, w * h * 9 / 10);
  // Stated tolerance: no sample off by more than 3 grey levels, 0.5 on average.
  EXPECT_LE(maxDiff, 3);
  EXPECT_LE(sumDiff / compared, 0.5);
  ::testing::Test::RecordProperty("max_difference", maxDiff);
  ::testing::Test::RecordProperty("mean_difference", std::to_string(sumDiff / compared));
  // And the smoothing is real: the wave is flattened, the shapes are kept.
  EXPECT_LT(std::abs(int(ours.at(100, 120)) - int(ours.at(140, 120))), 6);
  EXPECT_GT(int(ours.at(100, 120)) - int(ours.at(30, 120)), 80);
}

}  // namespace
