// RefocusPrepareMask and RefocusGetMask on still frames, the network side
// scripted: the face gate, the subject fraction, the given mask and the
// results the stage hands back.
#include <gtest/gtest.h>

#include <cstring>

#include "refocus/image/image_create.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "tests/refocus/scripted_engine.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_image.h"

namespace {

using enginetest::Faces;
using enginetest::FillFlat;
using enginetest::RenderParam;
using enginetest::ScriptedEngineTest;
using scripted::RunRecord;
using scripted::Script;

constexpr uint32_t kStill = kCallStillFrame;
constexpr uint32_t kNoWait = kConfigNoWorkerWait;

// A 128 x 96 still frame fits the 100-side network at its own size.
class MaskPreparationTest : public ScriptedEngineTest {
 protected:
  void SetUp() override {
    ScriptedEngineTest::SetUp();
    FillFlat(frame_.get(), 90);
  }
  int Still(RefocusFaceInfo* faces, const RefocusParam& param = RenderParam(), ImageDescriptor* raw = nullptr) {
    return Frame(kStill, frame_.get(), faces, param, raw);
  }

  ScopedImage frame_{128, 96, kPixelFormatNv21};
};

TEST_F(MaskPreparationTest, StillFrameWithAFaceGetsTheNetworkMask) {
  StartEngine(kNoWait);
  Faces faces(1, {32, 24, 64, 48});
  ASSERT_EQ(Still(faces.get()), kRefocusOk);
  EXPECT_EQ(ctx_->maskReady, 1);
  EXPECT_EQ(ctx_->previewSizeLocked, 1);
  EXPECT_EQ(ctx_->stillFrame, kStill);
  EXPECT_EQ(ctx_->workWidth, 128);
  EXPECT_EQ(Script().runsFinished(), 1);
  // The centre square [25, 75) of the 100-side mask, at the fitted 128 x 96.
  EXPECT_FLOAT_EQ(ctx_->subjectFraction, 0.25f);
  // Columns 25 and 75 scale by 128 / 100 to 32 and 96, rows by 96 / 100 to 24 and 72. The right
  // and bottom values are exclusive, like the painted square's.
  EXPECT_EQ(std::vector<int32_t>(ctx_->subjectRect, ctx_->subjectRect + 4), (std::vector<int32_t>{32, 24, 96, 72}));
  EXPECT_EQ(ctx_->fitMask.width, 128);
  EXPECT_EQ(ctx_->fitMask.height, 96);
  EXPECT_EQ(PixelAt(ctx_->fitMask, 0, 64, 48), 255);
  EXPECT_EQ(PixelAt(ctx_->fitMask, 0, 5, 5), 0);
  // Faces at the network's scale, truncated.
  EXPECT_EQ(ctx_->faceCount, 1);
  // x scales by 100 / 128 and y by 100 / 96, so left 32 and top 24 both become 25, and right 64
  // and bottom 48 both become 50.
  EXPECT_EQ(ctx_->faceRectNet[0].left, 25);
  EXPECT_EQ(ctx_->faceRectNet[0].top, 25);
  EXPECT_EQ(ctx_->faceRectNet[0].right, 50);
  EXPECT_EQ(ctx_->faceRectNet[0].bottom, 50);
  const RunRecord run = Script().runs().at(0);
  EXPECT_EQ(run.faces.at(0).right, 50);
}

TEST_F(MaskPreparationTest, FaceGateDecidesWhichFramesAreSegmented) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t faceCount;
    int32_t facelessFrames;  // before the frame
    int32_t renderedCopied;
    bool withList;
    int result;
    bool segmented;
    int32_t facelessAfter;
  };
  const uint32_t without = kConfigMaskWithoutFaces;
  const uint32_t external = kConfigExternalMask;
  // A facelessFrames of -1 means that no face has been seen yet. Outside external-mask mode a face
  // sets it to 0, and with kConfigMaskWithoutFaces a faceless frame then counts up to 6 at most,
  // with or without a rendered image. Segmentation needs that image and a count below 6: from 5
  // the frame runs and leaves 6, from 6 it does not run. External-mask mode leaves the counter
  // alone.
  const Case cases[] = {
      {"faces", 0, 1, -1, 0, true, kRefocusOk, true, 0},
      {"no faces", 0, 0, 0, 1, true, kRefocusOk, false, 0},
      {"faceless before any face", without, 0, -1, 1, true, kRefocusOk, false, -1},
      {"faceless without a rendered image", without, 0, 0, 0, true, kRefocusOk, false, 1},
      {"faceless with a rendered image", without, 0, 3, 1, true, kRefocusOk, true, 4},
      {"faceless sixth frame", without, 0, 5, 1, true, kRefocusOk, true, 6},
      {"faceless seventh frame", without, 0, 6, 1, true, kRefocusOk, false, 6},
      {"negative count", without, -3, 0, 1, true, kRefocusOk, true, 1},
      {"external with faces", external, 1, -1, 0, true, kRefocusOk, true, -1},
      {"external without faces", external, 0, -1, 0, true, kRefocusOk, false, -1},
      {"external faceless frames", external | without, 0, -1, 0, true, kRefocusOk, true, -1},
      {"external faceless without a list", external | without, 0, -1, 0, false, kRefocusBadArgument, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter and the masks live in the context, so every case gets a new one. The script is
    // reset as well, since its run count is compared with 0 or 1, and the still side is set after
    // that reset.
    RefocusUninit(&ctx_);
    Script().Reset();
    Script().SetSide(enginetest::kStillModel, 100);
    StartEngine(kNoWait | c.flags);
    ctx_->facelessFrames = c.facelessFrames;
    Faces faces(c.faceCount, {32, 24, 64, 48}, 3);
    // Differs from the 3 that the stage is to write, so an entry left alone is noticed.
    faces.orient[0] = 9;
    if (!c.withList) faces.info.pFaceList = nullptr;
    ScopedImage dst(128, 96, kPixelFormatNv21);
    const RefocusParam param = RenderParam();
    ASSERT_EQ(RefocusSetInput(ctx_, kStill, frame_.get(), &param, dst.get()), kRefocusOk);
    // Input and mask preparation are called one by one here, not through Frame, so that this flag
    // can be set between them for the face gate to read.
    ctx_->renderedCopied = c.renderedCopied;
    EXPECT_EQ(RefocusPrepareMask(ctx_, kStill, faces.get(), &param, nullptr), c.result);
    EXPECT_EQ(Script().runsStarted(), c.segmented ? 1 : 0);
    EXPECT_EQ(ctx_->maskReady, c.segmented ? 1 : 0);
    EXPECT_EQ(ctx_->facelessFrames, c.facelessAfter);
    // A faceless frame in external-mask mode takes the frame's orientation.
    if (c.segmented && c.faceCount <= 0 && (c.flags & external)) {
      EXPECT_EQ(faces.orient[0], 3);
    }
  }
}

TEST_F(MaskPreparationTest, FaceCountIsLimitedAndMissingArraysAreRefused) {
  StartEngine(kNoWait);
  Faces many(15, {32, 24, 64, 48});
  many.list.nFaceNum = 15;
  ASSERT_EQ(Still(many.get()), kRefocusOk);
  EXPECT_EQ(ctx_->faceCount, 10);
  EXPECT_EQ(Script().runs().at(0).faces.size(), 10u);
  // A count of 1 promises one rectangle and one orientation. Either array missing is an error in
  // both mask modes, which decide about faces in different ways, so each mode gets its own engine.
  for (const bool external : {false, true}) {
    RefocusUninit(&ctx_);
    StartEngine(kNoWait | (external ? kConfigExternalMask : 0u));
    Faces noRects(1, {32, 24, 64, 48});
    noRects.list.Face = nullptr;
    EXPECT_EQ(Still(noRects.get()), kRefocusBadArgument);
    Faces noOrient(1, {32, 24, 64, 48});
    noOrient.list.orient = nullptr;
    EXPECT_EQ(Still(noOrient.get()), kRefocusBadArgument);
  }
}

TEST_F(MaskPreparationTest, RefusesMissingRecordsAndBothFrameKinds) {
  StartEngine(kNoWait);
  Faces faces(1, {32, 24, 64, 48});
  const RefocusParam param = RenderParam();
  ScopedImage dst(128, 96, kPixelFormatNv21);
  // With valid input in place, each refusal below comes from the one argument that differs in its
  // call.
  ASSERT_EQ(RefocusSetInput(ctx_, kStill, frame_.get(), &param, dst.get()), kRefocusOk);
  EXPECT_EQ(RefocusPrepareMask(nullptr, kStill, faces.get(), &param, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefocusPrepareMask(ctx_, kStill, nullptr, &param, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefocusPrepareMask(ctx_, kStill, faces.get(), nullptr, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefocusPrepareMask(ctx_, kStill | kCallPreviewFrame, faces.get(), &param, nullptr), kRefocusBadArgument);
  EXPECT_EQ(Script().runsStarted(), 0);
}

// A block of columns x rows subject pixels.
scripted::Painter PaintBlock(int32_t columns, int32_t rows) {
  return [columns, rows](const RunRecord& run, uint8_t* mask) {
    std::memset(mask, 0, static_cast<size_t>(run.side) * run.side);
    // The block starts at (10, 10) and is not clipped, so on the 100-side mask neither dimension
    // may exceed 90. The tallest one here has 80 rows and ends before row 90.
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < columns; ++x) mask[(10 + y) * run.side + 10 + x] = 200;
    return kSegOk;
  };
}

TEST_F(MaskPreparationTest, SubjectOfOnePercentIsTheSmallestUsableMask) {
  struct Case {
    int32_t columns, rows;
    bool usable;
  };
  // One percent of 100 x 100 is 100 pixels. The 10 x 10 block meets it exactly, 11 x 9 = 99 falls
  // one short, and 1 x 80 shows that the area counts and not the length.
  for (const Case& c : {Case{10, 10, true}, Case{11, 9, false}, Case{1, 80, false}}) {
    RefocusUninit(&ctx_);
    StartEngine(kNoWait);
    Script().SetPainter(PaintBlock(c.columns, c.rows));
    Faces faces(1, {32, 24, 64, 48});
    // A subject that is too small is no error: the frame succeeds without a mask, and the preview
    // size is not locked by it.
    EXPECT_EQ(Still(faces.get()), kRefocusOk);
    EXPECT_EQ(ctx_->maskReady, c.usable ? 1 : 0) << c.columns << " x " << c.rows;
    EXPECT_EQ(ctx_->previewSizeLocked, c.usable ? 1 : 0);
  }
}

TEST_F(MaskPreparationTest, RawMaskOutAndSixteenBitPriorReachTheirImages) {
  StartEngine(kNoWait);
  testsupport::TestImage prior16(kPixelFormatGray16, 50, 50);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      // Both values need the high byte: 1000 is 0x03E8 and 2000 is 0x07D0, stored low byte first.
      const uint16_t v = x < 25 ? 1000 : 2000;
      prior16.planes[0].at(x, y, 0) = v & 0xFF;
      prior16.planes[0].at(x, y, 1) = v >> 8;
    }
  const RefocusPriorRecord priorRecord{{0, 0}, &prior16.image};
  RefocusParam param = RenderParam();
  param.prior = &priorRecord;
  ScopedImage raw(50, 50, kPixelFormatGray);
  Faces faces(1, {32, 24, 64, 48});
  ASSERT_EQ(Still(faces.get(), param, raw.get()), kRefocusOk);
  const RunRecord run = Script().runs().at(0);
  ASSERT_TRUE(run.priorSet);
  // The prior arrives as 8-bit values spread over the full range: 1000 becomes 0 and 2000 becomes
  // 255, where keeping just the high bytes would give 3 and 7. Index 99 is the right end of the
  // first row at side 100.
  EXPECT_EQ(run.prior[0], 0);
  EXPECT_EQ(run.prior[99], 255);
  EXPECT_EQ(PixelAt(*raw, 0, 25, 25), 255);
  EXPECT_EQ(PixelAt(*raw, 0, 2, 2), 0);
}

TEST_F(MaskPreparationTest, GivenMaskIsUsedWithItsRectangleClippedToTheFittedMask) {
  StartEngine(kNoWait);
  ScopedImage given(50, 40, kPixelFormatGray);
  FillImageRandom(given.get(), 5);
  const float fraction = 0.3f;
  // The rectangle is in pixels of the fitted mask, 128 x 96: right 500 is cut to 128, while bottom
  // 60 is inside and stays.
  const int32_t rect[4] = {10, 10, 500, 60};
  const RefocusGivenMask record{given.get(), &fraction, rect};
  RefocusParam param = RenderParam();
  param.givenMask = &record;
  Faces faces(1, {32, 24, 64, 48});
  ASSERT_EQ(Still(faces.get(), param), kRefocusOk);
  EXPECT_EQ(Script().runsStarted(), 0);
  EXPECT_EQ(ctx_->maskReady, 1);
  EXPECT_FLOAT_EQ(ctx_->subjectFraction, 0.3f);
  EXPECT_EQ(std::vector<int32_t>(ctx_->subjectRect, ctx_->subjectRect + 4), (std::vector<int32_t>{10, 10, 128, 60}));
  EXPECT_EQ(ctx_->netMask.width, 50);
  EXPECT_EQ(PixelAt(ctx_->netMask, 0, 7, 9), PixelAt(*given, 0, 7, 9));
  ScopedImage fitted(128, 96, kPixelFormatGray);
  ASSERT_EQ(ResizeImage(nullptr, nullptr, given.get(), fitted.get()), kRefocusOk);
  for (int32_t y = 0; y < 96; ++y)
    for (int32_t x = 0; x < 128; ++x) ASSERT_EQ(PixelAt(ctx_->fitMask, 0, x, y), PixelAt(*fitted, 0, x, y));

  // Left 200 is past the width of 128, so clipping leaves nothing of the rectangle. The error also
  // clears maskReady, or the mask of the frame before would pass for this one's.
  const int32_t outside[4] = {200, 10, 300, 60};
  const RefocusGivenMask outsideRecord{given.get(), &fraction, outside};
  param.givenMask = &outsideRecord;
  EXPECT_EQ(Still(faces.get(), param), kRefocusSubjectOutside);
  EXPECT_EQ(ctx_->maskReady, 0);
  // A given mask has to bring its subject fraction, as no network run measures it.
  const RefocusGivenMask noFraction{given.get(), nullptr, rect};
  param.givenMask = &noFraction;
  EXPECT_EQ(Still(faces.get(), param), kRefocusBadArgument);
}

TEST_F(MaskPreparationTest, GetMaskNeedsThisStillFramesMask) {
  StartEngine(kNoWait);
  ScopedImage mask(64, 48, kPixelFormatGray);
  ScopedImage limited(64, 48, kPixelFormatGray);
  EXPECT_EQ(RefocusGetMask(ctx_, mask.get(), limited.get()), kRefocusBadArgument);
  Faces faces(1, {32, 24, 64, 48});
  ASSERT_EQ(Still(faces.get()), kRefocusOk);
  // The refinement leaves its mask here.
  ASSERT_EQ(CreateImage(nullptr, 32, 24, kPixelFormatGray, &ctx_->quarterMask), kRefocusOk);
  FillImageRandom(&ctx_->quarterMask, 3);
  EXPECT_EQ(RefocusGetMask(ctx_, mask.get(), nullptr), kRefocusBadArgument);
  ASSERT_EQ(RefocusGetMask(ctx_, mask.get(), limited.get()), kRefocusOk);
  ScopedImage expected(64, 48, kPixelFormatGray);
  // The mask handed out is the refinement's 32 x 24 quarter mask resized to the caller's 64 x 48;
  // random content makes a wrong source visible.
  ASSERT_EQ(ResizeImage(nullptr, nullptr, &ctx_->quarterMask, expected.get()), kRefocusOk);
  EXPECT_EQ(PixelAt(*mask, 0, 17, 30), PixelAt(*expected, 0, 17, 30));
  // A frame without faces has no mask: the previous frame's is not handed out.
  Faces none(0);
  ASSERT_EQ(Still(none.get()), kRefocusOk);
  EXPECT_EQ(RefocusGetMask(ctx_, mask.get(), limited.get()), kRefocusBadArgument);
}

TEST_F(MaskPreparationTest, PreviewSizeIsFixedByTheFirstMask) {
  StartEngine(kNoWait);
  ScopedImage given(32, 32, kPixelFormatGray);
  FillFlat(given.get(), 255);
  const float fraction = 0.5f;
  const int32_t rect[4] = {0, 0, 20, 20};
  const RefocusGivenMask record{given.get(), &fraction, rect};
  RefocusParam param = RenderParam();
  param.givenMask = &record;
  // Even with a given mask the face gate comes first, so a frame with no faces stays without a
  // mask.
  Faces faces(0);
  ScopedImage small(64, 48, kPixelFormatNv12);
  ScopedImage large(96, 64, kPixelFormatNv12);
  // Faceless frames make no mask, so the size is not fixed yet.
  ASSERT_EQ(Frame(kCallPreviewFrame, small.get(), faces.get(), param), kRefocusOk);
  ASSERT_EQ(Frame(kCallPreviewFrame, large.get(), faces.get(), param), kRefocusOk);
  EXPECT_EQ(ctx_->previewWidth, 96);
  Faces withFace(1, {8, 8, 24, 24});
  ASSERT_EQ(Frame(kCallPreviewFrame, large.get(), withFace.get(), param), kRefocusOk);
  EXPECT_EQ(ctx_->maskReady, 1);
  // The first mask fixed the size at 96 x 64. A frame of 64 x 48 is now refused, and the refusal
  // does not disturb later frames of the fixed size.
  EXPECT_EQ(Frame(kCallPreviewFrame, small.get(), withFace.get(), param), kRefocusBadArgument);
  EXPECT_EQ(Frame(kCallPreviewFrame, large.get(), withFace.get(), param), kRefocusOk);
}

}  // namespace
