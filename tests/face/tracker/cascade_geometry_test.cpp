// The cascade's box arithmetic, its pyramid, the scan schedule and the
// proposals read from 12-net maps that the test writes.
#include "face/tracker/cascade_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/tracker/pnet_boxes.h"
#include "face/tracker/scan_schedule.h"
#include "support/block_manager.h"

namespace {

// Checks the arithmetic around the cascade's networks without running one: which levels and
// regions are searched, how map cells become boxes, and how boxes are then corrected, varied and
// suppressed. Box supplies input faces whose remaining fields are zero. Tests that need a
// candidate list take it from a block pool built on a test block manager, and release the pool
// while that manager still exists. The proposal tests share a fixture: Set writes a cell into the
// score and regression maps, and Run turns the maps into boxes, replacing the list's previous
// contents.
TrackedFace Box(float x, float y, float w, float h, float score = 0.0f) {
  TrackedFace t{};
  t.x = x;
  t.y = y;
  t.w = w;
  t.h = h;
  t.score = score;
  return t;
}

TEST(PyramidOfRegion, TheWholeVgaFrameWithEightUnits) {
  const CascadePyramid p = PyramidOfRegion(640, 480, 8);
  // Eight units of 12 pixels make 96, the size the longer side is scaled to: 640 / 96 = 6.67, and
  // the least face is 12 * 6.67 = 80.
  EXPECT_FLOAT_EQ(p.regionScale, 640.0f / 96.0f);
  EXPECT_EQ(p.minFaceSize, 80.0f);
  // The shorter side starts at 12 and the sides grow by a factor of about 1.41, fractions dropped:
  // 12, 16.9, 22.6 and so on.
  const int32_t heights[] = {12, 16, 22, 31, 43, 60};
  const int32_t widths[] = {16, 22, 31, 43, 60, 84};
  const int32_t faceSides[] = {480, 349, 248, 179, 128, 91};
  ASSERT_EQ(p.levelCount, 6);  // 84 x 118 exceeds the limits of 72 x 96
  for (int32_t l = 0; l < 6; ++l) {
    EXPECT_EQ(p.height[l], heights[l]) << l;
    EXPECT_EQ(p.width[l], widths[l]) << l;
    EXPECT_EQ(std::lround(12.0f / p.levelScale[l]), faceSides[l]) << l;
    // The scale comes from the truncated width, not the height: at the second level 22 / 640 =
    // 0.0344, while 16 / 480 = 0.0333.
    EXPECT_EQ(p.levelScale[l], static_cast<float>(widths[l]) / 640.0f);
  }
  // Phase 7 searches the first five levels, phase 8 (and 1 to 6) the sixth.
  for (int32_t l = 0; l < 6; ++l) {
    EXPECT_EQ(PhaseSearchesLevel(7, l, 6), l < 5);
    EXPECT_EQ(PhaseSearchesLevel(8, l, 6), l == 5);
    EXPECT_EQ(PhaseSearchesLevel(3, l, 6), l == 5);
  }
}

TEST(PyramidOfRegion, SmallRegionsPortraitRegionsAndTheLevelBound) {
  // A region whose longer side is at most 12 * levelUnits is searched at its
  // own size.
  CascadePyramid p = PyramidOfRegion(96, 80, 8);
  EXPECT_EQ(p.regionScale, 1.0f);
  EXPECT_EQ(p.minFaceSize, 12.0f);
  // 12 * 96 / 80 = 14.4, cut to 14.
  EXPECT_EQ(p.width[0], 14);
  EXPECT_EQ(p.height[0], 12);
  EXPECT_LE(p.height[p.levelCount - 1], 80);
  EXPECT_LE(p.width[p.levelCount - 1], 96);
  // Portrait: the width is the shorter side.
  p = PyramidOfRegion(240, 320, 8);
  EXPECT_EQ(p.width[0], 12);
  EXPECT_EQ(p.height[0], 16);
  // The largest levelUnits on a large frame stays far below the bound.
  p = PyramidOfRegion(1920, 1080, 25);
  EXPECT_GT(p.levelCount, 0);
  EXPECT_LE(p.levelCount, 10);
  // Degenerate regions give no level.
  EXPECT_EQ(PyramidOfRegion(0, 480, 8).levelCount, 0);
  // A side of 11 is shorter than the 12 pixels of the smallest level, so there is nothing to
  // search.
  EXPECT_EQ(PyramidOfRegion(11, 11, 8).levelCount, 0);
}

TEST(ApplyBoxRegression, EachCodeReadsTheOffsetsInItsPlacement) {
  const TrackedFace box = Box(100, 50, 40, 20, 0.5f);
  const float reg[4] = {0.1f, 0.2f, -0.1f, 0.3f};
  struct Case {
    int32_t code;
    float x, y, w, h;
    int32_t orient;
  };
  // The offsets move the left, top, right and bottom edges. Code 1 scales them by the side they
  // lie on: left 100 + 0.1 * 40 = 104, right 140 - 0.1 * 40 = 136, width 32. Codes 2 and 3 swap
  // the axes, so the horizontal edges take the second and fourth offsets times the height: for
  // code 2, 100 + 0.2 * 20 = 104 and 140 + 0.3 * 20 = 146, width 42. Code 3 also mirrors x, and
  // code 4 is code 1 with y mirrored.
  const Case cases[] = {
      {1, 104, 54, 32, 22, 1}, {2, 104, 54, 42, 12, 2}, {3, 94, 54, 42, 12, 3},
      {4, 104, 44, 32, 22, 4}, {7, 104, 54, 32, 22, 7},  // any other code acts as 1
  };
  for (const Case& c : cases) {
    TrackedFace out{};
    ApplyBoxRegression(&out, c.code, 24, 24, &box, reg);
    EXPECT_FLOAT_EQ(out.x, c.x) << c.code;
    EXPECT_FLOAT_EQ(out.y, c.y) << c.code;
    EXPECT_FLOAT_EQ(out.w, c.w) << c.code;
    EXPECT_FLOAT_EQ(out.h, c.h) << c.code;
    EXPECT_EQ(out.orient, c.orient);
    EXPECT_EQ(out.score, 0.5f);
  }
}

TEST(AddSizeVariants, OnlyBoxesWhoseEnlargementLeavesTheFrame) {
  testsupport::BlockManager mgr;
  BlockPool* pool = BlockPoolCreate(0, mgr.get());
  CandidateList* boxes = TrackedListCreate(pool, mgr.get());
  const TrackedFace first = Box(10, 10, 400, 400, 0.9f);
  // Enlarged about 1.41 times around its centre at 350, this box spans roughly 279 to 421 and
  // stays inside the frame, so it gets no variants. The first box would start near -72, so it gets
  // a larger and a smaller copy, appended in that order.
  const TrackedFace second = Box(300, 300, 100, 100, 0.8f);
  CandidateListAppend(boxes, &first, mgr.get());
  CandidateListAppend(boxes, &second, mgr.get());
  AddSizeVariants(mgr.get(), boxes, 0, 640, 480);
  ASSERT_EQ(boxes->count, 4);
  const TrackedFace* big = TrackedAt(boxes, 2);
  const TrackedFace* small = TrackedAt(boxes, 3);
  EXPECT_NEAR(big->w, 564.2, 0.1);
  EXPECT_NEAR(small->w, 283.6, 0.1);
  EXPECT_FLOAT_EQ(big->x + big->w / 2, 210.0f);
  EXPECT_FLOAT_EQ(small->y + small->h / 2, 210.0f);
  EXPECT_EQ(small->score, 0.9f);
  BlockPoolRelease(&pool, mgr.get());
}

TEST(OrientationTryOrder, CodesForEachDetectOrient) {
  // For value 4 the tries run 3, 1, 4, 2. A value without an order, or a fifth try, gives -1.
  const int32_t uprightLast[4] = {3, 1, 4, 2};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(OrientationTryOrder(i, 4), uprightLast[i]);
    EXPECT_EQ(OrientationTryOrder(i, 5), i + 1);
    EXPECT_EQ(OrientationTryOrder(i, 6), i + 1);
    EXPECT_EQ(OrientationTryOrder(i, 0), -1);
    EXPECT_EQ(OrientationTryOrder(i, 7), -1);
  }
  EXPECT_EQ(OrientationTryOrder(4, 5), -1);
}

TEST(OrientNetClass, LargestScoreAndItsCode) {
  struct Case {
    float scores[4];
    int32_t code;
  };
  // Score positions do not map straight to codes: the third stands for code 4 and the fourth for
  // code 3. A tie goes to the earlier position, and a best score of 0 or less gives -1.
  const Case cases[] = {
      {{0, 0, 0, 0}, -1},      {{0.1f, 0.7f, 0.1f, 0.1f}, 2}, {{0.2f, 0.2f, 0.6f, 0}, 4}, {{0.1f, 0.1f, 0.1f, 0.7f}, 3},
      {{0.9f, 0, 0, 0.1f}, 1}, {{0.4f, 0.4f, 0.1f, 0.1f}, 1}, {{-1, -2, -3, -4}, -1}};
  for (const Case& c : cases) EXPECT_EQ(OrientNetClass(c.scores), c.code);
}

TEST(RaiseMinFaceSize, AQuarterOfTheSmallestFace) {
  testsupport::BlockManager mgr;
  BlockPool* pool = BlockPoolCreate(0, mgr.get());
  CandidateList* boxes = TrackedListCreate(pool, mgr.get());
  float least = 12.0f;
  RaiseMinFaceSize(boxes, &least);
  EXPECT_EQ(least, 12.0f);
  const TrackedFace a = Box(0, 0, 100, 120);
  const TrackedFace b = Box(0, 0, 90, 60);
  CandidateListAppend(boxes, &a, mgr.get());
  CandidateListAppend(boxes, &b, mgr.get());
  RaiseMinFaceSize(boxes, &least);
  // 90 / 4 = 22.5 comes from the second face's width; its height of 60 would have given 15.
  EXPECT_EQ(least, 22.5f);
  least = 40.0f;
  RaiseMinFaceSize(boxes, &least);
  // The minimum is only ever raised: 22.5 does not replace 40.
  EXPECT_EQ(least, 40.0f);
  BlockPoolRelease(&pool, mgr.get());
}

TEST(ScanSchedule, RegionsAndTheCycle) {
  struct Case {
    int32_t phase;
    float x, y, w, h;
  };
  // Phase 1 is the central three quarters of each side, phase 2 the central half, and phases 3 to
  // 6 the four quadrants. Phases 7 and 8 both cover the whole frame and differ in the pyramid
  // levels they search.
  const Case cases[] = {{1, 80, 60, 480, 360}, {2, 160, 120, 320, 240}, {3, 0, 0, 320, 240}, {4, 320, 0, 320, 240},
                        {5, 0, 240, 320, 240}, {6, 320, 240, 320, 240}, {7, 0, 0, 640, 480}, {8, 0, 0, 640, 480}};
  for (const Case& c : cases) {
    const TrackedFace r = ScanRegionOfPhase(c.phase, 640, 480);
    EXPECT_EQ(r.x, c.x) << c.phase;
    EXPECT_EQ(r.y, c.y) << c.phase;
    EXPECT_EQ(r.w, c.w) << c.phase;
    EXPECT_EQ(r.h, c.h) << c.phase;
    EXPECT_EQ(r.detected, 1);
    EXPECT_EQ(r.orient, -1);
  }
  int32_t phase = kFirstScanPhase;
  std::vector<int32_t> order;
  // Nine steps over eight phases show the return to the first one.
  for (int i = 0; i < 9; ++i) {
    order.push_back(phase);
    phase = NextScanPhase(phase);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{7, 8, 1, 2, 3, 4, 5, 6, 7}));
}

// Maps of 3 rows x 4 columns with one cell above the threshold.
class PnetBoxesTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    out_ = TrackedListCreate(pool_, mgr_.get());
  }
  // The list lives in the pool, so releasing the pool is enough. This runs before mgr_ is
  // destroyed, which the release still needs.
  void TearDown() override { BlockPoolRelease(&pool_, mgr_.get()); }
  void Set(int32_t r, int32_t c, float p, const float reg[4]) {
    // Face scores are read from the second plane, hence the kPlane offset; the first stays zero.
    // Cells set earlier in a test remain for later runs.
    score_[static_cast<size_t>(kPlane + r * 4 + c)] = p;
    for (int k = 0; k < 4; ++k) regression_[static_cast<size_t>(k * kPlane + r * 4 + c)] = reg[k];
  }
  // A maxKeep of 0 sets no cap on the boxes kept. The score threshold is 0.8 and the overlap limit
  // 0.5.
  void Run(const PnetPlacement& at, int32_t maxKeep = 0) {
    PnetBoxesFromMaps(mgr_.get(), out_, {score_.data(), 2, 3, 4, kPlane}, {regression_.data(), 4, 3, 4, kPlane}, at,
                      0.8f, 0.5f, maxKeep);
  }

  static constexpr int32_t kPlane = 12;
  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* out_ = nullptr;
  std::vector<float> score_ = std::vector<float>(2 * kPlane, 0.0f);
  std::vector<float> regression_ = std::vector<float>(4 * kPlane, 0.0f);
};

TEST_F(PnetBoxesTest, CellsArePlacedByTheCode) {
  const float none[4] = {0, 0, 0, 0};
  Set(1, 2, 0.9f, none);
  // An input of 22 rows and 24 columns: steps of 5 rows and 4 columns; scale
  // 0.5 doubles everything: u = (5 - 2) * 2 = 6, v = (8 - 2) * 2 = 12, side 24.
  struct Case {
    int32_t code;
    float x, y;
  };
  // Code 2 reads the map as it lies, x from columns and y from rows, and code 1 swaps the two.
  // Codes 3 and 4 mirror one axis inside the 200 x 150 region, using the box's far edge so that
  // the result is again a top left corner: x = 199 - 36 + 100 = 263 for code 3, y = 149 - 36 + 50
  // = 163 for code 4.
  const Case cases[] = {
      {1, 100 + 6, 50 + 12},
      {2, 100 + 12, 50 + 6},
      {3, (200 - 1) - (24 + 12) + 100, 50 + 6},
      {4, 100 + 6, (150 - 1) - (24 + 12) + 50},
  };
  for (const Case& c : cases) {
    Run({24, 22, c.code, 2, 0.5f, 100, 50, 200, 150});
    ASSERT_EQ(out_->count, 1) << c.code;
    const TrackedFace* b = TrackedAt(out_, 0);
    EXPECT_FLOAT_EQ(b->x, c.x) << c.code;
    EXPECT_FLOAT_EQ(b->y, c.y) << c.code;
    EXPECT_FLOAT_EQ(b->w, 24.0f);
    EXPECT_EQ(b->orient, c.code);
    EXPECT_EQ(b->score, 0.9f);
    EXPECT_EQ(b->detected, 1);
  }
}

TEST_F(PnetBoxesTest, RegressionSquaringAndTinyBoxes) {
  // Width 12 * (1 + 0.25 - 0) = 15, height 12: squared to 15 about the centre.
  const float wider[4] = {0, 0, 0.25f, 0};
  Set(0, 0, 0.95f, wider);
  // 12 * (1 - 0.9583) = 0.5: dropped.
  const float tiny[4] = {0, 0, -0.9583f, 0};
  // This cell has the higher score, so its absence from the result is due to its size and not to
  // the threshold.
  Set(2, 3, 0.99f, tiny);
  Run({12 + 3 * 4, 12 + 2 * 4, 1, 0, 1.0f, 0, 0, 100, 100});
  ASSERT_EQ(out_->count, 1);
  const TrackedFace* b = TrackedAt(out_, 0);
  EXPECT_FLOAT_EQ(b->w, 15.0f);
  EXPECT_FLOAT_EQ(b->h, 15.0f);
  EXPECT_FLOAT_EQ(b->x, 0.0f);
  // Squaring adds 3 to the height, half of it above: 0 - 1.5. The box may leave the region, as it
  // is not clipped here.
  EXPECT_FLOAT_EQ(b->y, -1.5f);
}

TEST_F(PnetBoxesTest, SuppressionAndItsCap) {
  const float none[4] = {0, 0, 0, 0};
  for (int32_t c = 0; c < 4; ++c) Set(0, c, 0.81f + 0.01f * c, none);
  // Cells 4 input pixels apart give 12-pixel boxes with IoU 0.5 between
  // neighbours: suppressed pairwise from the best.
  Run({24, 20, 2, 0, 1.0f, 0, 0, 100, 100});
  // 0.84 removes 0.83, as an overlap equal to the limit already counts. 0.82 lies 8 pixels from
  // the best, with an IoU of 48 / 240 = 0.2, so it stays and removes 0.81.
  ASSERT_EQ(out_->count, 2);
  EXPECT_FLOAT_EQ(TrackedAt(out_, 0)->score, 0.84f);
  EXPECT_FLOAT_EQ(TrackedAt(out_, 1)->score, 0.82f);
  Set(2, 0, 0.9f, none);
  Run({24, 20, 2, 0, 1.0f, 0, 0, 100, 100}, 1);
  // Without the cap three boxes would remain, since the new one overlaps the others too little.
  // The cap keeps the best score, not the first cell in map order.
  ASSERT_EQ(out_->count, 1);
  EXPECT_FLOAT_EQ(TrackedAt(out_, 0)->score, 0.9f);
  // Maps without their channels give nothing.
  PnetBoxesFromMaps(mgr_.get(), out_, {score_.data(), 1, 3, 4, kPlane}, {regression_.data(), 4, 3, 4, kPlane},
                    {24, 20, 2, 0, 1.0f, 0, 0, 100, 100}, 0.8f, 0.5f, 0);
  // The score map declared one plane instead of two. The box from the previous run is gone as
  // well, so the list is emptied even when the maps are refused.
  EXPECT_EQ(out_->count, 0);
}

}  // namespace
