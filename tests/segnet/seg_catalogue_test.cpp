// The model catalogue: input sides and run kinds of the model ids.
#include <gtest/gtest.h>

#include "segnet/seg_catalogue.h"
#include "segnet/seg_handle.h"

namespace {

// Looks up model ids in small tables of expected input sides and run kinds, and checks that a
// refused size query leaves its outputs alone.
TEST(SegCatalogue, InputSides) {
  // A side of 0 comes with kSegOk: these ids are accepted but have no fixed side to report.
  const struct {
    int32_t modelId, side;
  } kCases[] = {{3, 112}, {4, 192}, {5, 288}, {1010, 600}, {32, 48}, {1014, 64}, {1, 400},
                {20, 0},  {21, 0},  {22, 0},  {36, 0},     {999, 0}, {1000, 288}};
  for (const auto& c : kCases) {
    int32_t width = -7, height = -7;
    EXPECT_EQ(SegGetModelInputSize(c.modelId, &width, &height), kSegOk) << c.modelId;
    EXPECT_EQ(width, c.side) << c.modelId;
    EXPECT_EQ(height, c.side) << c.modelId;
  }
}

TEST(SegCatalogue, IdsOutsideTheCatalogueAreRefused) {
  for (const int32_t modelId : {0, -1, 1015, 1 << 30}) {
    // The -7 is no valid side, so finding it afterwards proves that nothing was written.
    int32_t width = -7, height = -7;
    EXPECT_EQ(SegGetModelInputSize(modelId, &width, &height), kSegBadArgument) << modelId;
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
  }
}

TEST(SegCatalogue, RunKinds) {
  // Kind 20 is also the answer for ids such as 0 and -3, which the size query refuses.
  const struct {
    int32_t modelId, kind;
  } kCases[] = {{3, 12},    {4, 14},    {5, 14},  {18, 1},   {1, 3},    {2, 5},    {7, 6},    {10, 8},
                {16, 8},    {12, 15},   {25, 16}, {28, 18},  {1000, 0}, {1001, 2}, {1005, 4}, {1004, 7},
                {1003, 11}, {1011, 19}, {20, 20}, {999, 20}, {0, 20},   {-3, 20}};
  for (const auto& c : kCases) EXPECT_EQ(SegRunKindOfModel(c.modelId), c.kind) << c.modelId;
}

}  // namespace
