/*
 * Checks the base StyleRenderer, which keeps adjustment values, a level table and a set of
 * reusable work images. Its setters and Process report kStyleUnsupported here, while SetDepth,
 * SetAdjust, AcquireWorkImage, CopyWorkImage and ApplyAdjustments do real work. SetAdjust stores
 * limited values that ApplyAdjustments later uses, so one test compares it with a direct
 * ImageAdjust call.
 */
#include "style/style_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "style/image_adjust.h"
#include "style/image_alloc.h"
#include "style/style_result.h"
#include "support/nv_image.h"

namespace {

TEST(StyleRenderer, StartsEmptyWithLevelTenEverywhere) {
  StyleRenderer r;
  EXPECT_NE(r.pool, nullptr);
  EXPECT_EQ(r.depthMode, 0);
  EXPECT_TRUE(std::all_of(r.levelTable, r.levelTable + 256, [](uint8_t v) { return v == 10; }));
  EXPECT_TRUE(std::all_of(r.adjust, r.adjust + 4, [](int32_t v) { return v == 0; }));
  for (const ImageDescriptor& image : r.work) EXPECT_EQ(image.plane[0], nullptr);
}

TEST(StyleRenderer, BaseOperationsAreNotProvided) {
  StyleRenderer r;
  NvImage image(kPixelFormatNv21, 8, 8);
  const int32_t params[7] = {};
  EXPECT_EQ(r.SetParams(params), kStyleUnsupported);
  EXPECT_EQ(r.SetMask(image.desc(), nullptr, image.desc()), kStyleUnsupported);
  EXPECT_EQ(r.SetStrength(50), kStyleUnsupported);
  EXPECT_EQ(r.SetCorrection(-50), kStyleUnsupported);
  EXPECT_EQ(r.SetPercent(90), kStyleUnsupported);
  EXPECT_EQ(r.Process(image.desc(), image.desc()), kStyleUnsupported);
  // SetDepth is the exception among these calls: it succeeds on the base class and checks both
  // image pointers.
  EXPECT_EQ(r.SetDepth(image.desc(), image.desc(), 100), kStyleOk);
  EXPECT_EQ(r.SetDepth(nullptr, image.desc(), 100), kStyleBadArgument);
  EXPECT_EQ(r.SetDepth(image.desc(), nullptr, 100), kStyleBadArgument);
}

TEST(StyleRenderer, SetAdjustLimitsEachValue) {
  StyleRenderer r;
  // Values are limited to -100..100: 150 becomes 100 and -150 becomes -100, while 0 and 99 pass
  // unchanged.
  const int32_t values[4] = {150, -150, 0, 99};
  ASSERT_EQ(r.SetAdjust(values), kStyleOk);
  EXPECT_EQ(std::vector<int32_t>(r.adjust, r.adjust + 4), (std::vector<int32_t>{100, -100, 0, 99}));
  EXPECT_EQ(r.SetAdjust(nullptr), kStyleBadArgument);
}

TEST(StyleRenderer, WorkImagesAreKeptWhileSizeAndFormatStay) {
  StyleRenderer r;
  ImageDescriptor* level = r.AcquireWorkImage(kWorkLevelMap, 640, 480);
  ASSERT_NE(level->plane[0], nullptr);
  EXPECT_EQ(level->format, kPixelFormatGray);
  // The marker shows that a second request of the same size neither replaces nor clears the block.
  level->plane[0][0] = 42;
  uint8_t* block = level->plane[0];
  EXPECT_EQ(r.AcquireWorkImage(kWorkLevelMap, 640, 480)->plane[0], block);
  EXPECT_EQ(level->plane[0][0], 42);
  // Fixed-format work images stay gray whatever is asked.
  EXPECT_EQ(r.AcquireWorkImage(kWorkLevelMap, 640, 480, kPixelFormatNv21)->plane[0], block);
  ImageDescriptor* smaller = r.AcquireWorkImage(kWorkLevelMap, 320, 240);
  EXPECT_EQ(smaller->width, 320);
  // The pitch has to follow the new width and not stay at 640.
  EXPECT_EQ(smaller->pitch[0], 320);

  ImageDescriptor* source = r.AcquireWorkImage(kWorkDownscaled, 64, 48, kPixelFormatNv12);
  ASSERT_NE(source->plane[0], nullptr);
  // Both planes share one block, so chroma begins 64 * 48 = 3072 bytes after luma.
  EXPECT_EQ(source->plane[1], source->plane[0] + 64 * 48);
  // NV12 and NV21 need equally many bytes, yet the descriptor must take on the new pair order.
  EXPECT_EQ(r.AcquireWorkImage(kWorkDownscaled, 64, 48, kPixelFormatNv21)->format, kPixelFormatNv21);
  EXPECT_EQ(r.AcquireWorkImage(kWorkImageCount, 8, 8), nullptr);
  EXPECT_EQ(r.AcquireWorkImage(-1, 8, 8), nullptr);

  // Makes the next allocation fail. The call still returns a descriptor, so callers must test
  // plane[0] and not just the pointer.
  NuMemTestFailNth(nullptr, 1);
  ImageDescriptor* failed = r.AcquireWorkImage(kWorkHighlight, 100, 100);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(failed->plane[0], nullptr);
}

TEST(StyleRenderer, CopyWorkImageCopiesPlaneByPlane) {
  // 6 x 4 NV21 images with pitches 8 and 12: 4 luma and 2 chroma rows of 8 bytes.
  NvImage src(kPixelFormatNv21, 6, 4, 8, 8), dst(kPixelFormatNv21, 6, 4, 12, 12);
  src.FillRandom(3);
  std::fill(dst.luma(), dst.luma() + 48, 0xEE);
  std::fill(dst.chroma(), dst.chroma() + 24, 0xEE);
  ASSERT_EQ(StyleRenderer::CopyWorkImage(dst.desc(), src.desc()), kStyleOk);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      // Rows are copied by the source pitch of 8 bytes, not the width of 6, and columns 8 to 11
      // keep the 0xEE fill.
      EXPECT_EQ(dst.luma()[y * 12 + x], x < 8 ? src.luma()[y * 8 + x] : 0xEE) << x << "," << y;
    }
  }
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      EXPECT_EQ(dst.chroma()[y * 12 + x], x < 8 ? src.chroma()[y * 8 + x] : 0xEE) << x << "," << y;
    }
  }
  NvImage other(kPixelFormatNv21, 6, 2);
  EXPECT_EQ(StyleRenderer::CopyWorkImage(other.desc(), src.desc()), kStyleBadArgument);
  EXPECT_EQ(StyleRenderer::CopyWorkImage(nullptr, src.desc()), kStyleBadArgument);
  // Both copies get the same format, so the refusal comes from I420 itself and not from a
  // mismatch.
  ImageDescriptor a = *src.desc(), b = *dst.desc();
  a.format = b.format = kPixelFormatI420;
  EXPECT_EQ(StyleRenderer::CopyWorkImage(&b, &a), kStyleUnsupported);
}

TEST(StyleRenderer, AppliesItsAdjustmentValues) {
  StyleRenderer r;
  const int32_t values[4] = {30, -20, 40, 7};
  ASSERT_EQ(r.SetAdjust(values), kStyleOk);
  NvImage a(kPixelFormatNv21, 32, 16), b(kPixelFormatNv21, 32, 16);
  // Equal seeds give equal pictures, so a difference in the bytes can come only from the two
  // adjustment paths.
  a.FillRandom(9);
  b.FillRandom(9);
  ASSERT_EQ(r.ApplyAdjustments(a.desc(), nullptr), kStyleOk);
  ASSERT_EQ(ImageAdjust(b.desc(), nullptr, values), kStyleOk);
  EXPECT_EQ(a.Bytes(), b.Bytes());
}

}  // namespace
