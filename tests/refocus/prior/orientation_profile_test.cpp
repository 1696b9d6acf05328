/*
 * Checks the cap that ApplyOrientationProfile puts on a gray mask according to which side of the
 * frame the body lies on. A mask filled with 255 exposes the cap itself, since the result is then
 * the OrientationCapLut entry chosen for that line. Most cases pass one mask as source and
 * destination, and one resizes into a larger mask through a task pool. The level and range
 * arguments move the table index, and zeros leave it unshifted.
 */
#include "refocus/prior/orientation_profile.h"

#include <gtest/gtest.h>

#include "refocus/image/refocus_result.h"
#include "refocus/prior/prior_tables.h"
#include "tests/support/block_manager.h"
#include "tests/support/gray_mask.h"
#include "tests/support/scoped_task_pool.h"

namespace {

using testsupport::BlockManager;
using testsupport::GrayMask;

TEST(OrientationProfileTest, UprightFrameProtectsTheBottomRows) {
  GrayMask mask(7, 512, 255);
  ASSERT_EQ(ApplyOrientationProfile(nullptr, nullptr, mask.image(), mask.image(), 1, 0, 0, 0), kRefocusOk);
  // Two rows share one table entry: row 0 reads entry 255 and row 511 reads entry 255 - 255 = 0.
  for (int32_t y = 0; y < 512; ++y)
    for (int32_t x = 0; x < 7; ++x) ASSERT_EQ(mask.at(x, y), OrientationCapLut[255 - y / 2]) << x << "," << y;
  EXPECT_EQ(mask.at(0, 0), 255);
  EXPECT_EQ(mask.at(0, 511), 0);
}

TEST(OrientationProfileTest, TurnedFramesFollowTheirBodySide) {
  const struct {
    int32_t code;
    bool columns;
    bool bodyFirst;  // the body lies at the top or the left
  } cases[] = {{8, false, true}, {6, true, false}, {10, true, true}, {0, false, false}};
  for (const auto& c : cases) {
    GrayMask mask(512, 512, 255);
    ASSERT_EQ(ApplyOrientationProfile(nullptr, nullptr, mask.image(), mask.image(), c.code, 0, 0, 0), kRefocusOk);
    for (int32_t i = 0; i < 512; i += 37) {
      const uint8_t expected = OrientationCapLut[c.bodyFirst ? i / 2 : 255 - i / 2];
      EXPECT_EQ(c.columns ? mask.at(i, 300) : mask.at(300, i), expected) << "code " << c.code << " line " << i;
      // Across the lines nothing changes.
      EXPECT_EQ(c.columns ? mask.at(i, 0) : mask.at(0, i), expected);
    }
  }
}

// The level shifts the cap: at the body edge the limit rises from
// OrientationCapLut[0] to OrientationCapLut[offset].
TEST(OrientationProfileTest, LevelRaisesTheCapByUpTo32Steps) {
  const struct {
    int32_t level;
    int32_t range;
    int32_t offset;
  } cases[] = {{29, 58, 32}, {1, 58, 0}, {40, 58, 32}, {15, 58, 16}, {1, 2, 0}, {3, 3, 0}, {5, 0, 0}};
  // The rows fit (level - 1) * 32 / (range / 2 - 1), held at 32: level 15 of 58 gives 14 * 32 / 28
  // = 16. Ranges 0, 2 and 3 leave no positive divisor and expect no shift.
  for (const auto& c : cases) {
    GrayMask mask(4, 512, 255);
    ASSERT_EQ(ApplyOrientationProfile(nullptr, nullptr, mask.image(), mask.image(), 1, 0, c.level, c.range),
              kRefocusOk);
    EXPECT_EQ(mask.at(0, 511), OrientationCapLut[c.offset]) << c.level << " of " << c.range;
    EXPECT_EQ(mask.at(0, 0), 255);
  }
}

TEST(OrientationProfileTest, CapsAfterResizingAndOnlyLowers) {
  GrayMask src(8, 256, 255);
  GrayMask dst(16, 512, 0);
  ScopedTaskPool pool(2);
  ASSERT_EQ(ApplyOrientationProfile(nullptr, pool.get(), src.image(), dst.image(), 1, 0, 0, 0), kRefocusOk);
  // The cap follows the 512 destination rows, not the 256 source rows; column 15 exists only after
  // the resize.
  for (int32_t y = 0; y < 512; ++y) ASSERT_EQ(dst.at(15, y), OrientationCapLut[255 - y / 2]) << y;

  GrayMask low(4, 512, 3);
  ASSERT_EQ(ApplyOrientationProfile(nullptr, nullptr, low.image(), low.image(), 1, 0, 0, 0), kRefocusOk);
  EXPECT_EQ(low.at(0, 0), 3);
  EXPECT_EQ(low.at(0, 511), 0);
}

TEST(OrientationProfileTest, RefusesBadArgumentsAndReportsNoMemory) {
  GrayMask mask(4, 64, 255);
  ImageDescriptor other = *mask.image();
  other.format = kPixelFormatNv12;
  EXPECT_EQ(ApplyOrientationProfile(nullptr, nullptr, mask.image(), &other, 1, 0, 0, 0), kRefocusBadArgument);
  EXPECT_EQ(ApplyOrientationProfile(nullptr, nullptr, nullptr, mask.image(), 1, 0, 0, 0), kRefocusBadArgument);
  BlockManager manager;
  NuMemTestFailNth(manager.get(), 1);
  EXPECT_EQ(ApplyOrientationProfile(manager.get(), nullptr, mask.image(), mask.image(), 1, 0, 0, 0), kRefocusNoMemory);
  // The last row is where the cap is lowest, so an unchanged 255 there shows that the failed call
  // left the mask alone.
  EXPECT_EQ(mask.at(0, 63), 255);
  EXPECT_EQ(manager.inUse(), 0u);
}

}  // namespace
