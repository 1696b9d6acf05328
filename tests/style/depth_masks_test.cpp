/*
 * Runs BuildDepthMasks and the two binarize-and-smooth functions on small pictures whose results
 * can be worked out by hand. The depth cases share one left-to-right ramp, so a column number is
 * also its depth and the soft mask can be checked against a formula, and the hard mask against the
 * soft one. Outputs that must prove a write, or the lack of one, start at 0xEE. The other cases
 * cover mismatched sizes, null images and a failed allocation.
 */
#include "style/depth_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "style/style_renderer.h"
#include "style/style_result.h"
#include "support/gray_mask.h"

namespace {

using testsupport::GrayMask;

// A depth map whose column x holds the value x: short enough that every box
// radius is 0, so the masks show the ramp unsmoothed.
struct Gradient {
  GrayMask depth{256, 2, 0};
  Gradient() {
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 256; ++x) depth.at(x, y) = uint8_t(x);
  }
  ImageDescriptor* image() { return depth.image(); }
};

TEST(BuildDepthMasks, RampAcrossTheBandAroundTheThreshold) {
  StyleRenderer r;
  Gradient depth;
  GrayMask hard(256, 2, 0xEE), soft(256, 2, 0xEE);
  ASSERT_EQ(BuildDepthMasks(&r, depth.image(), 250, hard.image(), soft.image()), kStyleOk);
  // lo = 200 and hi = 250 + (255 - 250) / 16 = 250.
  for (int32_t x = 0; x < 256; ++x) {
    // The ramp is open at both ends: 200 and 250 give 0, while 251 already gives 255. Inside it,
    // 201 gives 1 * 255 / 50 = 5 and 249 gives 49 * 255 / 50 = 249.
    const int32_t expected = x > 250 ? 255 : (x > 200 && x < 250) ? (x - 200) * 255 / 50 : 0;
    ASSERT_EQ(soft.at(x, 0), expected) << x;
  }
  EXPECT_EQ(soft.at(201, 1), 5);
  EXPECT_EQ(soft.at(249, 1), 249);
  EXPECT_EQ(soft.at(250, 1), 0);
  // The hard mask: above 1, dilated by one pixel.
  for (int32_t x = 0; x < 256; ++x) {
    bool any = false;
    // Column 200 is 0 in the soft mask but set here through its neighbour 201, and column 250
    // through 249 and 251.
    for (int32_t dx = -1; dx <= 1; ++dx) any = any || (x + dx >= 0 && x + dx < 256 && soft.at(x + dx, 0) > 1);
    ASSERT_EQ(hard.at(x, 1), any ? 255 : 0) << x;
  }
}

TEST(BuildDepthMasks, ResizesTheSoftMaskToAnotherHardSize) {
  StyleRenderer r;
  Gradient depth;
  GrayMask hard(512, 4, 0xEE), soft(512, 4, 0xEE);
  ASSERT_EQ(BuildDepthMasks(&r, depth.image(), 100, hard.image(), soft.image()), kStyleOk);
  EXPECT_EQ(soft.at(0, 0), 0);
  EXPECT_EQ(soft.at(511, 3), 255);
  EXPECT_EQ(hard.at(511, 3), 255);
  EXPECT_EQ(hard.at(0, 0), 0);
  // This soft mask has the size of the depth map, but it must have the size of the hard mask.
  GrayMask wrongSoft(256, 2, 0);
  EXPECT_EQ(BuildDepthMasks(&r, depth.image(), 100, hard.image(), wrongSoft.image()), kStyleBadArgument);
  EXPECT_EQ(BuildDepthMasks(&r, depth.image(), 100, hard.image(), nullptr), kStyleBadArgument);
}

TEST(BuildDepthMasks, MissingWorkImagesAreReported) {
  StyleRenderer r;
  Gradient depth;
  GrayMask hard(256, 2, 0xEE), soft(256, 2, 0xEE);
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(BuildDepthMasks(&r, depth.image(), 250, hard.image(), soft.image()), kStyleNoMemory);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(soft.at(255, 0), 0xEE);
  EXPECT_EQ(hard.at(255, 0), 0xEE);
}

TEST(BinarizeAndSmooth, ThresholdsAtTheDestinationSize) {
  StyleRenderer r;
  // Under 32 pixels on the short side the smoothing radius is 0.
  GrayMask src(20, 10, 0), dst(20, 10, 0xEE);
  // The largest value is 19 * 13 = 247, so nothing wraps. Column 10 holds exactly 130 and must
  // give 0, since only values above the threshold count.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) src.at(x, y) = uint8_t(x * 13);
  ASSERT_EQ(BinarizeAndSmooth(&r, src.image(), 130, dst.image()), kStyleOk);
  for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(dst.at(x, 5), x * 13 > 130 ? 255 : 0) << x;
  // Another size: the source is resized first (a half-size copy of a constant).
  GrayMask half(10, 6, 0xEE), flat(20, 10, 200), odd(10, 5, 0xEE);
  ASSERT_EQ(BinarizeAndSmooth(&r, flat.image(), 199, half.image()), kStyleOk);
  EXPECT_EQ(half.at(9, 5), 255);
  EXPECT_EQ(BinarizeAndSmooth(&r, flat.image(), 199, odd.image()), kStyleBadArgument);
  ASSERT_EQ(BinarizeAndSmoothFine(&r, flat.image(), 200, dst.image()), kStyleOk);
  EXPECT_EQ(dst.at(3, 3), 0);
  EXPECT_EQ(BinarizeAndSmooth(&r, nullptr, 1, dst.image()), kStyleBadArgument);
  EXPECT_EQ(BinarizeAndSmoothFine(&r, flat.image(), 1, nullptr), kStyleBadArgument);
}

TEST(BinarizeAndSmooth, SmoothsWithRadiusFromTheShortSide) {
  StyleRenderer r;
  // 64 x 64: radius 2 for the coarse smoothing; a left half of 255.
  GrayMask src(64, 64, 0), dst(64, 64, 0);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 32; ++x) src.at(x, y) = 255;
  ASSERT_EQ(BinarizeAndSmooth(&r, src.image(), 128, dst.image()), kStyleOk);
  // The window of column 29 spans 27 to 31, all set, and that of column 34 spans 32 to 36, all
  // clear. Between them the edge is graded.
  EXPECT_EQ(dst.at(29, 30), 255);
  EXPECT_EQ(dst.at(34, 30), 0);
  EXPECT_EQ(dst.at(31, 30), 153);  // 3 of 5 columns: (15 * 255 * 167772 + 2^21) >> 22
  EXPECT_EQ(dst.at(32, 30), 102);
}

}  // namespace
