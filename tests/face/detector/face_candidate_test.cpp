// The detector's box operations: overlap ratios, the known-face test, the
// quicksort's order of equal keys, the three kinds of suppression and the
// scaled copy.
#include "face/detector/face_candidate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/block_manager.h"

namespace {

FaceCandidate Box(float x, float y, float w, float h, float score = 0.0f, int32_t orient = 1) {
  return FaceCandidate{orient, x, y, w, h, score};
}

class FaceCandidateTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    list_ = FaceCandidateListCreate(pool_, mgr_.get());
    known_ = FaceCandidateListCreate(pool_, mgr_.get());
    ASSERT_NE(known_, nullptr);
  }
  void TearDown() override {
    BlockPoolRelease(&pool_, mgr_.get());
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  void Put(CandidateList* list, const std::vector<FaceCandidate>& boxes) {
    CandidateListClear(list);
    for (const FaceCandidate& b : boxes) CandidateListAppend(list, &b, mgr_.get());
  }
  // The scores of the list in order (the tests give every box its own score).
  std::vector<float> Scores(const CandidateList* list) {
    std::vector<float> s;
    for (int32_t i = 0; i < list->count; ++i) s.push_back(CandidateAt(list, i)->score);
    return s;
  }

  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* list_ = nullptr;
  CandidateList* known_ = nullptr;
};

TEST(OverlapRatios, RatiosAndModes) {
  struct Case {
    FaceCandidate a, b;
    int32_t mode;
    float iou, minRatio;
  };
  const Case cases[] = {
      {Box(0, 0, 10, 10), Box(0, 0, 10, 10), kOverlapBoth, 1.0f, 1.0f},      // identical
      {Box(0, 0, 20, 20), Box(5, 5, 10, 10), kOverlapBoth, 0.25f, 1.0f},     // inside a box four times its area
      {Box(0, 0, 20, 20), Box(5, 5, 10, 10), kOverlapUnion, 0.25f, 0.0f},    // mode 0 keeps only the union ratio
      {Box(0, 0, 20, 20), Box(5, 5, 10, 10), kOverlapSmaller, 0.0f, 1.0f},   // mode 1 only the smaller one
      {Box(0, 0, 20, 20), Box(5, 5, 10, 10), 7, 0.25f, 1.0f},                // any other mode keeps both
      {Box(0, 0, 10, 10), Box(10, 0, 10, 10), kOverlapBoth, 0.0f, 0.0f},     // touching edges
      {Box(0, 0, 10, 10), Box(5, 0, 10, 10), kOverlapBoth, 1.0f / 3, 0.5f},  // half of each
  };
  for (const Case& c : cases) {
    float iou = -1.0f, minRatio = -1.0f;
    OverlapRatios(&c.a, &c.b, &iou, &minRatio, c.mode);
    EXPECT_FLOAT_EQ(iou, c.iou);
    EXPECT_FLOAT_EQ(minRatio, c.minRatio);
  }
  const FaceCandidate empty = Box(3, 3, 0, 0);
  float iou = 0.0f, minRatio = 0.0f;
  OverlapRatios(&empty, &empty, &iou, &minRatio, kOverlapBoth);
  EXPECT_TRUE(std::isnan(iou) && std::isnan(minRatio));
}

TEST(SortCandidates, EqualKeysFollowThePartition) {
  struct Case {
    std::vector<float> keys;  // scores; a record's area is its score too
    int32_t mode;
    std::vector<int32_t> order;  // the records' original positions, in sorted order
  };
  const Case cases[] = {
      {{1, 1}, kSortCandidatesByScore, {1, 0}},        // A, B -> B, A
      {{1, 1, 1}, kSortCandidatesByScore, {2, 0, 1}},  // A, B, C -> C, A, B
      {{0.2f, 0.9f, 0.5f}, kSortCandidatesByScore, {1, 2, 0}},
      {{4, 9, 1, 9}, kSortCandidatesByArea, {3, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<FaceCandidate> records;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const float side = std::sqrt(c.keys[i]);
      // The area mode must not look at the score and the score mode not at the area.
      records.push_back(c.mode == kSortCandidatesByArea ? Box(0, 0, side, side, -static_cast<float>(i))
                                                        : Box(0, 0, 1.0f + static_cast<float>(i), 1, c.keys[i]));
      records.back().orient = static_cast<int32_t>(i);
    }
    SortCandidates(records.data(), 0, static_cast<int32_t>(records.size()) - 1, c.mode);
    std::vector<int32_t> order;
    for (const FaceCandidate& r : records) order.push_back(r.orient);
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(FaceCandidateTest, SuppressionsKeepTheBestOfEachOverlap) {
  struct Case {
    const char* what;
    std::vector<FaceCandidate> boxes;
    float threshold;
    int32_t overlapMode, sortMode, maxKeep;
    std::vector<float> kept;  // scores, in the list's new order
  };
  const Case cases[] = {
      {"identical boxes",
       {Box(0, 0, 10, 10, 0.6f), Box(0, 0, 10, 10, 0.8f)},
       0.5f,
       kOverlapUnion,
       kSortCandidatesByScore,
       0,
       {0.8f}},
      {"one inside another of four times its area, union only",
       {Box(0, 0, 20, 20, 0.9f), Box(5, 5, 10, 10, 0.7f)},
       0.5f,
       kOverlapUnion,
       kSortCandidatesByScore,
       0,
       {0.9f, 0.7f}},
      {"one inside another of four times its area, both ratios",
       {Box(5, 5, 10, 10, 0.7f), Box(0, 0, 20, 20, 0.9f)},
       0.5f,
       kOverlapBoth,
       kSortCandidatesByScore,
       0,
       {0.9f}},
      {"the smaller box kept when it scores higher",
       {Box(0, 0, 20, 20, 0.5f), Box(5, 5, 10, 10, 0.7f)},
       0.5f,
       kOverlapBoth,
       kSortCandidatesByScore,
       0,
       {0.7f}},
      {"by area the larger box stays",
       {Box(5, 5, 10, 10, 0.7f), Box(0, 0, 20, 20, 0.5f)},
       0.7f,
       kOverlapBoth,
       kSortCandidatesByArea,
       0,
       {0.5f}},
      {"touching edges",
       {Box(0, 0, 10, 10, 0.6f), Box(10, 0, 10, 10, 0.8f)},
       0.5f,
       kOverlapBoth,
       kSortCandidatesByScore,
       0,
       {0.8f, 0.6f}},
      {"boxes of zero area",
       {Box(0, 0, 0, 0, 0.6f), Box(0, 0, 0, 0, 0.8f)},
       0.5f,
       kOverlapBoth,
       kSortCandidatesByScore,
       0,
       {0.8f, 0.6f}},
      {"a cap on the count",
       {Box(0, 0, 1, 1, 0.1f), Box(5, 0, 1, 1, 0.3f), Box(9, 0, 1, 1, 0.2f)},
       0.5f,
       kOverlapBoth,
       kSortCandidatesByScore,
       2,
       {0.3f, 0.2f}},
      {"a suppressed box suppresses nothing",  // b (IoU 0.43 with a) is dropped; c overlaps only b as much
       {Box(0, 0, 10, 10, 0.9f), Box(4, 0, 10, 10, 0.8f), Box(8, 0, 10, 10, 0.7f)},
       0.4f,
       kOverlapUnion,
       kSortCandidatesByScore,
       0,
       {0.9f, 0.7f}},
  };
  for (const Case& c : cases) {
    Put(list_, c.boxes);
    EXPECT_EQ(SuppressOverlaps(mgr_.get(), list_, c.threshold, c.overlapMode, c.sortMode, c.maxKeep), 0) << c.what;
    EXPECT_EQ(Scores(list_), c.kept) << c.what;
  }
  Put(list_, {});
  EXPECT_EQ(SuppressOverlaps(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortCandidatesByScore, 0), 0);
}

TEST_F(FaceCandidateTest, SuppressionWithoutScratchLeavesTheListAsItWas) {
  Put(list_, {Box(0, 0, 10, 10, 0.2f), Box(0, 0, 10, 10, 0.8f)});
  NuMemTestFailNth(mgr_.get(), 1);
  EXPECT_EQ(SuppressOverlaps(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortCandidatesByScore, 0), 4);
  NuMemTestFailNth(mgr_.get(), 0);
  EXPECT_EQ(Scores(list_), (std::vector<float>{0.2f, 0.8f}));
}

TEST_F(FaceCandidateTest, KnownFacesCoveringHalfTheSmallerBoxDropIt) {
  Put(known_, {Box(100, 100, 50, 50)});
  struct Case {
    FaceCandidate c;
    int32_t overlaps;
  };
  const Case cases[] = {
      {Box(100, 100, 50, 50), 1},  // the same face
      {Box(90, 90, 80, 80), 1},    // covers the known face: the smaller one lies wholly inside
      {Box(125, 100, 50, 50), 1},  // half of the smaller box
      {Box(126, 100, 50, 50), 0},  // just under half, and an IoU of 0.32
      {Box(300, 300, 50, 50), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OverlapsKnownFace(known_, &c.c), c.overlaps) << c.c.x;
  CandidateListClear(known_);
  EXPECT_EQ(OverlapsKnownFace(known_, &cases[0].c), 0);

  Put(known_, {Box(100, 100, 50, 50)});
  Put(list_, {Box(0, 0, 40, 40, 0.1f), Box(100, 100, 50, 50, 0.2f), Box(300, 0, 40, 40, 0.3f)});
  EXPECT_EQ(DropKnownFaces(mgr_.get(), list_, known_), 0);
  EXPECT_EQ(Scores(list_), (std::vector<float>{0.1f, 0.3f}));
}

TEST_F(FaceCandidateTest, ScaledCopyAppendsNormalisedRecords) {
  Put(known_, {Box(64, 48, 320, 240, 0.5f, 3)});
  Put(list_, {Box(1, 1, 1, 1)});
  EXPECT_EQ(CopyScaledCandidates(mgr_.get(), known_, list_, 640, 480), 0);
  ASSERT_EQ(list_->count, 2);
  const FaceCandidate& c = *CandidateAt(list_, 1);
  EXPECT_FLOAT_EQ(c.x, 0.1f);
  EXPECT_FLOAT_EQ(c.y, 0.1f);
  EXPECT_FLOAT_EQ(c.w, 0.5f);
  EXPECT_FLOAT_EQ(c.h, 0.5f);
  EXPECT_EQ(c.orient, 3);
  EXPECT_FLOAT_EQ(c.score, 0.5f);
  EXPECT_EQ(CopyScaledCandidates(mgr_.get(), nullptr, list_, 1, 1), 0);
  EXPECT_EQ(list_->count, 2);
}

}  // namespace
