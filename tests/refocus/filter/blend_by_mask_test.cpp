/*
 * Blends one image into another under a mask and compares the outcome with a slow per-pixel model.
 * Small images with hand-worked values fix the rounding and the choice of mask byte, then random
 * images in several formats are run serially and on a task pool. The blend writes into its second
 * image, so tests that need the earlier content copy it first. Band records live in a workspace
 * that the caller keeps between calls and must release before its manager is checked for
 * leftovers.
 */
#include "refocus/filter/blend_by_mask.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/image_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

// The added 255 makes the ends exact although the shift divides by 256: with m = 255 and keep =
// 200, (51000 + 255) >> 8 is 200, where 51000 >> 8 would be 199. The largest sum is 65280, which
// gives 255, so the cast never cuts anything off.
uint8_t Mix(int keep, int other, int m) { return uint8_t((keep * m + other * (255 - m) + 255) >> 8); }

// The blend pixel by pixel: luma by its own mask byte, each chroma sample by
// the mask byte at the top-left of its 2x2 block.
void ReferenceBlend(const ImageDescriptor& other, ImageDescriptor& inout, const ImageDescriptor& mask, bool lumaOnly) {
  for (int32_t y = 0; y < inout.height; ++y)
    for (int32_t x = 0; x < inout.width; ++x)
      PixelAt(inout, 0, x, y) = Mix(PixelAt(inout, 0, x, y), PixelAt(other, 0, x, y), PixelAt(mask, 0, x, y));
  if (lumaOnly) return;
  // Gray matches neither layout, so for it the chroma loops change nothing and the luma pass is
  // the whole result.
  const bool pairs = other.format == kPixelFormatNv12 || other.format == kPixelFormatNv21;
  const bool planar = other.format == kPixelFormatI420;
  for (int32_t j = 0; j < inout.height / 2; ++j) {
    for (int32_t i = 0; i < inout.width / 2; ++i) {
      const uint8_t m = PixelAt(mask, 0, 2 * i, 2 * j);
      for (int c = 0; c < 2; ++c) {
        // Interleaved chroma keeps both samples of a block side by side in plane 1, at 2 * i and 2
        // * i + 1; planar chroma has them at the same place in planes 1 and 2. Both samples use
        // the same mask byte.
        if (pairs)
          PixelAt(inout, 1, 2 * i + c, j) = Mix(PixelAt(inout, 1, 2 * i + c, j), PixelAt(other, 1, 2 * i + c, j), m);
        if (planar) PixelAt(inout, 1 + c, i, j) = Mix(PixelAt(inout, 1 + c, i, j), PixelAt(other, 1 + c, i, j), m);
      }
    }
  }
}

TEST(BlendByMask, MaskIsTheWeightOfTheImageWrittenTo) {
  const uint8_t masks[] = {128, 255, 0};
  // For mask 128 the sum is 200 * 128 + 100 * 127 + 255 = 38555, and 38555 >> 8 is 150. Masks 255
  // and 0 return the two inputs exactly.
  const uint8_t expected[] = {150, 200, 100};
  for (int k = 0; k < 3; ++k) {
    ScopedImage other(4, 2, kPixelFormatGray), inout(4, 2, kPixelFormatGray), mask(4, 2, kPixelFormatGray);
    for (int32_t x = 0; x < 4; ++x) {
      for (int32_t y = 0; y < 2; ++y) {
        PixelAt(*other, 0, x, y) = 100;
        PixelAt(*inout, 0, x, y) = 200;
        PixelAt(*mask, 0, x, y) = masks[k];
      }
    }
    // Without a pool the blend runs on the calling thread and needs no memory, so the null manager
    // is enough even though four bands are asked for.
    BandWorkspace ws{nullptr, nullptr, nullptr, 0, nullptr};
    ASSERT_EQ(BlendByMask(&ws, 4, other.get(), inout.get(), mask.get(), 0), kRefocusOk);
    EXPECT_EQ(PixelAt(*inout, 0, 3, 1), expected[k]) << int(masks[k]);
    EXPECT_EQ(ws.argBuffer, nullptr);  // serial: no band records
  }
}

TEST(BlendByMask, ChromaTakesTheTopLeftMaskByteOfEachBlock) {
  ScopedImage other(4, 2, kPixelFormatNv12), inout(4, 2, kPixelFormatNv12), mask(4, 2, kPixelFormatGray);
  for (int32_t x = 0; x < 4; ++x) {
    PixelAt(*other, 1, x, 0) = 100;
    PixelAt(*inout, 1, x, 0) = 200;
  }
  // Block 0 keeps inout by its top-left byte; block 1 takes other by its.
  PixelAt(*mask, 0, 0, 0) = 255;
  // Block 1 gets 255 in every byte but its top-left, so averaging the block or reading another
  // corner would give a value other than 100. The top-left byte is not written here: the test
  // relies on a new mask reading as zero.
  PixelAt(*mask, 0, 3, 0) = PixelAt(*mask, 0, 2, 1) = PixelAt(*mask, 0, 3, 1) = 255;
  BandWorkspace ws{nullptr, nullptr, nullptr, 0, nullptr};
  ASSERT_EQ(BlendByMask(&ws, 4, other.get(), inout.get(), mask.get(), 0), kRefocusOk);
  EXPECT_EQ(PixelAt(*inout, 1, 0, 0), 200);
  EXPECT_EQ(PixelAt(*inout, 1, 1, 0), 200);
  EXPECT_EQ(PixelAt(*inout, 1, 2, 0), 100);
  EXPECT_EQ(PixelAt(*inout, 1, 3, 0), 100);
}

struct BlendCase {
  uint32_t format;
  int32_t width, height;
  int32_t bands;
  int32_t lumaOnly;
};

class BlendByMaskImages : public ::testing::TestWithParam<BlendCase> {};

// Band counts that do not divide the rows, more bands than chroma rows, and
// lumaOnly (plane 1 and 2 untouched), all equal to the per-pixel blend with
// and without a pool.
TEST_P(BlendByMaskImages, EqualsThePerPixelBlendWithAndWithoutAPool) {
  const BlendCase c = GetParam();
  ScopedTaskPool pool;
  ScopedImage other(c.width, c.height, c.format), mask(c.width, c.height, kPixelFormatGray);
  ScopedImage start(c.width, c.height, c.format), want(c.width, c.height, c.format);
  // Fixed and different seeds make the images repeatable and unlike each other, so swapping two of
  // them shows up in the comparison.
  FillImageRandom(other.get(), 1);
  FillImageRandom(mask.get(), 2);
  FillImageRandom(start.get(), 3);
  ASSERT_EQ(CopyImage(start.get(), want.get()), kRefocusOk);
  ReferenceBlend(*other, *want, *mask, c.lumaOnly != 0);
  // The cast gives both list entries the same type, which the braced list needs to be deduced.
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    ScopedImage inout(c.width, c.height, c.format);
    // Each pass starts from a fresh copy, since the blend has overwritten the image of the pass
    // before.
    ASSERT_EQ(CopyImage(start.get(), inout.get()), kRefocusOk);
    testsupport::BlockManager mm;
    BandWorkspace ws{mm.get(), p, nullptr, 0, nullptr};
    ASSERT_EQ(BlendByMask(&ws, c.bands, other.get(), inout.get(), mask.get(), c.lumaOnly), kRefocusOk);
    EXPECT_TRUE(SameImageBytes(*inout, *want)) << (p ? "pool" : "serial");
    // The workspace owns its records, so it has to be released before the manager can report
    // nothing in use.
    BandWorkspaceRelease(&ws);
    EXPECT_EQ(mm.inUse(), 0u);
  }
}

// The names must differ between cases: the 18x10 NV12 case appears twice, and only the luma-only
// suffix tells the two apart.
std::string BlendByMaskImagesName(const BlendCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height) + "_Bands" +
         std::to_string(c.bands) + (c.lumaOnly != 0 ? "_LumaOnly" : "");
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const BlendCase& c, std::ostream* out) { *out << BlendByMaskImagesName(c); }

// 18x10 has 5 chroma rows for 4 bands, an uneven split, while 2x2 has a single chroma row for 4
// bands, so some bands get none. The odd gray sizes cover rows and columns that do not pair up.
INSTANTIATE_TEST_SUITE_P(
    Formats, BlendByMaskImages,
    ::testing::Values(BlendCase{kPixelFormatNv12, 18, 10, 4, 0}, BlendCase{kPixelFormatNv21, 34, 22, 3, 0},
                      BlendCase{kPixelFormatI420, 20, 14, 5, 0}, BlendCase{kPixelFormatI420, 2, 2, 4, 0},
                      BlendCase{kPixelFormatNv12, 6, 6, 7, 0}, BlendCase{kPixelFormatNv12, 18, 10, 4, 1},
                      BlendCase{kPixelFormatGray, 21, 13, 4, 0}, BlendCase{kPixelFormatGray, 5, 3, 1, 0}),
    testsupport::NamedBy(&BlendByMaskImagesName));

// The band records stay in the workspace for the next call; a larger band
// count replaces them. When they cannot be had, nothing is blended.
TEST(BlendByMask, WorkspaceGrowsOnDemandAndFailsWithoutBlending) {
  ScopedTaskPool pool;
  testsupport::BlockManager mm;
  ScopedImage other(8, 8, kPixelFormatNv12), mask(8, 8, kPixelFormatGray), inout(8, 8, kPixelFormatNv12);
  FillImageRandom(other.get(), 4);
  FillImageRandom(inout.get(), 5);
  BandWorkspace ws{mm.get(), pool.get(), nullptr, 0, nullptr};

  // The first call with a pool has to allocate its records, and that is the allocation made to
  // fail.
  NuMemTestFailNth(mm.get(), 1);
  ScopedImage before(8, 8, kPixelFormatNv12);
  ASSERT_EQ(CopyImage(inout.get(), before.get()), kRefocusOk);
  EXPECT_EQ(BlendByMask(&ws, 4, other.get(), inout.get(), mask.get(), 0), kRefocusNoMemory);
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_TRUE(SameImageBytes(*inout, *before));
  EXPECT_EQ(ws.argBuffer, nullptr);
  EXPECT_EQ(ws.argBufferSize, 0);

  ASSERT_EQ(BlendByMask(&ws, 4, other.get(), inout.get(), mask.get(), 0), kRefocusOk);
  void* first = ws.argBuffer;
  const int32_t firstSize = ws.argBufferSize;
  // Each band needs at least one BlendBand and one 32-bit integer, so this is a lower bound and
  // the buffer may be larger.
  EXPECT_GE(firstSize, int32_t(4 * (sizeof(BlendBand) + sizeof(int32_t))));
  // Two bands fit in the room made for four, so both the address and the size must stay as they
  // were.
  ASSERT_EQ(BlendByMask(&ws, 2, other.get(), inout.get(), mask.get(), 0), kRefocusOk);
  EXPECT_EQ(ws.argBuffer, first);
  EXPECT_EQ(ws.argBufferSize, firstSize);
  ASSERT_EQ(BlendByMask(&ws, 8, other.get(), inout.get(), mask.get(), 0), kRefocusOk);
  EXPECT_GE(ws.argBufferSize, int32_t(8 * (sizeof(BlendBand) + sizeof(int32_t))));
  BandWorkspaceRelease(&ws);
  EXPECT_EQ(ws.argBuffer, nullptr);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
