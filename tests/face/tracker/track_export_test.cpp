// The smoothed report of tracked faces and the box history it averages.
#include "face/tracker/track_export.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/block_manager.h"

namespace {

// Drives the export with hand-built faces and reads back the rectangles it writes. A face carries
// its last three boxes and the box last reported, and the report leaves that box only when the
// mean of the three differs enough in centre or size. The fixture builds the list from a block
// pool and points the result at arrays filled with -7, so untouched entries stay recognisable. The
// history shift that feeds the average is tested on its own, without the fixture.
class TrackExportTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    tracked_ = TrackedListCreate(pool_, mgr_.get());
    ASSERT_NE(tracked_, nullptr);
    // The result keeps raw pointers into these vectors, so they must not be resized afterwards.
    // Their ten entries match the limit that Export passes.
    result_ = {0, orient_.data(), rects_.data(), ids_.data(), confidence_.data()};
  }
  void TearDown() override { BlockPoolRelease(&pool_, mgr_.get()); }

  // A face reported at (x, y, side, side) whose last three boxes are the
  // reported one moved by (dx, dy) and grown by dside.
  TrackedFace* Add(float x, float y, float side, float dx, float dy, float dside) {
    TrackedFace t{};
    t.orient = 2;
    // Read before the append, so the first face of an empty list gets 40 and the third 42.
    t.faceId = 40 + tracked_->count;
    t.score = 0.75f;
    t.rx = x;
    t.ry = y;
    t.rw = t.rh = side;
    // With three equal boxes the mean is that box, and the expected values need no averaging.
    t.x = t.x1 = t.x2 = x + dx;
    t.y = t.y1 = t.y2 = y + dy;
    t.w = t.w1 = t.w2 = t.h = t.h1 = t.h2 = side + dside;
    return static_cast<TrackedFace*>(CandidateListAppend(tracked_, &t, mgr_.get()));
  }

  FaceRect Export() {
    TrackFaceExport(tracked_, 10, &result_, 640, 480);
    return rects_[0];
  }

  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* tracked_ = nullptr;
  std::vector<int32_t> orient_ = std::vector<int32_t>(10, -7);
  std::vector<FaceRect> rects_ = std::vector<FaceRect>(10, FaceRect{-7, -7, -7, -7});
  std::vector<int32_t> ids_ = std::vector<int32_t>(10, -7);
  std::vector<float> confidence_ = std::vector<float>(10, -7.0f);
  FaceTrackResult result_{};
};

TEST_F(TrackExportTest, ANewFaceReportsItsDetectedBoxTruncated) {
  TrackedFace* t = Add(100.7f, 50.2f, 80.9f, 0, 0, 0);
  const FaceRect r = Export();
  EXPECT_EQ(result_.count, 1);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  // The sum is truncated, not its parts: 100 + 80 would give 180.
  EXPECT_EQ(r.right, 181);  // 100.7 + 80.9 = 181.6
  EXPECT_EQ(r.bottom, 131);
  EXPECT_EQ(orient_[0], 2);
  EXPECT_EQ(ids_[0], 40);
  EXPECT_EQ(confidence_[0], 0.75f);
  // The record keeps its fraction; only the exported rectangle is cut to whole pixels.
  EXPECT_FLOAT_EQ(t->rx, 100.7f);
}

TEST_F(TrackExportTest, TheCentreMovesOnlyPastItsThreshold) {
  struct Case {
    float side, move;
    bool follows;
  };
  // 100 px: f = 20, moves of 4 stay (80 is not above 100), 6 follow. 200 px
  // (5 * 200 > 640): f = 10, 15 stays, 25 follows. Exactly at the threshold:
  // stays.
  for (const Case c : {Case{100, 4, false}, Case{100, 6, true}, Case{100, 5, false}, Case{200, 15, false},
                       Case{200, 25, true}, Case{200, 20, false}}) {
    CandidateListClear(tracked_);
    Add(200, 100, c.side, c.move, 0, 0);
    const FaceRect r = Export();
    // Past the threshold the box takes the whole move, 200 to 206 for a move of 6, not just the
    // excess.
    EXPECT_EQ(r.left, c.follows ? 200 + static_cast<int32_t>(c.move) : 200) << c.side << " " << c.move;
    EXPECT_EQ(r.right - r.left, static_cast<int32_t>(c.side));
    CandidateListClear(tracked_);
    // The same distance upwards, so the threshold has to work on the size of the move and not its
    // sign.
    Add(200, 100, c.side, 0, -c.move, 0);
    EXPECT_EQ(Export().top, c.follows ? 100 - static_cast<int32_t>(c.move) : 100);
  }
}

TEST_F(TrackExportTest, TheSizeChangesOnlyPastAFifth) {
  // Mean width 122 against 100: 22 * 5 = 110 is not above 122. 130: 150 > 130.
  Add(200, 100, 100, -11, -11, 22);
  FaceRect r = Export();
  EXPECT_EQ(r.right - r.left, 100);
  EXPECT_EQ(r.left, 200);  // the centre did not move either
  CandidateListClear(tracked_);
  // Moving by -15 while growing by 30 keeps the centre at 250, so only the size rule acts and the
  // left edge becomes 250 - 65 = 185.
  Add(200, 100, 100, -15, -15, 30);
  r = Export();
  EXPECT_EQ(r.right - r.left, 130);
  EXPECT_EQ(r.left, 185);
}

TEST_F(TrackExportTest, BoxesAreNotClippedAndTruncateTowardZero) {
  TrackedFace t{};
  // Rounding down would give -1 here and -21 for the top. The right edge, 699.5, lies beyond the
  // 640 pixel frame and is still reported as 699.
  t.x = t.x1 = t.x2 = t.rx = -0.5f;
  t.y = t.y1 = t.y2 = t.ry = -20.25f;
  t.w = t.w1 = t.w2 = t.rw = 700.0f;
  t.h = t.h1 = t.h2 = t.rh = 30.0f;
  CandidateListAppend(tracked_, &t, mgr_.get());
  const FaceRect r = Export();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, -20);
  EXPECT_EQ(r.right, 699);
  EXPECT_EQ(r.bottom, 9);
}

TEST_F(TrackExportTest, OnlyMaxFacesAreReportedAndLaterEntriesKeepTheirContent) {
  for (int i = 0; i < 5; ++i) Add(10.0f + 100 * i, 10, 50, 0, 0, 0);
  TrackFaceExport(tracked_, 3, &result_, 640, 480);
  EXPECT_EQ(result_.count, 3);
  EXPECT_EQ(ids_[2], 42);
  EXPECT_EQ(ids_[3], -7);
  EXPECT_EQ(rects_[3].left, -7);
  EXPECT_EQ(confidence_[3], -7.0f);
  // The limit cuts the report and not the list: the fourth face is still there at 10 + 300.
  EXPECT_EQ(TrackedAt(tracked_, 3)->rx, 310.0f);
}

TEST(PushTrackHistory, ShiftsTheHistoryAndTakesTheNewBox) {
  // The boxes use distinct numbers, so a value taken from the wrong field or shifted in the wrong
  // order shows up.
  TrackedFace dst{};
  dst.x = 1;
  dst.x1 = 2;
  dst.x2 = 3;
  dst.y = 4;
  dst.y1 = 5;
  dst.w = 6;
  dst.w1 = 7;
  dst.h = 8;
  dst.h1 = 9;
  dst.rx = 11;
  dst.detected = 1;
  dst.cfTracked = 1;
  dst.orientMismatch = 3;
  TrackedFace src{};
  src.orient = 4;
  src.x = 20;
  src.y = 21;
  src.w = 22;
  src.h = 23;
  src.score = 0.5f;
  src.faceId = 99;
  src.detected = 0;
  src.rx = 50;
  PushTrackHistory(&src, &dst);
  EXPECT_EQ(dst.x, 20);
  EXPECT_EQ(dst.x1, 1);
  // The old x1. The shift has to run from the oldest entry, or x2 would receive a value already
  // replaced; the former x2 of 3 drops out.
  EXPECT_EQ(dst.x2, 2);
  EXPECT_EQ(dst.y1, 4);
  EXPECT_EQ(dst.y2, 5);
  EXPECT_EQ(dst.w1, 6);
  EXPECT_EQ(dst.w2, 7);
  EXPECT_EQ(dst.h1, 8);
  EXPECT_EQ(dst.h2, 9);
  EXPECT_EQ(dst.orient, 4);
  EXPECT_EQ(dst.score, 0.5f);
  EXPECT_EQ(dst.faceId, 99);
  // The last reported box and the tracking flags stay those of dst, although src holds 50 and 0
  // for the first two.
  EXPECT_EQ(dst.rx, 11);
  EXPECT_EQ(dst.detected, 1);
  EXPECT_EQ(dst.cfTracked, 1);
  EXPECT_EQ(dst.orientMismatch, 3);
}

}  // namespace
