// RefocusRefineMask on masks the scripted network paints: which chain runs
// for which frame, what it leaves in the context's masks and in the caller's
// mask, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "refine/mask/joint_bilateral_upsample.h"
#include "refine/stage/mask_contrast_lut.h"
#include "refine/stage/refine_mask_stage.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_tone.h"
#include "refocus/mask_tone_tables.h"
#include "refocus/prior/ramp_prior.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/still_mask_chains.h"
#include "tests/refocus/scripted_engine.h"
#include "tests/support/block_manager.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_image.h"

namespace {

using enginetest::BlendParam;
using enginetest::Faces;
using enginetest::RenderParam;

constexpr uint32_t kNoWait = 0x18000;
constexpr uint32_t kExternalMask = kNoWait | kConfigExternalMask;
constexpr FaceRect kFace = {100, 40, 150, 90};

// A frame with a bright disc (where the default painter's square lies) on a
// darker ground, so that the guides have an edge near the mask's.
void PaintFrame(ImageDescriptor* frame) {
  enginetest::FillFlat(frame, 60);
  for (int32_t y = 0; y < frame->height; ++y)
    for (int32_t x = 0; x < frame->width; ++x) {
      const int32_t dx = x - frame->width / 2, dy = y - frame->height / 2;
      // Squares avoid a root: at height 192 the condition is 4 * r * r < 18432, a radius of just
      // under 68 pixels. Only luma is raised, the chroma stays as FillFlat left it.
      if (4 * (dx * dx + dy * dy) < frame->height * frame->height / 2) PixelAt(*frame, 0, x, y) = 200;
    }
}

// A gray copy of a mask that outlives the context's changes.
testsupport::TestImage Snapshot(const ImageDescriptor& source) {
  testsupport::TestImage copy(kPixelFormatGray, source.width, source.height);
  EXPECT_EQ(CopyImage(&source, &copy.image), kRefocusOk);
  return copy;
}

bool SameMask(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.width != b.width || a.height != b.height) return false;
  // The rows are compared over the width alone: the two images may differ in pitch, and the bytes
  // between the rows are not part of the mask.
  for (int32_t y = 0; y < a.height; ++y)
    if (std::memcmp(a.plane[0] + size_t(y) * a.pitch[0], b.plane[0] + size_t(y) * b.pitch[0], size_t(a.width))) {
      return false;
    }
  return true;
}

testsupport::TestImage Resized(const ImageDescriptor& source, int32_t w, int32_t h) {
  testsupport::TestImage out(kPixelFormatGray, w, h);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &source, &out.image), kRefocusOk);
  return out;
}

// Drives the stages in the order the engine needs: Prepare sets the input and the mask of a frame,
// then Refine changes the masks in ctx_. Refinement may work in place, so tests take snapshots
// between the two calls, build the expected masks from them with the engine's filters and compare
// bytes.
class MaskRefinementTest : public enginetest::ScriptedEngineTest {
 protected:
  static constexpr int32_t kWidth = 256, kHeight = 192;

  // Input and mask preparation of one frame of `kind` with one face.
  int Prepare(uint32_t kind, const RefocusParam& param = RenderParam()) {
    PaintFrame(frame_.get());
    return Frame(kind, frame_.get(), faces_.get(), param);
  }
  int Refine(uint32_t flags, const RefocusParam& param, ImageDescriptor* maskOut = nullptr) {
    return RefocusRefineMask(ctx_, flags, faces_.get(), &param, maskOut);
  }
  // The parameters with a given mask (a soft disc where the frame's is) in
  // place of the network's.
  RefocusParam Given(RefocusParam param) {
    param.givenMask = &given_;
    return param;
  }
  static RefocusParam Mode(int32_t mode) {
    RefocusParam param = RenderParam();
    param.qualityMode = mode;
    return param;
  }

  static testsupport::TestImage SoftDisc() {
    testsupport::TestImage mask(kPixelFormatGray, 64, 48);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 24) - 12.0;
        // The edge is a ramp four pixels wide around a circle of radius 12: d = -2 gives 255, d =
        // 0 gives 127.5, rounded to 128, and d = 2 gives 0. The clamp keeps pixels further in or
        // out within the range of a byte.
        mask.planes[0].at(x, y) = uint8_t(std::lround(255.0 * std::clamp(0.5 - d / 4.0, 0.0, 1.0)));
      }
    return mask;
  }

  ScopedImage frame_{kWidth, kHeight, kPixelFormatNv21};
  Faces faces_{1, kFace};
  testsupport::TestImage givenDisc_ = SoftDisc();
  const float givenFraction_ = 0.2f;
  const int32_t givenRect_[4] = {10, 5, 60, 40};
  const RefocusGivenMask given_{&givenDisc_.image, &givenFraction_, givenRect_};
};

TEST_F(MaskRefinementTest, RefusesBadCallsBeforeReadingAnything) {
  StartEngine(kNoWait);
  const RefocusParam param = Mode(3);
  EXPECT_EQ(RefocusRefineMask(nullptr, kCallStillFrame, faces_.get(), &param, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefocusRefineMask(ctx_, kCallStillFrame, nullptr, &param, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefocusRefineMask(ctx_, kCallStillFrame, faces_.get(), nullptr, nullptr), kRefocusBadArgument);
  EXPECT_EQ(Refine(kCallStillFrame | kCallPreviewFrame, param), kRefocusBadArgument);
  // Before any mask: nothing to refine.
  EXPECT_EQ(Refine(kCallStillFrame, param), kRefocusOk);
  EXPECT_EQ(ctx_->quarterMask.plane[0], nullptr);

  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  const testsupport::TestImage fit = Snapshot(ctx_->fitMask), net = Snapshot(ctx_->netMask);
  RefocusParam other = param;
  other.refocusType = 3;
  EXPECT_EQ(Refine(kCallStillFrame, other), kRefocusBadArgument);
  // A still mode without a chain is refused; the masks stay as they are.
  for (int32_t mode : {-1, 6, 7, 100}) {
    // Mode 6 has no still chain although a preview frame accepts it as pass-through.
    EXPECT_EQ(Refine(kCallStillFrame, Mode(mode)), kRefocusBadArgument) << mode;
    EXPECT_EQ(ctx_->quarterMask.plane[0], nullptr);
  }
  // Mode 1 inverts the fitted mask in place, so a refusal that came after such a step would be
  // seen here.
  EXPECT_TRUE(SameMask(ctx_->fitMask, fit.image));
  EXPECT_TRUE(SameMask(ctx_->netMask, net.image));
}

TEST_F(MaskRefinementTest, FramesWithoutAReadyMaskAreLeftAlone) {
  StartEngine(kNoWait);
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  ASSERT_EQ(Refine(kCallStillFrame, Mode(1)), kRefocusOk);
  const testsupport::TestImage quarter = Snapshot(ctx_->quarterMask), fit = Snapshot(ctx_->fitMask);
  // A frame without faces gets no mask.
  Faces none(0);
  ASSERT_EQ(Frame(kCallStillFrame, frame_.get(), none.get(), RenderParam()), kRefocusOk);
  ASSERT_EQ(ctx_->maskReady, 0);
  const RefocusParam plain = Mode(1);
  EXPECT_EQ(RefocusRefineMask(ctx_, kCallStillFrame, none.get(), &plain, nullptr), kRefocusOk);
  // A frame of near-zero strength is copied through.
  ASSERT_EQ(Frame(kCallStillFrame, frame_.get(), faces_.get(), RenderParam(0.0f)), kRefocusOk);
  ASSERT_EQ(ctx_->bypassed, 1);
  EXPECT_EQ(Refine(kCallStillFrame, Mode(1)), kRefocusOk);
  // The first frame's masks are still in the context. A second refinement would show in the fitted
  // mask, which mode 1 would invert back to its earlier polarity.
  EXPECT_TRUE(SameMask(ctx_->quarterMask, quarter.image));
  EXPECT_TRUE(SameMask(ctx_->fitMask, fit.image));
}

TEST_F(MaskRefinementTest, StillModeOneInvertsAndResizesTheFittedMask) {
  StartEngine(kNoWait);
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  // Taken before Refine, which overwrites the fitted mask in this mode. The inversion comes before
  // the resize; in the other order rounding could make the bytes differ.
  testsupport::TestImage inverted = Snapshot(ctx_->fitMask);
  InvertPlane(&inverted.image);
  ASSERT_EQ(Refine(kCallStillFrame, Mode(1)), kRefocusOk);
  EXPECT_EQ(ctx_->quarterMask.width, ctx_->quarterBgr.width);
  EXPECT_EQ(ctx_->quarterMask.height, ctx_->quarterBgr.height);
  EXPECT_TRUE(SameMask(ctx_->fitMask, inverted.image));
  EXPECT_TRUE(
      SameMask(ctx_->quarterMask, Resized(inverted.image, ctx_->quarterBgr.width, ctx_->quarterBgr.height).image));
}

TEST_F(MaskRefinementTest, StillModeFourEndsAsTheInverseOfTheUpsampledMask) {
  StartEngine(kNoWait);
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  ScopedImage expected(1, 1, kPixelFormatGray);
  ASSERT_EQ(
      UpsampleMaskJointBilateral(nullptr, nullptr, &ctx_->fitMask, &ctx_->quarterFrame, 1, 1, expected.get(), 3.0f),
      kRefocusOk);
  ASSERT_EQ(ApplyLut(expected.get(), MaskContrastLut), kRefocusOk);
  InvertPlane(expected.get());
  ASSERT_EQ(Refine(kCallStillFrame, Mode(4)), kRefocusOk);
  EXPECT_TRUE(SameMask(ctx_->quarterMask, *expected));
}

// Every still mode hands out the subject as 255 and keeps the background as
// 255 in the render's mask.
TEST_F(MaskRefinementTest, StillMaskOutHasTheSubjectPolarity) {
  StartEngine(kNoWait);
  for (int32_t mode = 0; mode < kStillQualityModes; ++mode) {
    // Prepared anew for each mode, because the previous refinement has changed the masks: a fitted
    // mask that mode 1 inverted would give the next mode the wrong polarity.
    ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
    ScopedImage maskOut(kWidth, kHeight, kPixelFormatGray);
    uint8_t* plane = maskOut->plane[0];
    ASSERT_EQ(Refine(kCallStillFrame, Mode(mode), maskOut.get()), kRefocusOk) << mode;
    EXPECT_EQ(maskOut->plane[0], plane);
    // The centre lies inside the default painter's square and (3, 3) outside it. The quarter mask
    // must show the opposite values at the matching places.
    EXPECT_EQ(PixelAt(*maskOut, 0, kWidth / 2, kHeight / 2), 255) << mode;
    EXPECT_EQ(PixelAt(*maskOut, 0, 3, 3), 0) << mode;
    const ImageDescriptor& q = ctx_->quarterMask;
    EXPECT_EQ(PixelAt(q, 0, q.width / 2, q.height / 2), 0) << mode;
    EXPECT_EQ(PixelAt(q, 0, 1, 1), 255) << mode;
  }
}

TEST_F(MaskRefinementTest, MaskOutOfAnotherSizeIsRefusedAndKeepsItsPlane) {
  // A manager of 64 MiB for this test's engine counts the bytes in use, so that the test can tell
  // the engine's blocks from the caller's planes and see that all are returned.
  testsupport::BlockManager engineMemory{64 << 20};
  RefocusConfig config = enginetest::StillConfig(enginetest::kStillModel, scripted::NoSetup, kNoWait);
  ASSERT_EQ(RefocusInit(engineMemory.get(), &config, &ctx_), kRefocusOk);
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  // The caller's own plane, not a block of the engine's manager.
  std::vector<uint8_t> callerPlane(100 * 80, 0xEE);
  ImageDescriptor caller = DescribePlane(kPixelFormatGray, 100, 80, callerPlane.data(), 100);
  // The frame is 256 x 192, so 100 x 80 is refused. The pointer and the 0xEE pattern show that the
  // plane was neither replaced nor written, and the absent quarter mask that the refusal came
  // before the chain.
  EXPECT_EQ(Refine(kCallStillFrame, Mode(5), &caller), kRefocusBadArgument);
  EXPECT_EQ(caller.plane[0], callerPlane.data());
  EXPECT_EQ(callerPlane, std::vector<uint8_t>(100 * 80, 0xEE));
  EXPECT_EQ(ctx_->quarterMask.plane[0], nullptr);
  // A plane of the frame's size in another format is refused too.
  std::vector<uint8_t> wide(kWidth * kHeight * 3);
  ImageDescriptor bgr = DescribePlane(kPixelFormatBgr, kWidth, kHeight, wide.data(), kWidth * 3);
  EXPECT_EQ(Refine(kCallStillFrame, Mode(5), &bgr), kRefocusBadArgument);

  // An empty descriptor gets a block of the engine's manager.
  ImageDescriptor empty{};
  const size_t before = engineMemory.inUse();
  ASSERT_EQ(Refine(kCallStillFrame, Mode(5), &empty), kRefocusOk);
  EXPECT_EQ(empty.width, kWidth);
  EXPECT_EQ(empty.height, kHeight);
  EXPECT_EQ(empty.format, uint32_t(kPixelFormatGray));
  EXPECT_GT(engineMemory.inUse(), before);
  EXPECT_EQ(PixelAt(empty, 0, kWidth / 2, kHeight / 2), 255);
  // The block now belongs to the caller and has to go back through the same manager, or the final
  // count would not be 0.
  ReleaseImage(engineMemory.get(), &empty);
  // A caller plane of the frame's size is written where it lies.
  std::vector<uint8_t> fits(size_t(kWidth + 4) * kHeight, 0xEE);
  ImageDescriptor own = DescribePlane(kPixelFormatGray, kWidth, kHeight, fits.data(), kWidth + 4);
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  ASSERT_EQ(Refine(kCallStillFrame, Mode(1), &own), kRefocusOk);
  EXPECT_EQ(own.plane[0], fits.data());
  EXPECT_EQ(PixelAt(own, 0, kWidth / 2, kHeight / 2), 255);
  EXPECT_EQ(fits[kWidth + 1], 0xEE);
  RefocusUninit(&ctx_);
  EXPECT_EQ(engineMemory.inUse(), 0u);
}

TEST_F(MaskRefinementTest, SolverSwitchesFollowTheStillMode) {
  StartEngine(kNoWait);
  for (int32_t mode = 0; mode < kStillQualityModes; ++mode) {
    ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
    ASSERT_EQ(Refine(kCallStillFrame, Mode(mode)), kRefocusOk);
    // Modes 3 and 5 turn on the solver and the median with its curve together, the others leave
    // both off. The switches stay in the context after the call, where a later mask-blend frame
    // reads them.
    const uint32_t expected = (mode == 3 || mode == 5) ? 1 : 0;
    EXPECT_EQ(ctx_->useSolver, expected) << mode;
    EXPECT_EQ(ctx_->medianAndLut, expected) << mode;
    EXPECT_EQ(ctx_->maskPassThrough, 0u);
  }
}

TEST_F(MaskRefinementTest, PreviewPassThroughOnlyResizes) {
  StartEngine(kNoWait);
  const RefocusParam param = Given(Mode(6));
  ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
  const testsupport::TestImage fit = Snapshot(ctx_->fitMask);
  ASSERT_EQ(Refine(kCallPreviewFrame, param), kRefocusOk);
  EXPECT_EQ(ctx_->maskPassThrough, 1u);
  // Both sizes come straight from the fitted mask, 64 x 48 and 128 x 96, and each is inverted
  // after its resize. The half mask is not enlarged from the quarter mask here, as it is when the
  // preview is smoothed.
  testsupport::TestImage quarter = Resized(fit.image, kWidth / 4, kHeight / 4);
  testsupport::TestImage half = Resized(fit.image, kWidth / 2, kHeight / 2);
  InvertPlane(&quarter.image);
  InvertPlane(&half.image);
  EXPECT_TRUE(SameMask(ctx_->quarterMask, quarter.image));
  EXPECT_TRUE(SameMask(ctx_->halfMask, half.image));
  EXPECT_TRUE(SameMask(ctx_->fitMask, fit.image));
}

// The box filter and the contrast curve run at the smaller of the fitted and
// the quarter size: on the fitted mask itself when it is not larger.
TEST_F(MaskRefinementTest, PreviewSmoothsAtTheSmallerSize) {
  for (int32_t side : {32, 100}) {
    // The side is scripted before the engine starts, and each side gets an engine of its own. The
    // quarter frame is 64 x 48: side 32 gives a fitted mask no larger than that, side 100 a larger
    // one.
    scripted::Script().SetSide(enginetest::kPreviewModel, side);
    StartEngine(kNoWait);
    const RefocusParam param = Given(Mode(3));
    ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
    const testsupport::TestImage fit = Snapshot(ctx_->fitMask);
    ASSERT_EQ(Refine(kCallPreviewFrame, param), kRefocusOk);
    testsupport::TestImage quarter(kPixelFormatGray, kWidth / 4, kHeight / 4);
    if (side == 32) {
      ASSERT_LE(std::min(fit.image.width, fit.image.height), kHeight / 4);
      testsupport::TestImage smoothed = fit;
      // Filter and curve come before the resize in this branch, and the fitted mask keeps their
      // result. In the other branch they follow the resize and the fitted mask stays as it was.
      ASSERT_EQ(BoxFilterImage(nullptr, nullptr, &smoothed.image, &smoothed.image, 1), kRefocusOk);
      ApplyLut(&smoothed.image, MaskContrastLut);
      EXPECT_TRUE(SameMask(ctx_->fitMask, smoothed.image));
      quarter = Resized(smoothed.image, kWidth / 4, kHeight / 4);
    } else {
      EXPECT_TRUE(SameMask(ctx_->fitMask, fit.image));
      quarter = Resized(fit.image, kWidth / 4, kHeight / 4);
      ASSERT_EQ(BoxFilterImage(nullptr, nullptr, &quarter.image, &quarter.image, 1), kRefocusOk);
      ApplyLut(&quarter.image, MaskContrastLut);
    }
    testsupport::TestImage half = Resized(quarter.image, kWidth / 2, kHeight / 2);
    InvertPlane(&quarter.image);
    InvertPlane(&half.image);
    EXPECT_TRUE(SameMask(ctx_->quarterMask, quarter.image)) << side;
    EXPECT_TRUE(SameMask(ctx_->halfMask, half.image)) << side;
    RefocusUninit(&ctx_);
  }
}

TEST_F(MaskRefinementTest, AsynchronousPreviewOnlyMakesTheHalfMask) {
  for (uint32_t flags : {kNoWait | kConfigAsyncPreview, kNoWait | kConfigAsyncPreview | kConfigDirectOutput}) {
    StartEngine(flags);
    const RefocusParam param = Given(Mode(3));
    ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
    const testsupport::TestImage fit = Snapshot(ctx_->fitMask);
    ScopedImage maskOut(kWidth, kHeight, kPixelFormatGray);
    ASSERT_EQ(Refine(kCallPreviewFrame, param, maskOut.get()), kRefocusOk);
    EXPECT_EQ(ctx_->quarterMask.plane[0], nullptr);
    // Direct output makes the half mask at the full size of the frame: shift 0 gives 256 x 192,
    // shift 1 gives 128 x 96.
    const int32_t shift = (flags & kConfigDirectOutput) ? 0 : 1;
    testsupport::TestImage half = Resized(fit.image, kWidth >> shift, kHeight >> shift);
    // The caller's mask is taken from the half mask before its inversion, so it has the subject
    // bright.
    EXPECT_TRUE(SameMask(*maskOut, Resized(half.image, kWidth, kHeight).image));
    InvertPlane(&half.image);
    EXPECT_TRUE(SameMask(ctx_->halfMask, half.image)) << std::hex << flags;
    EXPECT_TRUE(SameMask(ctx_->fitMask, fit.image));
    RefocusUninit(&ctx_);
  }
}

// The face ramp prior: only with the call flag, faces, the external-mask
// configuration and outside asynchronous preview; one prior per kind of frame.
TEST_F(MaskRefinementTest, FaceRampPriorOfEachKindOfFrame) {
  struct Case {
    uint32_t config;
    uint32_t flags;
    int32_t faces;
    bool built;
  };
  // The first case meets every condition, and each of the others breaks one: no external-mask
  // mode, no call flag, no face, asynchronous preview. The faceless case also sets
  // kConfigMaskWithoutFaces, or there would be no mask to refine.
  const Case cases[] = {{kExternalMask, kCallFaceRampPrior, 1, true},
                        {kNoWait, kCallFaceRampPrior, 1, false},
                        {kExternalMask, 0, 1, false},
                        {kExternalMask | kConfigMaskWithoutFaces, kCallFaceRampPrior, 0, false},
                        {kExternalMask | kConfigAsyncPreview, kCallFaceRampPrior, 1, false}};
  for (const Case& c : cases) {
    StartEngine(c.config);
    Faces faces(c.faces, kFace);
    // Prepare and Refine read the fixture's faces_, so the count is changed there and put back to
    // 1 at the end of the case.
    faces_.list.nFaceNum = c.faces;
    const RefocusParam param = Given(Mode(1));
    ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
    ASSERT_EQ(ctx_->maskReady, 1);
    ASSERT_EQ(Refine(kCallPreviewFrame | c.flags, param), kRefocusOk);
    EXPECT_EQ(ctx_->previewRampPrior != nullptr, c.built) << std::hex << c.config << " " << c.flags << " " << c.faces;
    EXPECT_EQ(ctx_->rampPrior, ctx_->previewRampPrior);
    if (c.built) {
      // The address is kept to show that the still frame gets a second prior beside this one, and
      // that returning to preview selects this same object again.
      RampPrior* preview = ctx_->previewRampPrior;
      ASSERT_EQ(Prepare(kCallStillFrame, param), kRefocusOk);
      ASSERT_EQ(Refine(kCallStillFrame | c.flags, param), kRefocusOk);
      ASSERT_NE(ctx_->stillRampPrior, nullptr);
      EXPECT_NE(ctx_->stillRampPrior, preview);
      EXPECT_EQ(ctx_->rampPrior, ctx_->stillRampPrior);
      // Back to a preview frame: its own prior again.
      ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
      ASSERT_EQ(Refine(kCallPreviewFrame | c.flags, param), kRefocusOk);
      EXPECT_EQ(ctx_->rampPrior, preview);
      EXPECT_EQ(ctx_->previewRampPrior, preview);
    }
    faces_.list.nFaceNum = 1;
    RefocusUninit(&ctx_);
  }
}

// Mask blend in a new context: the guided path of the refinement stage (no
// median), then a box mean, inverted.
TEST_F(MaskRefinementTest, MaskBlendStillFrameRunsTheGuidedStage) {
  StartEngine(kNoWait);
  ScopedImage rendered(kWidth, kHeight, kPixelFormatNv21);
  RefocusParam param = BlendParam(rendered.get());
  ASSERT_EQ(Prepare(kCallStillFrame, param), kRefocusOk);
  ASSERT_EQ(ctx_->maskReady, 1);
  testsupport::TestImage expected = Resized(ctx_->fitMask, ctx_->quarterBgr.width, ctx_->quarterBgr.height);
  // Only the fraction is set and the rest keeps its initial values, which matches a new context
  // where no still render mode has turned the solver on.
  RefineOptions opt{};
  opt.subjectFraction = ctx_->subjectFraction;
  ASSERT_EQ(RefineMaskStage(nullptr, nullptr, &expected.image, &ctx_->quarterBgr, &opt, &expected.image), kRefocusOk);
  ASSERT_EQ(BoxFilterImage(nullptr, nullptr, &expected.image, &expected.image, 1), kRefocusOk);
  InvertPlane(&expected.image);
  ScopedImage maskOut(kWidth, kHeight, kPixelFormatGray);
  ASSERT_EQ(Refine(kCallStillFrame, param, maskOut.get()), kRefocusOk);
  EXPECT_TRUE(SameMask(ctx_->quarterMask, expected.image));
  EXPECT_GE(PixelAt(*maskOut, 0, kWidth / 2, kHeight / 2), 240);
  EXPECT_LE(PixelAt(*maskOut, 0, 2, 2), 15);
  // After a still render frame in mode 5 the blend takes the solver path.
  ASSERT_EQ(Prepare(kCallStillFrame), kRefocusOk);
  // Mode 5 leaves useSolver set in the context. The blend frame after it has the same picture and
  // parameters as the first one, so a different mask can only come from that kept state.
  ASSERT_EQ(Refine(kCallStillFrame, Mode(5)), kRefocusOk);
  ASSERT_EQ(Prepare(kCallStillFrame, param), kRefocusOk);
  ASSERT_EQ(Refine(kCallStillFrame, param), kRefocusOk);
  EXPECT_FALSE(SameMask(ctx_->quarterMask, expected.image));
}

TEST_F(MaskRefinementTest, MaskBlendPreviewSmoothsTheFittedFrameAndMask) {
  StartEngine(kNoWait);
  ScopedImage rendered(kWidth, kHeight, kPixelFormatNv21);
  RefocusParam param = Given(BlendParam(rendered.get()));
  ASSERT_EQ(Prepare(kCallPreviewFrame, param), kRefocusOk);
  // Snapshot makes gray images, so the colour frame needs a copy of its own. It is taken before
  // Refine, which smooths the fitted frame in place along with the mask.
  const testsupport::TestImage fitBgr = [&] {
    testsupport::TestImage copy(kPixelFormatBgr, ctx_->fitBgr.width, ctx_->fitBgr.height);
    EXPECT_EQ(CopyImage(&ctx_->fitBgr, &copy.image), kRefocusOk);
    return copy;
  }();
  const testsupport::TestImage fit = Snapshot(ctx_->fitMask);
  ASSERT_EQ(Refine(kCallPreviewFrame, param), kRefocusOk);
  EXPECT_FALSE(SameImageBytes(ctx_->fitBgr, fitBgr.image));
  EXPECT_FALSE(SameMask(ctx_->fitMask, fit.image));
  EXPECT_EQ(ctx_->quarterMask.width, ctx_->quarterBgr.width);
  const ImageDescriptor& q = ctx_->quarterMask;
  EXPECT_LT(PixelAt(q, 0, q.width / 2, q.height / 2), 64);
  EXPECT_EQ(PixelAt(q, 0, 1, 1), 255);
}

TEST(StillMaskChains, SolverBinWidths) {
  struct Case {
    int32_t w, h;
    float fraction;
    int32_t bin;
  };
  // Turning the frame on its side changes nothing: 360 x 480 and 480 x 360 both give 8. At 1000 x
  // 750 the fractions 0.36, 0.49, 0.64 and 1.0 give the even widths 10, 12, 14 and 16. Fractions
  // of 0 and below fall back to 6, the smallest width here.
  for (const Case& c :
       {Case{360, 480, 0.25f, 6}, Case{360, 480, 1.0f, 8}, Case{480, 360, 1.0f, 8}, Case{1000, 750, 1.0f, 16},
        Case{1000, 750, 0.36f, 10}, Case{640, 480, 0.5f, 8}, Case{1000, 750, 0.0f, 6}, Case{1000, 750, -0.5f, 6},
        Case{1000, 750, 0.49f, 12}, Case{1000, 750, 0.64f, 14}}) {
    EXPECT_EQ(StillSolverBinWidth(c.w, c.h, c.fraction), c.bin) << c.w << "x" << c.h << " " << c.fraction;
  }
}

TEST(StillMaskChains, MedianSizes) {
  struct Case {
    int32_t w, h;
    float fraction;
    int32_t size;
  };
  // The sizes are odd, so that the window has a centre pixel, and lie between 7 and 255. At full
  // fraction a short side of 750 gives 15, or 2 %; the same share of 100000 would be 2000, which
  // is cut to 255. A fraction of 0 gives 7.
  for (const Case& c :
       {Case{360, 480, 0.25f, 7}, Case{1000, 750, 1.0f, 15}, Case{1000, 750, 0.25f, 9}, Case{4000, 3000, 1.0f, 61},
        Case{4000, 3000, 0.5f, 43}, Case{640, 480, 0.0f, 7}, Case{100000, 100000, 1.0f, 255}}) {
    EXPECT_EQ(StillMedianSize(c.w, c.h, c.fraction), c.size) << c.w << "x" << c.h << " " << c.fraction;
  }
}

TEST(MaskToneTables, KeepTheirEndsAndRise) {
  // A falling step would swap the order of two mask values and could put a dark line into a soft
  // edge, so each entry must be at least the one before.
  for (const uint8_t* table : {MaskFinishLut, MaskStretchLut}) {
    for (int x = 1; x < 256; ++x) ASSERT_GE(table[x], table[x - 1]) << x;
  }
  // Neighbouring entries pin where the table leaves 0 and where it reaches 255. As the table never
  // falls, everything up to 13 is 0 and everything from 232 up is 255.
  EXPECT_EQ(MaskFinishLut[13], 0);
  EXPECT_EQ(MaskFinishLut[14], 1);
  EXPECT_EQ(MaskFinishLut[128], 148);
  EXPECT_EQ(MaskFinishLut[231], 254);
  EXPECT_EQ(MaskFinishLut[232], 255);
  // The same for the second table: 0 up to 7 and 255 from 253 on, so it cuts less off both ends.
  EXPECT_EQ(MaskStretchLut[7], 0);
  EXPECT_EQ(MaskStretchLut[8], 1);
  EXPECT_EQ(MaskStretchLut[128], 125);
  EXPECT_EQ(MaskStretchLut[252], 254);
  EXPECT_EQ(MaskStretchLut[253], 255);
}

}  // namespace
