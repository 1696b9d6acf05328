/*
 * Checks what RefocusSetInput does with the caller's frames before any rendering. Frames are
 * either used in place, viewed through another plane order, or converted and padded into images
 * owned by the context, and the tests tell these apart by workSrc, workDst and ownWorkImages.
 * Further cases cover frames that skip the effect, blend calls that bring an already rendered
 * image, and the state that passes from one frame to the next. The fixture makes a fresh context
 * for each test, and its memory must be back with the block manager at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "refocus/colour/colour_convert.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/segmentation_worker.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/support/block_manager.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"

namespace {

using enginetest::BareNetworkConfig;
using enginetest::BlendParam;
using enginetest::Faces;
using enginetest::RenderParam;
using testsupport::BlockManager;

// Owns the block manager and the context that allocates from it. The tests reach into the
// context's fields directly, as much of what they check is not visible in the output image.
class FrameInputTest : public ::testing::Test {
 protected:
  void SetUp() override { Init(0x18000); }
  void TearDown() override {
    // The context has to go first: the manager's count can only be 0 once the images and other
    // blocks the test caused to be allocated have been given back.
    RefocusUninit(&ctx_);
    EXPECT_EQ(manager_.inUse(), 0u);
  }
  void Init(uint32_t flags) {
    // Lets a test call Init again with other flags: the context that SetUp made is freed before
    // ctx_ is overwritten. On the first call ctx_ is still null.
    RefocusUninit(&ctx_);
    const RefocusConfig config = BareNetworkConfig(flags);
    ASSERT_EQ(RefocusInit(manager_.get(), &config, &ctx_), kRefocusOk);
  }
  // Goes through ctx_ at the time of the call, so it follows a second Init. The default parameter
  // asks for rendering; tests of strength or blending pass their own.
  int SetInput(uint32_t callFlags, ScopedImage& src, ScopedImage& dst, const RefocusParam& param = RenderParam()) {
    return RefocusSetInput(ctx_, callFlags, src.get(), &param, dst.get());
  }

  BlockManager manager_{32 << 20};
  RefocusContext* ctx_ = nullptr;
};

// With both sides a multiple of 8 there is nothing to pad, and the work pointers are the caller's
// own descriptors. The caller's images must therefore outlive the context's use of them.
TEST_F(FrameInputTest, FramesWithSidesOfEightAreUsedInPlace) {
  for (uint32_t format : {kPixelFormatNv12, kPixelFormatNv21, kPixelFormatI420}) {
    ScopedImage src(32, 16, format);
    ScopedImage dst(32, 16, format);
    ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk) << std::hex << format;
    EXPECT_EQ(ctx_->workSrc, src.get());
    EXPECT_EQ(ctx_->workDst, dst.get());
    EXPECT_EQ(ctx_->ownWorkImages, 0);
    EXPECT_EQ(ctx_->bypassed, 0);
  }
}

// Reflect-101: new column w + k mirrors column w - 2 - k.
void ExpectMirroredPlane(const ImageDescriptor& src, const ImageDescriptor& padded, int p, int32_t cols, int32_t rows,
                         int32_t bytesPerSample) {
  // `cols` and `rows` give the source plane's size in samples, while the padded size is taken from
  // the image. Chroma has half the luma's size both ways in the formats tested here.
  const int32_t paddedCols = p == 0 ? padded.width : padded.width / 2;
  const int32_t paddedRows = p == 0 ? padded.height : padded.height / 2;
  for (int32_t y = 0; y < paddedRows; ++y) {
    // The edge row itself is not repeated: with 20 rows, row 20 mirrors row 18 and row 23 mirrors
    // row 15. Where the sizes are equal no row is mirrored, and this is a plain comparison.
    const int32_t sy = y < rows ? y : 2 * rows - 2 - y;
    for (int32_t x = 0; x < paddedCols; ++x) {
      const int32_t sx = x < cols ? x : 2 * cols - 2 - x;
      // Bytes keep their place within a sample, so that a mirrored chroma pair does not come out
      // with its two halves swapped.
      for (int32_t b = 0; b < bytesPerSample; ++b) {
        ASSERT_EQ(PixelAt(padded, p, x * bytesPerSample + b, y), PixelAt(src, p, sx * bytesPerSample + b, sy))
            << "plane " << p << " at " << x << ", " << y;
      }
    }
  }
}

// Each side is rounded up to a multiple of 8 by itself: 30x20 becomes 32x24, 26x34 becomes 32x40,
// and 1918x1080 grows only in width, to 1920, as 1080 is a multiple already.
TEST_F(FrameInputTest, OtherSidesArePaddedByMirroringIntoOwnedImages) {
  struct Case {
    uint32_t format;
    int32_t width, height;
  };
  for (const Case& c :
       {Case{kPixelFormatNv12, 30, 20}, Case{kPixelFormatNv21, 1918, 1080}, Case{kPixelFormatI420, 26, 34}}) {
    ScopedImage src(c.width, c.height, c.format);
    ScopedImage dst(c.width, c.height, c.format);
    FillImageRandom(src.get(), 7);
    ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
    ASSERT_EQ(ctx_->workSrc, &ctx_->workSrcImage);
    ASSERT_EQ(ctx_->workDst, &ctx_->workDstImage);
    EXPECT_EQ(ctx_->ownWorkImages, 1);
    const ImageDescriptor& padded = ctx_->workSrcImage;
    EXPECT_EQ(padded.format, c.format);
    EXPECT_EQ(padded.width, (c.width + 7) / 8 * 8);
    EXPECT_EQ(padded.height, (c.height + 7) / 8 * 8);
    EXPECT_EQ(ctx_->workDstImage.width, padded.width);
    EXPECT_EQ(ctx_->workDstImage.height, padded.height);
    EXPECT_EQ(ctx_->workDstImage.format, c.format);
    // Luma and chroma are mirrored each on its own grid. For 30x20 the chroma is 15x10 samples
    // padded to 16x12, so its column 15 mirrors column 13.
    ExpectMirroredPlane(*src, padded, 0, c.width, c.height, 1);
    if (c.format == kPixelFormatI420) {
      ExpectMirroredPlane(*src, padded, 1, c.width / 2, c.height / 2, 1);
      ExpectMirroredPlane(*src, padded, 2, c.width / 2, c.height / 2, 1);
    } else {
      ExpectMirroredPlane(*src, padded, 1, c.width / 2, c.height / 2, 2);
    }
  }
}

// A second frame of the same size and format must not allocate again, yet its pixels must be taken
// over afresh.
TEST_F(FrameInputTest, ConsecutivePaddedFramesReuseTheirImages) {
  ScopedImage src(30, 20, kPixelFormatNv12);
  ScopedImage dst(30, 20, kPixelFormatNv12);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
  const uint8_t* firstDst = ctx_->workDstImage.plane[0];
  // New contents after the first call, so that a source image left over from that call would be
  // noticed below. Column 31 mirrors 2 * 30 - 2 - 31 = 27.
  FillImageRandom(src.get(), 3);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
  EXPECT_EQ(ctx_->workDstImage.plane[0], firstDst);
  EXPECT_EQ(PixelAt(ctx_->workSrcImage, 0, 31, 0), PixelAt(*src, 0, 27, 0));
}

// YUYV is converted whatever its size, so the context owns the work image even for 16x8, where no
// padding is needed. Widths of 18 and 642 grow to 24 and 648.
TEST_F(FrameInputTest, YuyvBecomesNv12PaddedWhenNeeded) {
  struct Case {
    int32_t width, height, workWidth, workHeight;
  };
  for (const Case& c : {Case{16, 8, 16, 8}, Case{18, 8, 24, 8}, Case{640, 480, 640, 480}, Case{642, 480, 648, 480}}) {
    ScopedImage src(c.width, c.height, kPixelFormatYuyv);
    ScopedImage dst(c.width, c.height, kPixelFormatYuyv);
    FillImageRandom(src.get(), 11);
    ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
    const ImageDescriptor& work = ctx_->workSrcImage;
    ASSERT_EQ(ctx_->workSrc, &work);
    EXPECT_EQ(work.format, kPixelFormatNv12);
    EXPECT_EQ(work.width, c.workWidth);
    EXPECT_EQ(work.height, c.workHeight);
    EXPECT_EQ(ctx_->workDstImage.format, kPixelFormatNv12);
    EXPECT_EQ(ctx_->workDstImage.width, c.workWidth);
    // The reference is converted at the original size, so the luma comparison covers the picture
    // without the padding. For chroma only the first byte is compared.
    ScopedImage converted(c.width, c.height, kPixelFormatNv12);
    ASSERT_EQ(ConvertYuyvToNv12(src.get(), converted.get()), kRefocusOk);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) ASSERT_EQ(PixelAt(work, 0, x, y), PixelAt(*converted, 0, x, y));
    }
    EXPECT_EQ(PixelAt(work, 1, 0, 0), PixelAt(*converted, 1, 0, 0));
  }
}

// YV12 and I420 differ only in the order of their two chroma planes, so exchanging two pointers is
// enough. The work descriptor is the context's own, but its pixels are the caller's; ownWorkImages
// stays 0 to say so.
TEST_F(FrameInputTest, Yv12IsViewedAsI420WithoutCopying) {
  ScopedImage src(32, 16, kPixelFormatYv12);
  ScopedImage dst(32, 16, kPixelFormatYv12);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
  EXPECT_EQ(ctx_->ownWorkImages, 0);
  const ImageDescriptor* work = ctx_->workSrc;
  ASSERT_EQ(work, &ctx_->workSrcImage);
  EXPECT_EQ(work->format, kPixelFormatI420);
  EXPECT_EQ(work->plane[0], src->plane[0]);
  EXPECT_EQ(work->plane[1], src->plane[2]);
  EXPECT_EQ(work->plane[2], src->plane[1]);
  EXPECT_EQ(ctx_->workDst->plane[1], dst->plane[2]);
  EXPECT_EQ(ctx_->workDst->format, kPixelFormatI420);
}

// Padding and the exchange of chroma planes happen together here: 18x12 becomes 24x16, and each
// 9x6 chroma plane becomes 12x8.
TEST_F(FrameInputTest, Yv12OfOtherSizesIsPaddedAsI420) {
  ScopedImage src(18, 12, kPixelFormatYv12);
  ScopedImage dst(18, 12, kPixelFormatYv12);
  FillImageRandom(src.get(), 5);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
  const ImageDescriptor& work = ctx_->workSrcImage;
  EXPECT_EQ(work.format, kPixelFormatI420);
  EXPECT_EQ(work.width, 24);
  EXPECT_EQ(work.height, 16);
  EXPECT_EQ(PixelAt(work, 1, 2, 1), PixelAt(*src, 2, 2, 1));   // U is YV12's third plane
  EXPECT_EQ(PixelAt(work, 2, 10, 1), PixelAt(*src, 1, 6, 1));  // mirrored V: column 10 of 9 is column 6
}

TEST_F(FrameInputTest, AsynchronousPreviewNeedsSidesOfFourUntilTheFirstStillFrame) {
  // Replaces the context from SetUp by one configured for asynchronous preview.
  Init(0x18000 | kConfigAsyncPreview);
  ScopedImage odd(18, 16, kPixelFormatNv12);
  ScopedImage oddDst(18, 16, kPixelFormatNv12);
  ScopedImage four(20, 16, kPixelFormatNv12);
  ScopedImage fourDst(20, 16, kPixelFormatNv12);
  // 18 is not a multiple of 4 and is refused in this mode, while 20 passes although it is not a
  // multiple of 8.
  EXPECT_EQ(SetInput(kCallPreviewFrame, odd, oddDst), kRefocusBadArgument);
  EXPECT_EQ(SetInput(kCallPreviewFrame, four, fourDst), kRefocusOk);
  EXPECT_EQ(ctx_->cfgAsyncPreview, 1u);
  EXPECT_EQ(SetInput(kCallStillFrame, four, fourDst), kRefocusOk);
  // The still frame switches the mode off in the context for good as far as this test goes, which
  // is why the 18-wide preview refused above is now accepted.
  EXPECT_EQ(ctx_->cfgAsyncPreview, 0u);
  EXPECT_EQ(SetInput(kCallPreviewFrame, odd, oddDst), kRefocusOk);
}

// Null records, a refocus type of 0, and images that do not match the source are refused with the
// same code. For blending, the rendered image must be present and have the source's format.
TEST_F(FrameInputTest, RefusesBadRecordsAndKinds) {
  ScopedImage src(32, 16, kPixelFormatNv12);
  ScopedImage dst(32, 16, kPixelFormatNv12);
  ScopedImage otherFormat(32, 16, kPixelFormatNv21);
  ScopedImage smallerDst(16, 16, kPixelFormatNv12);
  const RefocusParam render = RenderParam();
  EXPECT_EQ(RefocusSetInput(nullptr, 0, src.get(), &render, dst.get()), kRefocusBadArgument);
  EXPECT_EQ(RefocusSetInput(ctx_, 0, nullptr, &render, dst.get()), kRefocusBadArgument);
  EXPECT_EQ(RefocusSetInput(ctx_, 0, src.get(), nullptr, dst.get()), kRefocusBadArgument);
  EXPECT_EQ(RefocusSetInput(ctx_, 0, src.get(), &render, nullptr), kRefocusBadArgument);
  RefocusParam noType = render;
  noType.refocusType = 0;
  EXPECT_EQ(SetInput(kCallStillFrame, src, dst, noType), kRefocusBadArgument);
  EXPECT_EQ(SetInput(kCallStillFrame, src, dst, BlendParam(otherFormat.get())), kRefocusBadArgument);
  EXPECT_EQ(SetInput(kCallStillFrame, src, dst, BlendParam(nullptr)), kRefocusBadArgument);
  // A destination the renderers would write past.
  EXPECT_EQ(SetInput(kCallStillFrame, src, smallerDst), kRefocusBadArgument);
}

// The YV12 frame goes first so that the work images point at real planes. The refused BGR frame
// must then clear them, or mask preparation would go on with the previous frame.
TEST_F(FrameInputTest, UnsupportedFormatLeavesNothingToSegment) {
  ScopedImage yv12(32, 16, kPixelFormatYv12);
  ScopedImage yv12Dst(32, 16, kPixelFormatYv12);
  ASSERT_EQ(SetInput(kCallStillFrame, yv12, yv12Dst), kRefocusOk);
  ASSERT_EQ(ctx_->workSrcImage.plane[0], yv12->plane[0]);
  ScopedImage bgr(32, 16, kPixelFormatBgr);
  ScopedImage bgrDst(32, 16, kPixelFormatBgr);
  EXPECT_EQ(SetInput(kCallStillFrame, bgr, bgrDst), kRefocusUnsupported);
  EXPECT_EQ(ctx_->workSrcImage.plane[0], nullptr);
  EXPECT_EQ(ctx_->workDstImage.plane[0], nullptr);
  Faces faces(1, {4, 4, 12, 12});
  const RefocusParam param = RenderParam();
  EXPECT_EQ(RefocusPrepareMask(ctx_, kCallStillFrame, faces.get(), &param, nullptr), kRefocusBadArgument);
}

// The limit of 0.004 is itself still bypassed, and NaN counts as no strength, which fits a test
// for "not greater than". Preview frames are not bypassed even at strength 0.
TEST_F(FrameInputTest, StillFramesOfNearZeroStrengthAreCopiedThrough) {
  struct Case {
    uint32_t callFlags;
    float strength;
    bool bypassed;
  };
  const Case cases[] = {
      {kCallStillFrame, 0.004f, true},
      {kCallStillFrame, 0.0041f, false},
      {kCallStillFrame, std::numeric_limits<float>::quiet_NaN(), true},
      {0, 0.0f, true},
      {kCallPreviewFrame, 0.0f, false},
  };
  for (const Case& c : cases) {
    ScopedImage src(32, 16, kPixelFormatNv21);
    ScopedImage dst(32, 16, kPixelFormatNv21);
    FillImageRandom(src.get(), 13);
    ASSERT_EQ(SetInput(c.callFlags, src, dst, RenderParam(c.strength)), kRefocusOk);
    EXPECT_EQ(ctx_->bypassed, c.bypassed ? 1 : 0) << c.strength;
    // A bypassed frame is finished when RefocusSetInput returns: the destination already equals
    // the source. In the other cases the destination must still differ.
    EXPECT_EQ(SameImageBytes(*src, *dst), c.bypassed) << c.strength;
  }
}

// After a bypass, success from RefocusPrepareMask does not mean that there is a mask: maskReady
// remains 0.
TEST_F(FrameInputTest, BypassedFrameMakesMaskPreparationReturnAtOnce) {
  ScopedImage src(32, 16, kPixelFormatNv21);
  ScopedImage dst(32, 16, kPixelFormatNv21);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst, RenderParam(0.0f)), kRefocusOk);
  Faces faces(1, {4, 4, 12, 12});
  const RefocusParam param = RenderParam(0.0f);
  EXPECT_EQ(RefocusPrepareMask(ctx_, kCallStillFrame, faces.get(), &param, nullptr), kRefocusOk);
  EXPECT_EQ(ctx_->callFlags, 0u);
  EXPECT_EQ(ctx_->maskReady, 0);
}

// The rendered image has to reach two places: the caller's destination at 30x20, and the context's
// padded work destination at 32x24, whose added columns and rows are mirrored from it.
TEST_F(FrameInputTest, MaskBlendFrameCopiesTheRenderedImageAndBringsItIntoTheWorkDestination) {
  ScopedImage src(30, 20, kPixelFormatNv12);
  ScopedImage dst(30, 20, kPixelFormatNv12);
  ScopedImage rendered(30, 20, kPixelFormatNv12);
  FillImageRandom(rendered.get(), 17);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst, BlendParam(rendered.get())), kRefocusOk);
  EXPECT_EQ(ctx_->renderedCopied, 1);
  // dst's row gaps are its own: compare the pixels.
  ExpectMirroredPlane(*rendered, *dst, 0, 30, 20, 1);
  ExpectMirroredPlane(*rendered, ctx_->workDstImage, 0, 30, 20, 1);
  // 15x10 is the chroma size in pairs, and 2 the bytes in each pair.
  ExpectMirroredPlane(*rendered, ctx_->workDstImage, 1, 15, 10, 2);
}

// A still frame clears `submitted` while a preview frame keeps it. `lastResultMs` survives a
// preview call that blends and is cleared by one that renders.
TEST_F(FrameInputTest, FrameKindsResetTheWorkerBookkeeping) {
  ScopedImage src(32, 16, kPixelFormatNv12);
  ScopedImage dst(32, 16, kPixelFormatNv12);
  ScopedImage rendered(32, 16, kPixelFormatNv12);
  SegmentationWorker* worker = ctx_->worker;
  // Set by hand to a value other than 0, so that keeping and clearing can be told apart without
  // running a segmentation.
  worker->submitted = 4;
  ASSERT_EQ(SetInput(kCallPreviewFrame, src, dst), kRefocusOk);
  EXPECT_EQ(worker->submitted.load(), 4);
  ASSERT_EQ(SetInput(kCallStillFrame, src, dst), kRefocusOk);
  EXPECT_EQ(worker->submitted.load(), 0);

  worker->lastResultMs = 1234;
  ASSERT_EQ(SetInput(kCallPreviewFrame, src, dst, BlendParam(rendered.get())), kRefocusOk);
  EXPECT_EQ(worker->lastResultMs, 1234);
  // The same kind of frame without a rendered image: both the time and the renderedCopied mark of
  // the blending call before it must be gone.
  ASSERT_EQ(SetInput(kCallPreviewFrame, src, dst), kRefocusOk);
  EXPECT_EQ(ctx_->renderedCopied, 0);
  EXPECT_EQ(worker->lastResultMs, 0);
}

}  // namespace
