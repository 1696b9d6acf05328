#include "refocus/prior/subject_shape_check.h"

#include <gtest/gtest.h>

#include "tests/support/gray_mask.h"

namespace {

using testsupport::GrayMask;

constexpr int32_t kTemplateCounts[8] = {60, 130, 190, 190, 190, 90, 90, 60};

// A 200 x 79 rectangle has row bins of 10 rows; the first row of bin i holds
// `counts[i]` subject pixels.
void FillRowBins(GrayMask& mask, const int32_t counts[8]) {
  for (int32_t bin = 0; bin < 8; ++bin)
    for (int32_t x = 0; x < counts[bin]; ++x) mask.at(x, bin * 10) = 255;
}

TEST(SubjectShapeCheckTest, PersonSpreadMatchesAndOneBinDoesNot) {
  GrayMask person(200, 79, 0);
  FillRowBins(person, kTemplateCounts);
  const int32_t rect[4] = {0, 0, 200, 79};
  EXPECT_EQ(SubjectShapeCheck(person.image(), 1, rect), 1);
  EXPECT_EQ(SubjectShapeCheck(person.image(), 4, rect), 1);

  GrayMask lump(200, 79, 0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 200; ++x) lump.at(x, y) = 255;
  EXPECT_EQ(SubjectShapeCheck(lump.image(), 1, rect), 0);
}

TEST(SubjectShapeCheckTest, TurnedFramesBinColumns) {
  // The person spread along the columns of a 79 x 200 rectangle.
  GrayMask person(79, 200, 0);
  for (int32_t bin = 0; bin < 8; ++bin)
    for (int32_t y = 0; y < kTemplateCounts[bin]; ++y) person.at(bin * 10, y) = 200;
  const int32_t rect[4] = {0, 0, 79, 200};
  EXPECT_EQ(SubjectShapeCheck(person.image(), 2, rect), 1);
  EXPECT_EQ(SubjectShapeCheck(person.image(), 3, rect), 1);
  // Along the rows the same pixels pile up in the first bins.
  EXPECT_EQ(SubjectShapeCheck(person.image(), 1, rect), 0);
}

TEST(SubjectShapeCheckTest, OnlyPixelsOfHalfWeightAndMoreCount) {
  GrayMask faint(200, 79, 127);
  FillRowBins(faint, kTemplateCounts);
  const int32_t rect[4] = {0, 0, 200, 79};
  EXPECT_EQ(SubjectShapeCheck(faint.image(), 1, rect), 1);
}

TEST(SubjectShapeCheckTest, EmptyRectangleOrSelectionPasses) {
  GrayMask empty(50, 50, 0);
  const int32_t whole[4] = {0, 0, 50, 50};
  const int32_t flat[4] = {10, 20, 40, 20};
  EXPECT_EQ(SubjectShapeCheck(empty.image(), 1, whole), 1);
  GrayMask full(50, 50, 255);
  EXPECT_EQ(SubjectShapeCheck(full.image(), 1, flat), 1);
}

TEST(SubjectShapeCheckTest, RectanglePastTheMaskIsClipped) {
  GrayMask person(200, 79, 0);
  FillRowBins(person, kTemplateCounts);
  const int32_t inside[4] = {0, 0, 200, 79};
  const int32_t beyond[4] = {-30, -5, 5000, 79};
  // Clipping gives the rectangle of the whole mask; the first row bin then
  // starts at row 0 as before.
  EXPECT_EQ(SubjectShapeCheck(person.image(), 1, beyond), SubjectShapeCheck(person.image(), 1, inside));
  const int32_t outside[4] = {300, 100, 400, 200};
  EXPECT_EQ(SubjectShapeCheck(person.image(), 1, outside), 1);
}

}  // namespace
