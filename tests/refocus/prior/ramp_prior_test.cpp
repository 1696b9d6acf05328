/*
 * Checks the life of a RampPrior: creation with a zero profile, computation from a subject
 * rectangle and faces, application to a mask, and destruction. The profile holds one protection
 * value per line along the body axis, so a turn between upright and sideways changes its length.
 * RampPriorCompute fills it in, and RampPriorApply stretches it over the output and lowers the
 * mask where protection is high. The fixture owns one prior and one counting manager, and each
 * test ends by checking that no block is left.
 */
#include "refocus/prior/ramp_prior.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "refocus/image/refocus_result.h"
#include "refocus/prior/prior_tables.h"
#include "tests/support/block_manager.h"
#include "tests/support/gray_mask.h"

namespace {

using testsupport::BlockManager;
using testsupport::GrayMask;

// Ten faces as the face list holds them; only the first `count` are read.
struct FaceList10 {
  int32_t orient[10] = {};
  FaceRect rects[10] = {};
  // The result points into this object, so the FaceList10 must outlive the view.
  RampPriorFaces view(int32_t count) const { return {count, orient, rects}; }
};

class RampPriorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Also runs after tests that destroyed the prior themselves, which works because
    // RampPriorDestroy resets the pointer to null.
    RampPriorDestroy(&prior_);
    EXPECT_EQ(manager_.inUse(), 0u);
  }

  void Create(const ImageDescriptor* mask, int32_t orientCode) {
    // Needs prior_ to be null, because RampPriorCreate refuses a handle that is already held. A
    // failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(RampPriorCreate(manager_.get(), nullptr, &prior_, mask, orientCode, 0), kRefocusOk);
  }

  // An upright 300 x 400 fit mask whose subject rectangle covers lines 100
  // to 300, clear of the bottom edge.
  void ComputeSubjectAboveTheEdge() {
    GrayMask mask(300, 400, 0);
    mask.fillRows(0, 40, 255);
    Create(mask.image(), 1);
    FaceList10 faces;
    faces.orient[0] = 1;
    faces.rects[0] = {10, 10, 200, 70};
    const RampPriorFaces view = faces.view(1);
    const int32_t rect[4] = {50, 100, 250, 300};
    ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 2.0f), kRefocusOk);
  }

  BlockManager manager_;
  RampPrior* prior_ = nullptr;
};

TEST_F(RampPriorTest, CreateSizesTheProfileAlongTheBodyAxis) {
  GrayMask mask(300, 400, 0);
  Create(mask.image(), 1);
  EXPECT_EQ(prior_->profileLength, 400);
  EXPECT_EQ(prior_->orientation, 1);
  EXPECT_TRUE(std::all_of(prior_->profile, prior_->profile + 400, [](uint8_t v) { return v == 0; }));
  RampPriorDestroy(&prior_);
  EXPECT_EQ(prior_, nullptr);
  // Code 6 folds to 2, which runs the profile along the columns, so its length is the width of 300
  // instead of the height of 400.
  Create(mask.image(), 6);
  EXPECT_EQ(prior_->profileLength, 300);
  EXPECT_EQ(prior_->orientation, 2);
}

TEST_F(RampPriorTest, CreateRefusesBadArgumentsAndReportsNoMemory) {
  GrayMask mask(30, 40, 0);
  EXPECT_EQ(RampPriorCreate(manager_.get(), nullptr, nullptr, mask.image(), 1, 0), kRefocusBadArgument);
  EXPECT_EQ(RampPriorCreate(manager_.get(), nullptr, &prior_, nullptr, 1, 0), kRefocusBadArgument);
  Create(mask.image(), 1);
  RampPrior* held = prior_;
  EXPECT_EQ(RampPriorCreate(manager_.get(), nullptr, &prior_, mask.image(), 1, 0), kRefocusBadArgument);
  EXPECT_EQ(prior_, held);
  RampPriorDestroy(&prior_);
  // Failing the first and then the second allocation covers a creation that stops halfway: the
  // block already taken must be given back and the handle stay null.
  for (long nth : {1L, 2L}) {
    NuMemTestFailNth(manager_.get(), nth);
    EXPECT_EQ(RampPriorCreate(manager_.get(), nullptr, &prior_, mask.image(), 1, 0), kRefocusNoMemory);
    EXPECT_EQ(prior_, nullptr);
    EXPECT_EQ(manager_.inUse(), 0u);
  }
  RampPriorDestroy(nullptr);
}

TEST_F(RampPriorTest, LargestFaceDecidesTheAxis) {
  GrayMask mask(300, 400, 0);
  Create(mask.image(), 1);
  FaceList10 faces;
  faces.orient[0] = 1;
  faces.rects[0] = {0, 0, 20, 20};
  faces.orient[1] = 6;
  // This face measures 50 x 60 against 20 x 20, so its code 6 wins over the upright code the prior
  // was created with, and the profile goes from 400 lines to 300.
  faces.rects[1] = {100, 100, 150, 160};
  const int32_t rect[4] = {50, 50, 200, 300};
  const RampPriorFaces view = faces.view(2);
  ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 1.0f), kRefocusOk);
  EXPECT_EQ(prior_->orientation, 2);
  EXPECT_EQ(prior_->profileLength, 300);
}

// A subject reaching the bottom edge that is not shaped like a person gets a
// softer curve the shorter it is against the smallest face.
TEST_F(RampPriorTest, LevelFollowsSubjectToFaceRatio) {
  const struct {
    int32_t faceHeight;  // before the scale of 2
    int32_t level;
  } cases[] = {{25, 1}, {50, 2}, {60, 3}};
  GrayMask mask(300, 400, 0);
  mask.fillRows(0, 40, 255);  // all of it in the top bin
  for (const auto& c : cases) {
    // Create needs an empty handle, so the prior of the previous case has to go first.
    RampPriorDestroy(&prior_);
    Create(mask.image(), 1);
    FaceList10 faces;
    faces.orient[0] = 1;
    faces.rects[0] = {10, 10, 200, 10 + c.faceHeight};
    faces.orient[1] = 1;
    faces.rects[1] = {0, 0, 5, 200};  // larger extent, not the smallest
    const RampPriorFaces view = faces.view(2);
    const int32_t rect[4] = {50, 0, 250, 400};
    ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 2.0f), kRefocusOk);
    EXPECT_EQ(prior_->level, c.level) << "face " << c.faceHeight;
  }
  const uint8_t* curve = RampCurveLevel3;
  for (int32_t p = 0; p < 400; ++p) {
    ASSERT_EQ(prior_->profile[p], curve[255 - ((400 - p) * 255) / 400]) << "line " << p;
    ASSERT_LE(prior_->profile[p], 170);
  }
}

TEST_F(RampPriorTest, PersonShapedOrCutOffSubjectsKeepLevelOne) {
  // Not reaching the bottom: the lines below fall linearly from 255.
  ComputeSubjectAboveTheEdge();
  EXPECT_EQ(prior_->level, 1);
  EXPECT_EQ(prior_->profile[99], 0);
  EXPECT_EQ(prior_->profile[100], RampCurveLevel1[0]);
  EXPECT_EQ(prior_->profile[299], RampCurveLevel1[255 - 255 / 200]);
  EXPECT_EQ(prior_->profile[300], 255);
  EXPECT_EQ(prior_->profile[399], 255 - (99 * 32) / 100);
}

TEST_F(RampPriorTest, BodyAtTheTopRisesBeforeTheRectangle) {
  GrayMask mask(300, 400, 0);
  Create(mask.image(), 4);
  FaceList10 faces;
  faces.orient[0] = 8;  // folds to 4
  faces.rects[0] = {10, 10, 60, 60};
  const RampPriorFaces view = faces.view(1);
  const int32_t rect[4] = {0, 100, 300, 400};
  ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 1.0f), kRefocusOk);
  EXPECT_EQ(prior_->orientation, 4);
  EXPECT_EQ(prior_->level, 1);
  // The mirror image of the bottom case: the margin of 100 lines climbs from 223 at the frame edge
  // to 255 beside the rectangle.
  EXPECT_EQ(prior_->profile[0], 255 - 32);
  EXPECT_EQ(prior_->profile[99], 255);
  EXPECT_EQ(prior_->profile[100], 255);
  EXPECT_EQ(prior_->profile[399], RampCurveLevel1[1]);
}

TEST_F(RampPriorTest, ZeroProfileLeavesTheMaskAlone) {
  GrayMask mask(30, 40, 255);
  Create(mask.image(), 1);
  int32_t minimum = 255;
  // A fresh profile is all zeros, which selects MaskConcaveLut[255] = 255, so a full mask stays
  // full and the reported minimum is 255.
  ASSERT_EQ(RampPriorApply(&prior_, mask.image(), mask.image(), 0, &minimum), kRefocusOk);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(mask.at(x, y), 255);
  EXPECT_EQ(minimum, 255);
}

TEST_F(RampPriorTest, ApplyStretchesTheProfileOverTheResizedMask) {
  ComputeSubjectAboveTheEdge();

  GrayMask background(30, 40, 255);
  GrayMask out(60, 80, 0);
  int32_t minimum = 255;
  ASSERT_EQ(RampPriorApply(&prior_, background.image(), out.image(), 0, &minimum), kRefocusOk);
  // Output row i reads profile line 5 i (exactly, 400 / 80 = 5).
  for (int32_t y = 0; y < 80; ++y) {
    // Protection is inverted before the lookup: a profile value of 255 reads entry 0 and clears
    // the mask, and 0 reads entry 255 and keeps it.
    const uint8_t expected = MaskConcaveLut[255 - prior_->profile[5 * y]];
    for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(out.at(x, y), expected) << x << "," << y;
  }
  EXPECT_EQ(out.at(0, 0), 255);
  EXPECT_EQ(out.at(0, 60), 0);  // line 300: full protection
  EXPECT_EQ(minimum, 0);
}

TEST_F(RampPriorTest, ApplyRefusesBadArguments) {
  GrayMask mask(30, 40, 255);
  Create(mask.image(), 1);
  ImageDescriptor other = *mask.image();
  other.format = kPixelFormatBgr;
  EXPECT_EQ(RampPriorApply(&prior_, mask.image(), &other, 0, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RampPriorApply(&prior_, nullptr, mask.image(), 0, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RampPriorApply(nullptr, mask.image(), mask.image(), 0, nullptr), kRefocusBadArgument);
  // A null handle behind a valid address is a separate case from the null address above, and both
  // are refused.
  RampPrior* none = nullptr;
  EXPECT_EQ(RampPriorApply(&none, mask.image(), mask.image(), 0, nullptr), kRefocusBadArgument);
  const int32_t rect[4] = {0, 0, 30, 40};
  EXPECT_EQ(RampPriorCompute(&none, mask.image(), rect, nullptr, 1.0f), kRefocusBadArgument);
  EXPECT_EQ(RampPriorCompute(nullptr, mask.image(), rect, nullptr, 1.0f), kRefocusBadArgument);
}

TEST_F(RampPriorTest, FailedReallocationLeavesNoProfileUntilTheNextComputation) {
  GrayMask mask(300, 400, 0);
  Create(mask.image(), 1);
  FaceList10 faces;
  faces.orient[0] = 6;  // a turn: the profile must change length
  faces.rects[0] = {10, 10, 60, 60};
  const RampPriorFaces view = faces.view(1);
  const int32_t rect[4] = {0, 100, 200, 300};
  // The count starts when it is armed, so the blocks taken by Create do not matter and the new
  // profile is the allocation that fails.
  NuMemTestFailNth(manager_.get(), 1);
  EXPECT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 1.0f), kRefocusNoMemory);
  EXPECT_EQ(prior_->profile, nullptr);
  EXPECT_EQ(prior_->profileLength, 0);

  GrayMask target(30, 40, 255);
  // A prior without a profile is not an error for RampPriorApply: it reports success and leaves
  // the mask as it was.
  EXPECT_EQ(RampPriorApply(&prior_, target.image(), target.image(), 0, nullptr), kRefocusOk);
  EXPECT_EQ(target.at(29, 39), 255);

  ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 1.0f), kRefocusOk);
  EXPECT_EQ(prior_->profileLength, 300);
  EXPECT_EQ(prior_->profile[199], RampCurveLevel1[255 - 255 / 200]);
  // The columns past the rectangle drop by up to 128 - 25600 / 300 = 43, so the last one loses
  // 4257 / 100 = 42 and holds 213.
  EXPECT_EQ(prior_->profile[299], 255 - (99 * (128 - (200 * 128) / 300)) / 100);
}

TEST_F(RampPriorTest, ApplyReportsAMissingLineTable) {
  GrayMask mask(30, 40, 255);
  Create(mask.image(), 1);
  NuMemTestFailNth(manager_.get(), 1);
  EXPECT_EQ(RampPriorApply(&prior_, mask.image(), mask.image(), 0, nullptr), kRefocusNoMemory);
}

TEST_F(RampPriorTest, RectanglePastTheMaskWritesOnlyTheProfile) {
  GrayMask mask(30, 40, 0);
  Create(mask.image(), 1);
  const int32_t rect[4] = {-10, -20, 100, 900};
  FaceList10 faces;
  faces.orient[0] = 1;
  // A count of zero means that no face is read, so the computation has to manage with the
  // rectangle alone.
  const RampPriorFaces view = faces.view(0);
  ASSERT_EQ(RampPriorCompute(&prior_, mask.image(), rect, &view, 1.0f), kRefocusOk);
  EXPECT_EQ(prior_->profileLength, 40);
}

}  // namespace
