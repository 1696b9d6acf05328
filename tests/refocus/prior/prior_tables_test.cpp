/*
 * Pins the lookup tables and the orientation folding that the prior code indexes into.
 * MapOrientationCode reduces raw codes to 1 to 4 and returns 0 for codes it does not know, while
 * the tables are checked for end values, order and total.
 */
#include "refocus/prior/prior_tables.h"

#include <gtest/gtest.h>

#include "refocus/prior/orientation_code.h"

namespace {

TEST(OrientationCodeTest, FoldsFaceCodesIntoFourTurns) {
  const struct {
    uint32_t code;
    int32_t folded;
  } cases[] = {{0, 1}, {1, 1}, {2, 2},  {3, 3},  {4, 4},  {5, 1},  {6, 2},          {7, 2},
               {8, 4}, {9, 4}, {10, 3}, {11, 3}, {12, 1}, {13, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) EXPECT_EQ(MapOrientationCode(c.code), c.folded) << "code " << c.code;
}

// Every curve maps weight to weight without reversing it; a slip in one entry
// shows as a step down.
TEST(PriorTablesTest, ToneCurvesRiseAndKeepTheirEnds) {
  const struct {
    const uint8_t* table;
    uint8_t first;
    uint8_t last;
  } curves[] = {{RampCurveLevel1, 0, 255},
                {RampCurveLevel2, 0, 215},
                {RampCurveLevel3, 0, 170},
                {MaskConcaveLut, 0, 255},
                {OrientationCapLut, 0, 255}};
  for (const auto& c : curves) {
    EXPECT_EQ(c.table[0], c.first);
    EXPECT_EQ(c.table[255], c.last);
    // Equal neighbours are allowed, so flat stretches pass and only a decrease fails.
    for (int i = 1; i < 256; ++i) EXPECT_GE(c.table[i], c.table[i - 1]) << "entry " << i;
  }
  EXPECT_EQ(OrientationCapLut[32], 5);
  EXPECT_EQ(MaskConcaveLut[128], 202);
}

TEST(PriorTablesTest, RampsSpanTheByteRangeInHalfSteps) {
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(RisingRamp512[i], i / 2);
    EXPECT_EQ(FallingRamp512[i], 255 - i / 2);
  }
  float sum = 0.0f;
  for (float share : PersonTemplate) sum += share;
  // The shares must add up to a whole; the tolerance absorbs rounding in the float additions.
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

}  // namespace
