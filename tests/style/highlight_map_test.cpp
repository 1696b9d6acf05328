/*
 * Tests how a guide picture becomes a map of weights: first the tone curve alone, then FeatherMask
 * with and without a mask, then the call that goes through a StyleRenderer. A single bright pixel
 * on mid-grey serves as the probe, since it should get the peak weight while the rest stays at 1.
 * The last test covers the zeroed image helper, which keeps a block that already fits and clears a
 * new one.
 */
#include "style/highlight_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "style/style_renderer.h"
#include "style/style_result.h"
#include "support/gray_mask.h"
#include "support/scoped_task_pool.h"

namespace {

using testsupport::GrayMask;

TEST(HighlightToneCurve, FollowsTheMeanBrightness) {
  struct Case {
    // In these rows p3 is the weight reached at 255 for a clearly dark or bright mean. With p4 at
    // 10 the bright case starts its rise after 216, and with p4 at 0 the curve stays at 1.
    int32_t mean, p3, p4;
    std::vector<std::pair<int, int>> entries;  // (guide value, weight)
  } cases[] = {
      // Square root over the top 39 values (k = trunc(25.5 * 1.56) = 39).
      {128, 30, 10, {{0, 1}, {216, 1}, {217, 4}, {255, 30}}},
      {95, 30, 0, {{0, 1}, {200, 1}, {255, 1}}},
      // Square above the mean.
      {40, 100, 10, {{0, 1}, {40, 1}, {255, 100}}},
      // An even mix of both at 70: (127 * 30 + 128 * 30) >> 8, and the floor
      // of 1 mixes down to 0 (the map itself never goes below 1).
      {70, 30, 10, {{255, 29}, {0, 0}}},
  };
  for (const Case& c : cases) {
    uint8_t curve[256];
    HighlightToneCurve(c.mean, c.p3, c.p4, curve);
    // In the first row 217 is one step of 39 into the rise: 30 * sqrt(1 / 39) is about 4.8 and
    // gives 4. In the mixed row the two shares add up to 255, not 256, so 30 drops to 7650 >> 8 =
    // 29 and 1 drops to 255 >> 8 = 0.
    for (auto [i, weight] : c.entries) EXPECT_EQ(curve[i], weight) << "mean " << c.mean << " value " << i;
  }
}

TEST(FeatherMask, FlatPicturesWeighOne) {
  ScopedTaskPool pool;
  GrayMask guide(40, 30, 180), out(40, 30, 0);
  ASSERT_EQ(FeatherMask(nullptr, pool.get(), &*guide.image(), nullptr, 30, 10, 4, out.image()), kStyleOk);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(out.at(x, y), 1);
}

// A mid-grey picture (mean 128) with one bright pixel at an odd position.
struct BrightSpot {
  GrayMask guide{40, 30, 128};
  // One pixel hardly moves the mean: (1199 * 128 + 255) / 1200 is about 128.1.
  BrightSpot() { guide.at(21, 15) = 255; }
};

TEST(FeatherMask, ABrightIsolatedPixelGetsThePeakWeight) {
  ScopedTaskPool pool;
  BrightSpot spot;
  GrayMask out(40, 30, 0);
  ASSERT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), nullptr, 30, 10, 4, out.image()), kStyleOk);
  EXPECT_EQ(out.at(21, 15), 30);
  // The direct neighbour stays at 1, so the peak does not spread.
  EXPECT_EQ(out.at(20, 15), 1);
  EXPECT_EQ(out.at(0, 0), 1);
  // Pooled or not, the same map.
  GrayMask serial(40, 30, 0);
  ASSERT_EQ(FeatherMask(nullptr, nullptr, spot.guide.image(), nullptr, 30, 10, 4, serial.image()), kStyleOk);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(serial.at(x, y), out.at(x, y));
}

TEST(FeatherMask, TheMaskKeepsWeightsOnlyWhereItIsHigh) {
  ScopedTaskPool pool;
  BrightSpot spot;
  struct Case {
    uint8_t m;
    // The peak of 30 is reached at a mask of 255. At 224, about halfway up from 192, half of it is
    // left, and at 193 the weight is still at the floor of 1.
    uint8_t weight;
  } cases[] = {{255, 30}, {192, 1}, {193, 1}, {224, 15}};
  for (const Case& c : cases) {
    GrayMask mask(40, 30, c.m), out(40, 30, 0);
    ASSERT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), mask.image(), 30, 10, 4, out.image()), kStyleOk);
    EXPECT_EQ(out.at(21, 15), c.weight) << int(c.m);
  }
  // A mask of half the width and height is read with its own scale.
  GrayMask half(20, 15, 255), out(40, 30, 0);
  // Mask columns 0 to 9 cover picture columns 0 to 19. Pixel (21, 15) reads the open mask pixel
  // (10, 7), while (9, 9) reads the closed (4, 4).
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 10; ++x) half.at(x, y) = 0;
  spot.guide.at(9, 9) = 255;  // under the closed left half
  ASSERT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), half.image(), 30, 10, 4, out.image()), kStyleOk);
  EXPECT_EQ(out.at(21, 15), 30);
  EXPECT_EQ(out.at(9, 9), 1);
}

TEST(FeatherMask, RefusesMasksThatCannotBeReadAndReportsFailures) {
  ScopedTaskPool pool;
  BrightSpot spot;
  GrayMask out(40, 30, 0xEE), tall(40, 31, 255), wrongOut(40, 29, 0xEE);
  EXPECT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), tall.image(), 30, 10, 4, out.image()),
            kStyleBadArgument);
  // Copies only the record, which still points at the pixels of the tall mask.
  ImageDescriptor empty = *tall.image();
  empty.height = 0;
  EXPECT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), &empty, 30, 10, 4, out.image()), kStyleBadArgument);
  EXPECT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), nullptr, 30, 10, 4, wrongOut.image()),
            kStyleBadArgument);
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(FeatherMask(nullptr, pool.get(), spot.guide.image(), nullptr, 30, 10, 4, out.image()), kStyleNoMemory);
  NuMemTestFailNth(nullptr, 0);
  // Three failed calls were given this map, and its first pixel is still unwritten.
  EXPECT_EQ(out.at(0, 0), 0xEE);

  StyleRenderer r;
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(HighlightMapFromImage(&r, spot.guide.image(), nullptr, 30, 10, out.image()), kStyleNoMemory);
  NuMemTestFailNth(nullptr, 0);
  // The same renderer works again after the failed allocation.
  EXPECT_EQ(HighlightMapFromImage(&r, spot.guide.image(), nullptr, 30, 10, out.image()), kStyleOk);
  EXPECT_EQ(out.at(21, 15), 30);
}

TEST(CreateImageZeroed, KeepsAMatchingBlockAndZeroesANewOne) {
  ImageDescriptor image{};
  ASSERT_EQ(CreateImageZeroed(nullptr, 5, 3, kPixelFormatGray, &image), kStyleOk);
  EXPECT_EQ(image.pitch[0], 8);
  EXPECT_TRUE(std::all_of(image.plane[0], image.plane[0] + 24, [](uint8_t v) { return v == 0; }));
  // Byte 7 lies in the row padding, past the width of 5. It marks the block: the 9 survives as
  // long as the block is kept and not cleared again.
  image.plane[0][7] = 9;
  uint8_t* block = image.plane[0];
  ASSERT_EQ(CreateImageZeroed(nullptr, 5, 3, kPixelFormatGray, &image), kStyleOk);
  EXPECT_EQ(image.plane[0], block);
  EXPECT_EQ(image.plane[0][7], 9);
  // The picture is both the model and the target here, so it matches itself and is kept.
  ASSERT_EQ(CreateImageZeroedLike(nullptr, &image, &image), kStyleOk);
  EXPECT_EQ(image.plane[0][7], 9);
  ASSERT_EQ(CreateImageZeroed(nullptr, 6, 3, kPixelFormatGray, &image), kStyleOk);
  EXPECT_EQ(image.plane[0][7], 0);
  EXPECT_EQ(CreateImageZeroed(nullptr, 6, 3, kPixelFormatNv21, &image), kStyleUnsupported);
  EXPECT_EQ(CreateImageZeroed(nullptr, 0, 3, kPixelFormatGray, &image), kStyleBadArgument);
  EXPECT_EQ(CreateImageZeroedLike(nullptr, nullptr, &image), kStyleBadArgument);
  ReleaseImageZeroed(nullptr, &image);
  EXPECT_EQ(image.plane[0], nullptr);
  EXPECT_EQ(image.width, 0);
  // The first release left a null plane, so the second has nothing to free.
  ReleaseImageZeroed(nullptr, &image);
}

}  // namespace
