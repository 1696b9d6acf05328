// The engine on a real photograph with the built-in networks on the OpenCL
// device: a still frame segmented on the caller's thread by network B, and
// preview frames segmented on the worker by network A. Each mask must cover
// the person as the segmentation tool's own mask of the photograph does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "segnet/seg_models.h"
#include "support/photo.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"

namespace {

using enginetest::Faces;
using enginetest::PreviewConfig;
using enginetest::RenderParam;
using enginetest::StillConfig;

// The astronaut photograph as an NV21 frame.
void LoadAstronautNv21(ScopedImage* frame) {
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  ASSERT_EQ((*frame)->width, photo.width);
  const std::vector<uint8_t> bgr = testsupport::ToBgr(photo);
  ConvertBgrToNv21(bgr.data(), photo.width, photo.height, 3 * photo.width, (*frame)->plane[0], (*frame)->pitch[0],
                   (*frame)->plane[1], (*frame)->pitch[1]);
}

// The segmentation tool's own mask of the photograph with model `modelId`:
// the photograph area-resized to the network's side, run through the front
// end as it is.
void ToolMask(int32_t modelId, SegSetupFn setup, ScopedImage* out) {
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  SegHandle* handle = nullptr;
  ASSERT_EQ(SegHandleCreate(nullptr, modelId, setup, &handle), kSegOk);
  const int32_t side = handle->width;
  const std::vector<uint8_t> bgr = testsupport::ToBgr(testsupport::ResizeArea(photo, side, side));
  ASSERT_EQ(CreateImage(nullptr, side, side, kPixelFormatGray, out->get()), kRefocusOk);
  ASSERT_EQ((*out)->pitch[0], side);
  EXPECT_EQ(SegHandleRun(handle, bgr.data(), 0, (*out)->plane[0]), kSegOk);
  SegHandleDestroy(&handle);
}

// How much of the reference's subject (128 and above) the mask covers, and
// how much of the mask's subject lies on the reference's.
struct Agreement {
  double recall;
  double precision;
};

Agreement SubjectAgreement(const ImageDescriptor& mask, const ImageDescriptor& reference) {
  int64_t both = 0, inMask = 0, inReference = 0;
  for (int32_t y = 0; y < reference.height; ++y)
    for (int32_t x = 0; x < reference.width; ++x) {
      const bool m = PixelAt(mask, 0, x, y) >= 128;
      const bool r = PixelAt(reference, 0, x, y) >= 128;
      both += m && r;
      inMask += m;
      inReference += r;
    }
  return {inReference ? static_cast<double>(both) / inReference : 0.0,
          inMask ? static_cast<double>(both) / inMask : 0.0};
}

void ExpectCoversThePerson(const RefocusContext& ctx, int32_t modelId, SegSetupFn setup, double minimumRecall) {
  ScopedImage reference(1, 1, kPixelFormatGray);
  ToolMask(modelId, setup, &reference);
  // A square photograph fits the network's side exactly.
  ASSERT_EQ(ctx.fitMask.width, reference->width);
  ASSERT_EQ(ctx.fitMask.height, reference->height);
  const Agreement agreement = SubjectAgreement(ctx.fitMask, *reference);
  EXPECT_GE(agreement.recall, minimumRecall);
  EXPECT_GE(agreement.precision, 0.95);
  EXPECT_GT(ctx.subjectFraction, 0.3f);
  ::testing::Test::RecordProperty("recall", std::to_string(agreement.recall));
  ::testing::Test::RecordProperty("precision", std::to_string(agreement.precision));
}

constexpr FaceRect kAstronautFace = {170, 60, 270, 190};

TEST(EngineOnThePhotograph, StillFrameIsSegmentedByNetworkB) {
  const RefocusConfig config = StillConfig(5, GetSegNetSetup288());
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(nullptr, &config, &ctx), kRefocusOk);
  ScopedImage frame(512, 512, kPixelFormatNv21);
  ScopedImage dst(512, 512, kPixelFormatNv21);
  LoadAstronautNv21(&frame);
  Faces faces(1, kAstronautFace);
  const RefocusParam param = RenderParam();
  ASSERT_EQ(RefocusSetInput(ctx, kCallStillFrame, frame.get(), &param, dst.get()), kRefocusOk);
  ASSERT_EQ(RefocusPrepareMask(ctx, kCallStillFrame, faces.get(), &param, nullptr), kRefocusOk);
  EXPECT_EQ(ctx->maskReady, 1);
  EXPECT_EQ(ctx->fitMask.width, 288);
  ExpectCoversThePerson(*ctx, 5, GetSegNetSetup288(), 0.95);
  RefocusUninit(&ctx);
}

TEST(EngineOnThePhotograph, PreviewFramesAreSegmentedByNetworkAOnTheWorker) {
  const RefocusConfig config = PreviewConfig(3, GetSegNetSetupMaskGuided());
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(nullptr, &config, &ctx), kRefocusOk);
  ScopedImage frame(512, 512, kPixelFormatNv21);
  ScopedImage dst(512, 512, kPixelFormatNv21);
  LoadAstronautNv21(&frame);
  Faces faces(1, kAstronautFace);
  const RefocusParam param = RenderParam();
  // The worker runs after six frames; the frames never wait for it.
  int frames = 0;
  for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !ctx->maskReady && std::chrono::steady_clock::now() < limit; ++frames) {
    ASSERT_EQ(RefocusSetInput(ctx, kCallPreviewFrame, frame.get(), &param, dst.get()), kRefocusOk);
    ASSERT_EQ(RefocusPrepareMask(ctx, kCallPreviewFrame, faces.get(), &param, nullptr), kRefocusOk);
    if (frames >= 6) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ctx->maskReady, 1);
  EXPECT_GT(frames, 6);
  EXPECT_EQ(ctx->fitMask.width, 112);
  // The preview network is the least sure of the lower body, more so on the
  // engine's smoothed input than on the tool's: most of the person, little else.
  ExpectCoversThePerson(*ctx, 3, GetSegNetSetupMaskGuided(), 0.7);
  RefocusUninit(&ctx);
}

}  // namespace
