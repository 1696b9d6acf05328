/*
 * Checks that PadToMultiple grows an image on its right and bottom by reflection until both sides
 * are multiples of the given number. Each successful call fills an empty descriptor, whose planes
 * the test reads and then hands back through ReleaseImage with the same null manager. The refusal
 * cases use a counting manager instead, so a rejected call can be shown to hold no blocks.
 */
#include "refocus/pad_to_multiple.h"

#include <gtest/gtest.h>

#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "tests/support/block_manager.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"

namespace {

using testsupport::BlockManager;

TEST(PadToMultiple, MirrorsGrayAndBgrWithoutRepeatingTheEdge) {
  ScopedImage gray(5, 3, kPixelFormatGray);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) PixelAt(*gray, 0, x, y) = static_cast<uint8_t>(10 * y + x);
  ImageDescriptor padded{};
  ASSERT_EQ(PadToMultiple(nullptr, gray.get(), 4, &padded), kRefocusOk);
  EXPECT_EQ(padded.width, 8);
  EXPECT_EQ(padded.height, 4);
  // Columns 5, 6, 7 mirror 3, 2, 1; row 3 mirrors row 1.
  const uint8_t row3[8] = {10, 11, 12, 13, 14, 13, 12, 11};
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(padded, 0, x, 3), row3[x]) << x;
  ReleaseImage(nullptr, &padded);

  ScopedImage bgr(6, 2, kPixelFormatBgr);
  FillImageRandom(bgr.get(), 2);
  ASSERT_EQ(PadToMultiple(nullptr, bgr.get(), 8, &padded), kRefocusOk);
  EXPECT_EQ(padded.width, 8);
  // Column 6 is the first one added, and reflecting about column 5 without repeating it gives
  // column 4. Row 1 exists in the source, so only the horizontal mirroring is tested, for the
  // three interleaved bytes of a pixel.
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(PixelAt(padded, 0, 3 * 6 + c, 1), PixelAt(*bgr, 0, 3 * 4 + c, 1));
  ReleaseImage(nullptr, &padded);
}

TEST(PadToMultiple, RefusesBeforeAllocating) {
  BlockManager manager;
  ScopedImage nv12(6, 4, kPixelFormatNv12);
  ImageDescriptor dst{};
  EXPECT_EQ(PadToMultiple(manager.get(), nullptr, 8, &dst), kRefocusBadArgument);
  EXPECT_EQ(PadToMultiple(manager.get(), nv12.get(), 8, nullptr), kRefocusBadArgument);
  EXPECT_EQ(PadToMultiple(manager.get(), nv12.get(), 1, &dst), kRefocusBadArgument);
  ScopedImage yuyv(6, 4, kPixelFormatYuyv);
  EXPECT_EQ(PadToMultiple(manager.get(), yuyv.get(), 8, &dst), kRefocusUnsupported);
  // A source without its chroma plane is refused rather than read.
  ImageDescriptor noChroma = *nv12;
  // Only the copied descriptor loses its chroma pointer; nv12 keeps its planes and is used again
  // below.
  noChroma.plane[1] = nullptr;
  EXPECT_EQ(PadToMultiple(manager.get(), &noChroma, 8, &dst), kRefocusBadArgument);
  EXPECT_EQ(manager.inUse(), 0u);
  // A destination that already holds a plane.
  ScopedImage held(8, 8, kPixelFormatNv12);
  EXPECT_EQ(PadToMultiple(manager.get(), nv12.get(), 8, held.get()), kRefocusBadArgument);
  EXPECT_EQ(manager.inUse(), 0u);
}

TEST(PadToMultiple, SidesAlreadyMultiplesAreCopied) {
  ScopedImage i420(16, 8, kPixelFormatI420);
  FillImageRandom(i420.get(), 9);
  ImageDescriptor padded{};
  ASSERT_EQ(PadToMultiple(nullptr, i420.get(), 8, &padded), kRefocusOk);
  EXPECT_TRUE(SameImageBytes(*i420, padded));
  ReleaseImage(nullptr, &padded);
}

}  // namespace
