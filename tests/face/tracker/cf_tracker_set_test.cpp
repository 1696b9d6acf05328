// The correlation-filter states of the frame loop, step by step: starting,
// following, re-centring, ending, the maxFaces limit and memory failures.
#include "face/tracker/cf_tracker_set.h"

#include <gtest/gtest.h>

#include "face/face_images.h"
#include "face/tracker/tracked_face.h"
#include "support/block_manager.h"

namespace {

using facetest::FaceImage;

class CfTrackerSetTest : public testing::Test {
 protected:
  void SetUp() override {
    facetest::DrawWaveTexture(&frame_, 0, 0);
    pool_ = BlockPoolCreate(0, mgr_.get());
    tracked_ = TrackedListCreate(pool_, mgr_.get());
    ASSERT_EQ(CfTrackerSetInit(mgr_.get(), &set_, 2), 0);
  }
  void TearDown() override {
    CfTrackerSetRelease(mgr_.get(), &set_);
    BlockPoolRelease(&pool_, mgr_.get());
    EXPECT_EQ(mgr_.inUse(), 0u);
  }

  TrackedFace* AddFace(int32_t faceId, float x, float y, int32_t detected) {
    TrackedFace t{};
    t.orient = 1;
    t.x = t.x1 = t.x2 = x;
    t.y = t.y1 = t.y2 = y;
    t.w = t.w1 = t.w2 = t.h = t.h1 = t.h2 = 60.0f;
    t.score = 0.95f;
    t.detected = detected;
    t.faceId = faceId;
    return static_cast<TrackedFace*>(CandidateListAppend(tracked_, &t, mgr_.get()));
  }
  // The frame loop's start of a frame: no face is confirmed yet.
  void NewFrame() {
    for (int32_t i = 0; i < tracked_->count; ++i) {
      TrackedAt(tracked_, i)->detected = 0;
      TrackedAt(tracked_, i)->cfTracked = 0;
    }
  }
  int32_t Step() { return CfTrackerStep(mgr_.get(), &set_, frame_.desc(), tracked_); }
  CfFaceState* State(int32_t i) { return *CandidateListAt<CfFaceState*>(set_.states, i); }

  testsupport::BlockManager mgr_{8 << 20};
  FaceImage frame_{0x701, 320, 240};
  BlockPool* pool_ = nullptr;
  CandidateList* tracked_ = nullptr;
  CfTrackerSet set_{};
};

TEST_F(CfTrackerSetTest, AFaceIsStartedFollowedAndReCentred) {
  AddFace(4, 100, 80, 1);
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(set_.states->count, 1);
  EXPECT_EQ(State(0)->face.faceId, 4);

  // Not found by a network: the filter follows the face and pushes its box.
  NewFrame();
  ASSERT_EQ(Step(), 0);
  TrackedFace* face = TrackedAt(tracked_, 0);
  EXPECT_EQ(face->cfTracked, 1);
  EXPECT_EQ(face->x, 100.0f);
  EXPECT_EQ(face->x1, 100.0f);
  EXPECT_EQ(State(0)->framesSinceDetection, 1);

  // Found again: the state is re-centred on the detection, the record is left
  // to the frame loop.
  NewFrame();
  face->detected = 1;
  face->x = 104;
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(set_.states->count, 1);
  EXPECT_EQ(State(0)->framesSinceDetection, 0);
  EXPECT_EQ(State(0)->face.x, 104.0f);
  EXPECT_EQ(face->cfTracked, 0);
}

TEST_F(CfTrackerSetTest, AStateEndsWhenItsFaceLeavesTheList) {
  AddFace(1, 100, 80, 1);
  AddFace(2, 200, 80, 1);
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(set_.states->count, 2);
  // Face 1 is dropped by the frame loop; its state ends in the next step.
  TrackedFace keep = *TrackedAt(tracked_, 1);
  CandidateListClear(tracked_);
  CandidateListAppend(tracked_, &keep, mgr_.get());
  NewFrame();
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(set_.states->count, 1);
  EXPECT_EQ(State(0)->face.faceId, 2);
  EXPECT_EQ(TrackedAt(tracked_, 0)->cfTracked, 1);
}

TEST_F(CfTrackerSetTest, AFaceThatIsOnlyFollowedEndsAfterSixSteps) {
  AddFace(3, 100, 80, 1);
  ASSERT_EQ(Step(), 0);
  for (int frame = 1; frame <= 6; ++frame) {
    NewFrame();
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(TrackedAt(tracked_, 0)->cfTracked, 1) << "frame " << frame;
  }
  NewFrame();
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(TrackedAt(tracked_, 0)->cfTracked, 0);
  EXPECT_EQ(set_.states->count, 0);
}

TEST_F(CfTrackerSetTest, StatesStopOnceTheyOutnumberMaxFaces) {
  // maxFaces 2: a third start is still made in the step that reaches 2, none
  // after.
  AddFace(1, 40, 40, 1);
  AddFace(2, 120, 40, 1);
  AddFace(3, 200, 40, 1);
  AddFace(4, 40, 130, 1);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(set_.states->count, 3);
  NewFrame();
  TrackedAt(tracked_, 3)->detected = 1;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(set_.states->count, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(State(i)->face.faceId, i + 1);
}

TEST_F(CfTrackerSetTest, BoxesThatCannotBeFollowedGetNoState) {
  AddFace(1, 1, 80, 1);  // in the border band and small
  AddFace(2, 100, 80, 1);
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(set_.states->count, 1);
  EXPECT_EQ(State(0)->face.faceId, 2);
}

TEST_F(CfTrackerSetTest, MemoryFailuresEndTheStepWithFourAndLeakNothing) {
  AddFace(1, 100, 80, 1);
  AddFace(2, 200, 80, 1);
  for (long n = 1; n <= 16; ++n) {
    CfTrackerSetRelease(mgr_.get(), &set_);
    ASSERT_EQ(CfTrackerSetInit(mgr_.get(), &set_, 2), 0);
    NuMemTestFailNth(mgr_.get(), n);
    const int32_t code = Step();
    NuMemTestFailNth(mgr_.get(), 0);
    EXPECT_TRUE(code == 0 || code == 4) << code;
    for (int32_t i = 0; i < set_.states->count; ++i) EXPECT_EQ(State(i)->active, 1);
    // The next step starts the faces that are still missing.
    ASSERT_EQ(Step(), 0);
    EXPECT_EQ(set_.states->count, 2);
  }
}

TEST(CfTrackerSetInit, RefusesWhatItCannotHold) {
  testsupport::BlockManager mgr;
  CfTrackerSet set{};
  EXPECT_EQ(CfTrackerSetInit(mgr.get(), &set, 1 << 30), 4);
  CfTrackerSetRelease(mgr.get(), &set);
  // The pool, its first block (the three lists) and the two work tables.
  for (long n = 1; n <= 4; ++n) {
    NuMemTestFailNth(mgr.get(), n);
    EXPECT_EQ(CfTrackerSetInit(mgr.get(), &set, 10), 4) << n;
    CfTrackerSetRelease(mgr.get(), &set);
    EXPECT_EQ(mgr.inUse(), 0u);
  }
  CfTrackerSetRelease(mgr.get(), nullptr);
}

}  // namespace
