// Every still quality mode on a real photograph's real mask: the astronaut,
// segmented by the still network on the OpenCL device through the engine's
// RefocusSetInput and RefocusPrepareMask, then refined by RefocusRefineMask.
// The refined mask must keep the person the network found and its boundary
// must lie on the photograph's edges at least as closely as the unrefined
// mask's (the network's mask brought to the same size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/still_mask_chains.h"
#include "segnet/seg_models.h"
#include "support/photo.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_image.h"

namespace {

using enginetest::Faces;
using enginetest::RenderParam;
using enginetest::StillConfig;
using testsupport::TestImage;

// The photograph enlarged four times, so that the engine's quarter frame,
// where the still chains work, has the photograph's own resolution.
constexpr int32_t kScale = 4;
constexpr FaceRect kFace = {170 * kScale, 60 * kScale, 270 * kScale, 190 * kScale};

void LoadEnlargedAstronaut(ScopedImage* frame) {
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  std::vector<uint8_t> bgr = testsupport::ToBgr(photo);
  const ImageDescriptor small = DescribePlane(kPixelFormatBgr, photo.width, photo.height, bgr.data(), 3 * photo.width);
  ScopedImage large(photo.width * kScale, photo.height * kScale, kPixelFormatBgr);
  ASSERT_EQ(ResizeImage(nullptr, nullptr, &small, large.get()), kRefocusOk);
  ConvertBgrToNv21(large->plane[0], large->width, large->height, large->pitch[0], (*frame)->plane[0],
                   (*frame)->pitch[0], (*frame)->plane[1], (*frame)->pitch[1]);
}

// Strong edges of the photograph: a Sobel magnitude |gx| + |gy| of the luma
// of at least kEdgeStrength.
constexpr int32_t kEdgeStrength = 160;

std::vector<uint8_t> EdgeMap(const ImageDescriptor& bgr) {
  const int32_t w = bgr.width, h = bgr.height;
  TestImage gray(kPixelFormatGray, w, h);
  ConvertBgrToGray(bgr.plane[0], w, h, bgr.pitch[0], gray.image.plane[0], gray.image.pitch[0]);
  auto at = [&](int32_t x, int32_t y) {
    return int32_t(gray.planes[0].at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)));
  };
  std::vector<uint8_t> edges(size_t(w) * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) -
                         at(x - 1, y + 1);
      const int32_t gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) -
                         at(x + 1, y - 1);
      edges[size_t(y) * w + x] = std::abs(gx) + std::abs(gy) >= kEdgeStrength;
    }
  return edges;
}

// Distance in pixels (chamfer 3-4, divided by 3) from every pixel to the
// nearest edge pixel.
std::vector<float> DistanceToEdges(const std::vector<uint8_t>& edges, int32_t w, int32_t h) {
  const int32_t far = std::numeric_limits<int32_t>::max() / 2;
  std::vector<int32_t> d(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) d[i] = edges[i] ? 0 : far;
  auto relax = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t cost) {
    const int32_t u = x + dx, v = y + dy;
    if (u < 0 || v < 0 || u >= w || v >= h) return;
    d[size_t(y) * w + x] = std::min(d[size_t(y) * w + x], d[size_t(v) * w + u] + cost);
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      relax(x, y, -1, 0, 3), relax(x, y, 0, -1, 3), relax(x, y, -1, -1, 4), relax(x, y, 1, -1, 4);
    }
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = w - 1; x >= 0; --x) {
      relax(x, y, 1, 0, 3), relax(x, y, 0, 1, 3), relax(x, y, 1, 1, 4), relax(x, y, -1, 1, 4);
    }
  std::vector<float> out(d.size());
  for (size_t i = 0; i < d.size(); ++i) out[i] = d[i] / 3.0f;
  return out;
}

bool Subject(const TestImage& mask, int32_t x, int32_t y) { return mask.planes[0].at(x, y) >= 128; }

// The mean distance from the subject's boundary pixels (subject pixels with
// a background neighbour) to the photograph's nearest strong edge.
double BoundaryError(const TestImage& mask, const std::vector<float>& distance) {
  const int32_t w = mask.image.width, h = mask.image.height;
  double sum = 0.0;
  int64_t count = 0;
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      if (!Subject(mask, x, y)) continue;
      if (Subject(mask, x - 1, y) && Subject(mask, x + 1, y) && Subject(mask, x, y - 1) && Subject(mask, x, y + 1)) {
        continue;
      }
      sum += distance[size_t(y) * w + x];
      ++count;
    }
  return count ? sum / double(count) : std::numeric_limits<double>::infinity();
}

// Intersection over union of the two subject regions.
double SubjectOverlap(const TestImage& a, const TestImage& b) {
  int64_t both = 0, either = 0;
  for (int32_t y = 0; y < a.image.height; ++y)
    for (int32_t x = 0; x < a.image.width; ++x) {
      both += Subject(a, x, y) && Subject(b, x, y);
      either += Subject(a, x, y) || Subject(b, x, y);
    }
  return either ? double(both) / double(either) : 0.0;
}

void SavePng(const TestImage& mask, const std::string& name) {
  const char* dir = std::getenv("QV_TEST_PNG_DIR");
  if (!dir) return;
  photo::GrayImage out{mask.image.width, mask.image.height, {}};
  for (int32_t y = 0; y < mask.image.height; ++y)
    for (int32_t x = 0; x < mask.image.width; ++x) out.pixels.push_back(mask.planes[0].at(x, y));
  photo::SaveGray(out, std::string(dir) + "/" + name + ".png");
}

// The photograph with the mask's boundary drawn in red, for looking at.
void SaveOverlay(const ImageDescriptor& bgr, const TestImage& mask, const std::string& name) {
  const char* dir = std::getenv("QV_TEST_PNG_DIR");
  if (!dir) return;
  const int32_t w = mask.image.width, h = mask.image.height;
  photo::RgbImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = bgr.plane[0] + size_t(y) * bgr.pitch[0] + 3 * x;
      uint8_t* o = &out.rgb[(size_t(y) * w + x) * 3];
      const bool edge =
          Subject(mask, x, y) && x > 0 && y > 0 && x + 1 < w && y + 1 < h &&
          !(Subject(mask, x - 1, y) && Subject(mask, x + 1, y) && Subject(mask, x, y - 1) && Subject(mask, x, y + 1));
      o[0] = edge ? 255 : p[2];
      o[1] = edge ? 0 : p[1];
      o[2] = edge ? 0 : p[0];
    }
  photo::SaveRgbPng(out, std::string(dir) + "/" + name + ".png");
}

struct ModeFigures {
  double overlap;    // with the unrefined subject
  double boundary;   // mean distance of the refined boundary to the edges
  double unrefined;  // the same of the unrefined boundary
};

class StillModesOnThePhotograph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const RefocusConfig config = StillConfig(5, GetSegNetSetup288());
    ASSERT_EQ(RefocusInit(nullptr, &config, &ctx_), kRefocusOk);
  }
  static void TearDownTestSuite() { RefocusUninit(&ctx_); }

  // One frame through the engine in `mode`; a mask-blend frame for -1.
  ModeFigures Run(int32_t mode) {
    ScopedImage frame(512 * kScale, 512 * kScale, kPixelFormatNv21);
    ScopedImage dst(512 * kScale, 512 * kScale, kPixelFormatNv21);
    LoadEnlargedAstronaut(&frame);
    Faces faces(1, kFace);
    ScopedImage rendered(512 * kScale, 512 * kScale, kPixelFormatNv21);
    RefocusParam param = mode >= 0 ? RenderParam() : enginetest::BlendParam(rendered.get());
    param.qualityMode = mode;
    EXPECT_EQ(RefocusSetInput(ctx_, kCallStillFrame, frame.get(), &param, dst.get()), kRefocusOk);
    EXPECT_EQ(RefocusPrepareMask(ctx_, kCallStillFrame, faces.get(), &param, nullptr), kRefocusOk);
    EXPECT_EQ(ctx_->maskReady, 1);
    const int32_t w = ctx_->quarterBgr.width, h = ctx_->quarterBgr.height;
    // The network's mask as the render would read it without refinement.
    TestImage unrefined(kPixelFormatGray, w, h);
    EXPECT_EQ(ResizeImage(nullptr, nullptr, &ctx_->fitMask, &unrefined.image), kRefocusOk);
    EXPECT_EQ(RefocusRefineMask(ctx_, kCallStillFrame, faces.get(), &param, nullptr), kRefocusOk);
    TestImage refined(kPixelFormatGray, w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) refined.planes[0].at(x, y) = uint8_t(255 - PixelAt(ctx_->quarterMask, 0, x, y));
    const std::vector<float> distance = DistanceToEdges(EdgeMap(ctx_->quarterBgr), w, h);
    const std::string name = mode >= 0 ? "astronaut_mode" + std::to_string(mode) : "astronaut_blend";
    SavePng(refined, name);
    SaveOverlay(ctx_->quarterBgr, refined, name + "_boundary");
    if (mode == 0) {
      SavePng(unrefined, "astronaut_unrefined");
      SaveOverlay(ctx_->quarterBgr, unrefined, "astronaut_unrefined_boundary");
    }
    return {SubjectOverlap(refined, unrefined), BoundaryError(refined, distance), BoundaryError(unrefined, distance)};
  }

  static RefocusContext* ctx_;
};

RefocusContext* StillModesOnThePhotograph::ctx_ = nullptr;

// The boundary error is the mean distance, in quarter-frame pixels, from the
// mask's boundary to the photograph's nearest strong edge. Unrefined, the
// network's mask (288 pixels a side, enlarged to 512) misses the edges by
// about a pixel and a half. Modes 0, 2, 3 and 5 refine against the photograph
// and must bring that down by 15 % or more; mode 1 only resizes and keeps it;
// mode 4 upsamples from a quarter-size copy of the mask and spreads it into
// neighbours of similar colour (hair against the backdrop), so it is held to
// within a third of a pixel of the unrefined figure. Every mode keeps the
// person: its subject overlaps the unrefined subject by 95 % or more.
TEST_F(StillModesOnThePhotograph, EachModeKeepsThePersonAndFollowsTheEdges) {
  for (int32_t mode = 0; mode < kStillQualityModes; ++mode) {
    const ModeFigures f = Run(mode);
    EXPECT_GE(f.overlap, 0.95) << mode;
    switch (mode) {
      case 1:
        EXPECT_NEAR(f.boundary, f.unrefined, 0.05);
        break;
      case kSubjectPolarityMode:
        EXPECT_LE(f.boundary, f.unrefined + 0.34);
        break;
      default:
        EXPECT_LE(f.boundary, 0.85 * f.unrefined) << mode;
    }
    const std::string name = "mode" + std::to_string(mode);
    ::testing::Test::RecordProperty(name + "_overlap", std::to_string(f.overlap));
    ::testing::Test::RecordProperty(name + "_boundary_error", std::to_string(f.boundary));
    ::testing::Test::RecordProperty("unrefined_boundary_error", std::to_string(f.unrefined));
  }
}

// A mask-blend still frame after a render frame in mode 5 takes the solver
// path of the refinement stage (solver, domain transform, box mean, median,
// contrast curve), held to the refining modes' figures.
TEST_F(StillModesOnThePhotograph, MaskBlendAfterTheSolverModeTakesTheSolverPath) {
  Run(5);
  ASSERT_EQ(ctx_->useSolver, 1u);
  const ModeFigures f = Run(-1);
  EXPECT_GE(f.overlap, 0.95);
  EXPECT_LE(f.boundary, 0.85 * f.unrefined);
  ::testing::Test::RecordProperty("blend_overlap", std::to_string(f.overlap));
  ::testing::Test::RecordProperty("blend_boundary_error", std::to_string(f.boundary));
}

}  // namespace
