// The tracker's box operations: sort orders, suppression by score and by
// identity, the known-face filter and the scaled copy.
#include "face/tracker/tracked_face.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/block_manager.h"

namespace {

// Hand-made boxes go through one box operation at a time, and the faceId given to each box serves
// as its label, so reading the ids back shows both which boxes survived and in what order. The
// sort tests work on plain vectors. The others share a fixture whose two lists come from one pool:
// Put fills a list, the operation changes it in place or appends to it, and Ids reads it back.
// Several tests also make an allocation fail on purpose to check that the lists stay as they were.
TrackedFace Box(float x, float y, float w, float h, float score = 0.0f, int32_t faceId = 0) {
  TrackedFace t{};
  t.x = x;
  t.y = y;
  t.w = w;
  t.h = h;
  t.score = score;
  t.faceId = faceId;
  return t;
}

class TrackedFaceTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    list_ = TrackedListCreate(pool_, mgr_.get());
    known_ = TrackedListCreate(pool_, mgr_.get());
    ASSERT_NE(known_, nullptr);
  }
  void TearDown() override {
    // Releasing the pool is the only cleanup for both lists, so the zero check below also covers
    // what they held.
    BlockPoolRelease(&pool_, mgr_.get());
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  // Replaces the contents rather than adding to them, so a test can refill a list that an earlier
  // call has changed.
  void Put(CandidateList* list, std::vector<TrackedFace> boxes) {
    CandidateListClear(list);
    for (const TrackedFace& b : boxes) CandidateListAppend(list, &b, mgr_.get());
  }
  std::vector<int32_t> Ids(const CandidateList* list) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < list->count; ++i) ids.push_back(TrackedAt(list, i)->faceId);
    return ids;
  }

  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* list_ = nullptr;
  CandidateList* known_ = nullptr;
};

TEST(SortTrackedFaces, OrdersAndTies) {
  struct Case {
    std::vector<float> scores;
    std::vector<int32_t> ids;
    int32_t mode;
    std::vector<int32_t> want;  // ids in sorted order
  };
  // Scores sort from high to low and ids from low to high. In the third row ids 2 and 4 tie at 0.7
  // and stay in input order behind id 5.
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f}, {1, 2, 3}, kSortByScore, {1, 2, 3}},  // equal scores keep their order
      {{0.5f, 0.9f}, {1, 2}, kSortByScore, {2, 1}},
      {{0.1f, 0.7f, 0.3f, 0.7f, 0.9f}, {1, 2, 3, 4, 5}, kSortByScore, {5, 2, 4, 3, 1}},
      {{0, 0, 0, 0}, {7, 3, 9, 1}, kSortByFaceId, {1, 3, 7, 9}},
  };
  for (const Case& c : cases) {
    std::vector<TrackedFace> r;
    for (size_t i = 0; i < c.scores.size(); ++i) r.push_back(Box(0, 0, 1, 1, c.scores[i], c.ids[i]));
    // Both bounds are inclusive, hence size minus one.
    SortTrackedFaces(r.data(), 0, static_cast<int32_t>(r.size()) - 1, c.mode);
    std::vector<int32_t> got;
    for (const TrackedFace& t : r) got.push_back(t.faceId);
    EXPECT_EQ(got, c.want);
  }
}

TEST(SortTrackedFaces, ReversedRunsComeOutInOrder) {
  std::vector<TrackedFace> r;
  // Ids run from 2000 down to 1 while scores rise from 0 to 1999, so sorting by id has to reverse
  // the whole array.
  for (int32_t i = 0; i < 2000; ++i) r.push_back(Box(0, 0, 1, 1, static_cast<float>(i), 2000 - i));
  SortTrackedFaces(r.data(), 0, 1999, kSortByFaceId);
  for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(r[static_cast<size_t>(i)].faceId, i + 1);
  // Id 1 now leads with score 1999, so the array is already in falling score order and this sort
  // must leave it alone.
  SortTrackedFaces(r.data(), 0, 1999, kSortByScore);
  for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(r[static_cast<size_t>(i)].faceId, i + 1);
}

TEST_F(TrackedFaceTest, IdenticalTrackedFacesKeepTheSmallerIdentity) {
  Put(list_, {Box(10, 10, 50, 50, 0.9f, 7), Box(10, 10, 50, 50, 0.8f, 3), Box(200, 10, 50, 50, 0.8f, 5)});
  // Id 7 has the better score, but sorting by id puts 3 first, and the earlier of two overlapping
  // boxes is kept. Id 5 starts at x = 200, clear of both.
  ASSERT_EQ(SuppressTrackedFaces(mgr_.get(), list_, 0.7f, kOverlapBoth, kSortByFaceId, 0), 0);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{3, 5}));
}

TEST_F(TrackedFaceTest, ABoxInsideALargerOneGoesOnlyWhenTheSmallerAreaCounts) {
  // A quarter of the other's area: iou 0.25, minRatio 1.
  const std::vector<TrackedFace> boxes = {Box(0, 0, 100, 100, 0.9f, 1), Box(25, 25, 50, 50, 0.95f, 2)};
  Put(list_, boxes);
  // Id 2 scores higher and comes first. The intersection of 2500 is all of its area, so the ratio
  // of 1 exceeds 0.7 and the larger box goes.
  SuppressTrackedFaces(mgr_.get(), list_, 0.7f, kOverlapBoth, kSortByScore, 0);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{2}));
  // The call above removed a box from the list, so it is filled again.
  Put(list_, boxes);
  SuppressTrackedFaces(mgr_.get(), list_, 0.5f, kOverlapUnion, kSortByScore, 0);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{2, 1}));
}

TEST_F(TrackedFaceTest, SuppressionCapsTouchingBoxesAndZeroAreas) {
  // Boxes that only touch never suppress each other; zero areas flag nothing.
  Put(list_, {Box(0, 0, 10, 10, 0.1f, 1), Box(10, 0, 10, 10, 0.2f, 2), Box(5, 5, 0, 0, 0.3f, 3),
              Box(5, 5, 0, 0, 0.25f, 4), Box(20, 0, 10, 10, 0.05f, 5)});
  // Ids 3 and 4 are the same empty box, yet both stay. Ids 1, 2 and 5 share only the edges at x =
  // 10 and x = 20. A last argument of 0 sets no cap.
  SuppressTrackedFaces(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortByScore, 0);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{3, 4, 2, 1, 5}));
  // With a cap of 2 only the two best scores remain.
  SuppressTrackedFaces(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortByScore, 2);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{3, 4}));
}

TEST_F(TrackedFaceTest, SuppressionWithoutScratchLeavesTheList) {
  Put(list_, {Box(0, 0, 10, 10, 0.1f, 1), Box(0, 0, 10, 10, 0.9f, 2)});
  // Armed after Put, so that the failure hits the suppression and not the appends.
  NuMemTestFailNth(mgr_.get(), 1);
  EXPECT_EQ(SuppressTrackedFaces(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortByScore, 0), 4);
  // A successful run would have left only id 2. Both ids in their first order show that the list
  // was not even sorted.
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{1, 2}));
  CandidateListClear(list_);
  EXPECT_EQ(SuppressTrackedFaces(mgr_.get(), list_, 0.5f, kOverlapBoth, kSortByScore, 0), 0);
}

TEST_F(TrackedFaceTest, CandidatesOverlappingAKnownFaceAreDropped) {
  Put(known_, {Box(0, 0, 100, 100)});
  // minRatio 0.5 exactly: dropped. minRatio 0.49, iou below 0.5: kept. iou 0.68:
  // dropped.
  Put(list_, {Box(50, 0, 100, 100, 0, 1), Box(51, 0, 100, 100, 0, 2), Box(10, 10, 100, 100, 0, 3),
              Box(300, 300, 10, 10, 0, 4)});
  // Id 1 shares 50 x 100 = 5000 of 10000, exactly 0.5, and goes. Id 2 shares 4900 and stays. Id 3
  // shares 90 x 90 = 8100 of a union of 11900.
  DropOverlappingCandidates(mgr_.get(), list_, known_);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(OverlapsAnyTracked(known_, TrackedAt(list_, 0)), 0);

  // Nothing known: nothing dropped; no copy to be had: nothing changes.
  CandidateListClear(known_);
  DropOverlappingCandidates(mgr_.get(), list_, known_);
  EXPECT_EQ(list_->count, 2);
  // This known face equals candidate 4, which would be dropped if the allocation below succeeded.
  Put(known_, {Box(300, 300, 10, 10)});
  NuMemTestFailNth(mgr_.get(), 1);
  DropOverlappingCandidates(mgr_.get(), list_, known_);
  EXPECT_EQ(Ids(list_), (std::vector<int32_t>{2, 4}));
}

TEST_F(TrackedFaceTest, ScaledCopyAppendsFractionsOfTheFrame) {
  // An entry already in the target shows that the copy appends instead of overwriting.
  Put(known_, {Box(1, 1, 1, 1, 0, 9)});
  Put(list_, {Box(64, 48, 320, 240, 0.5f, 4)});
  // x and w are divided by 640, y and h by 480: 64 / 640 = 0.1 and 240 / 480 = 0.5. Score and id
  // are carried over unscaled.
  CopyScaledTracked(mgr_.get(), list_, known_, 640, 480);
  ASSERT_EQ(known_->count, 2);
  const TrackedFace* t = TrackedAt(known_, 1);
  EXPECT_FLOAT_EQ(t->x, 0.1f);
  EXPECT_FLOAT_EQ(t->y, 0.1f);
  EXPECT_FLOAT_EQ(t->w, 0.5f);
  EXPECT_FLOAT_EQ(t->h, 0.5f);
  EXPECT_EQ(t->score, 0.5f);
  EXPECT_EQ(t->faceId, 4);
  // A null source adds nothing and keeps the existing entries.
  CopyScaledTracked(mgr_.get(), nullptr, known_, 1, 1);
  EXPECT_EQ(known_->count, 2);
}

}  // namespace
