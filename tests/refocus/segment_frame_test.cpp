/*
 * Runs SegmentFrame against the scripted front end, so that what the caller passed in, what the
 * network was shown and what came back can be compared. The fixture gives each test a reset script
 * and one handle to a model of side 24. Painters stand in for the network: one copies the column
 * number out of the input, so a turn made on the way in and undone on the way out can be followed
 * pixel by pixel. The rest covers the bounding box, refinement, refused arguments and failure
 * codes.
 */
#include "refocus/segment_frame.h"

#include <gtest/gtest.h>

#include "refocus/image/refocus_result.h"
#include "refocus/mask_tone_tables.h"
#include "tests/refocus/scripted_front_end.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"

namespace {

using scripted::RunRecord;
using scripted::Script;

constexpr int32_t kModel = 7;
// Small enough for a column or row number to fit in one byte, and used for both width and height,
// so a quarter turn keeps the image size.
constexpr int32_t kSide = 24;

class SegmentFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script().Reset();
    // Reset drops every model, so the side is set after it; an id without an entry has side 0.
    Script().SetSide(kModel, kSide);
    ASSERT_EQ(SegHandleCreate(nullptr, kModel, scripted::NoSetup, &handle_), kSegOk);
  }
  void TearDown() override { SegHandleDestroy(&handle_); }

  // B holds the column and G the row of each input pixel, so that the network
  // side can tell where every pixel it sees came from.
  void FillCoordinates(ImageDescriptor* bgr) {
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        PixelAt(*bgr, 0, 3 * x, y) = static_cast<uint8_t>(x);
        PixelAt(*bgr, 0, 3 * x + 1, y) = static_cast<uint8_t>(y);
        PixelAt(*bgr, 0, 3 * x + 2, y) = 0;
      }
  }

  SegHandle* handle_ = nullptr;
};

// The mask is the column each seen pixel came from; turned back, it must be
// every pixel's own column again.
int32_t PaintSourceColumn(const RunRecord& run, uint8_t* mask) {
  for (int32_t i = 0; i < run.side * run.side; ++i) mask[i] = run.input[3 * i];
  return kSegOk;
}

TEST_F(SegmentFrameTest, TurnsInputAndFacesUprightAndTheMaskBack) {
  struct Case {
    int32_t orientation;
    bool turned;
  };
  // Only 2, 3, 4 and 10 turn the image here; 0, 5, 12 and 13 must leave it alone just as 1 does.
  const Case cases[] = {{0, false}, {1, false}, {5, false}, {12, false}, {13, false},
                        {2, true},  {3, true},  {4, true},  {10, true}};
  // The rectangle lies off centre, so turning it the wrong way puts it somewhere else and fails
  // the coverage check.
  const FaceRect face{2, 3, 10, 8};
  for (const Case& c : cases) {
    // Clearing the records puts each case's own run at index 0; the handle from SetUp stays in
    // use.
    Script().Reset();
    Script().SetSide(kModel, kSide);
    Script().SetPainter(PaintSourceColumn);
    ScopedImage bgr(kSide, kSide, kPixelFormatBgr);
    FillCoordinates(bgr.get());
    ScopedImage mask(kSide, kSide, kPixelFormatGray);
    const SegRectList faces{1, &face};
    ASSERT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, &faces, c.orientation, 0, mask.get(), nullptr, 1),
              kRefocusOk)
        << c.orientation;
    const std::vector<RunRecord> runs = Script().runs();
    ASSERT_EQ(runs.size(), 1u);
    const RunRecord& run = runs[0];
    ASSERT_TRUE(run.facesSet);
    ASSERT_EQ(run.faces.size(), 1u);
    const FaceRect seenFace = run.faces[0];
    bool anyTurned = false;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        // Here x, y is a position in the image the network saw, and sx, sy the place in the
        // caller's image it came from. Under a half turn, for example, the pixel seen at 0, 0
        // carries 23, 23.
        const int32_t sx = run.input[3 * (y * kSide + x)];
        const int32_t sy = run.input[3 * (y * kSide + x) + 1];
        anyTurned |= sx != x || sy != y;
        // The turned rectangle covers exactly the pixels the face covered.
        const bool inFace = sx >= face.left && sx < face.right && sy >= face.top && sy < face.bottom;
        const bool inSeen = x >= seenFace.left && x < seenFace.right && y >= seenFace.top && y < seenFace.bottom;
        ASSERT_EQ(inFace, inSeen) << "orientation " << c.orientation << " at " << x << ", " << y;
        // For the mask, x, y is a position in the caller's image again. After a half turn the
        // painter writes 23 at the seen 0, 0, and turning back moves it to column 23.
        ASSERT_EQ(PixelAt(*mask, 0, x, y), x) << "orientation " << c.orientation;
      }
    // One moved pixel is enough to mark a turn; an upright orientation may not move even one.
    EXPECT_EQ(anyTurned, c.turned) << c.orientation;
  }
}

// Prior and B channel both hold the column, so they agree byte for byte if both are turned alike.
// Orientation 2 does turn; with an upright one, a prior that was never turned would pass too.
TEST_F(SegmentFrameTest, PriorTurnsWithTheInput) {
  Script().SetPainter(PaintSourceColumn);
  ScopedImage bgr(kSide, kSide, kPixelFormatBgr);
  FillCoordinates(bgr.get());
  ScopedImage prior(kSide, kSide, kPixelFormatGray);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) PixelAt(*prior, 0, x, y) = static_cast<uint8_t>(x);
  ScopedImage mask(kSide, kSide, kPixelFormatGray);
  ASSERT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), prior.get(), nullptr, 2, 0, mask.get(), nullptr, 1), kRefocusOk);
  const RunRecord run = Script().runs().at(0);
  ASSERT_TRUE(run.priorSet);
  EXPECT_FALSE(run.facesSet);
  for (int32_t i = 0; i < kSide * kSide; ++i) ASSERT_EQ(run.prior[i], run.input[3 * i]) << i;
}

// Full-height bands: 100 in columns 4 to 7, 200 in columns 8 to 11, 0 elsewhere. The two levels
// lie on either side of 128.
int32_t PaintSoftSubject(const RunRecord& run, uint8_t* mask) {
  for (int32_t y = 0; y < run.side; ++y)
    for (int32_t x = 0; x < run.side; ++x) mask[y * run.side + x] = x < 4 ? 0 : x < 8 ? 100 : x < 12 ? 200 : 0;
  return kSegOk;
}

TEST_F(SegmentFrameTest, BoundingBoxOfTheMaskOrOfItsSubject) {
  Script().SetPainter(PaintSoftSubject);
  ScopedImage bgr(kSide, kSide, kPixelFormatBgr);
  ScopedImage mask(kSide, kSide, kPixelFormatGray);
  int32_t rect[4] = {};
  ASSERT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 0, mask.get(), rect, 1), kRefocusOk);
  // Left, top, right, bottom, the last two one past the end: columns 4 to 11 are non-zero, which
  // gives 4 and 12.
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{4, 0, 12, kSide}));
  // External-mask mode measures the part at or above 128 only.
  ASSERT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 1, mask.get(), rect, 1), kRefocusOk);
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{8, 0, 12, kSide}));
  // The threshold shapes the box alone; the soft 100 stays in the mask.
  EXPECT_EQ(PixelAt(*mask, 0, 5, 0), 100);
}

int32_t PaintFlat(const RunRecord& run, uint8_t* mask) {
  for (int32_t i = 0; i < run.side * run.side; ++i) mask[i] = 128;
  return kSegOk;
}

// The last argument of SegmentFrame is 0 only in this test, and that turns the refinement on.
TEST_F(SegmentFrameTest, RefinementTonesTheMaskBeforeItsGuidedFilter) {
  Script().SetPainter(PaintFlat);
  ScopedImage bgr(kSide, kSide, kPixelFormatBgr);
  // Noise in the picture would show up in the mask if the filter let it through.
  FillImageRandom(bgr.get(), 3);
  ScopedImage mask(kSide, kSide, kPixelFormatGray);
  ASSERT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 0, mask.get(), nullptr, 0), kRefocusOk);
  // A flat mask stays flat under the guided filter.
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) ASSERT_EQ(PixelAt(*mask, 0, x, y), MaskConvexLut[128]);
}

int32_t FailRun(const RunRecord&, uint8_t*) { return -5; }

TEST_F(SegmentFrameTest, RefusesBadArgumentsAndPassesFrontEndFailuresOn) {
  ScopedImage bgr(kSide, kSide, kPixelFormatBgr);
  ScopedImage mask(kSide, kSide, kPixelFormatGray);
  ScopedImage smallMask(kSide / 2, kSide / 2, kPixelFormatGray);
  // Agrees with smallMask in size, so the call that uses both is refused only because neither is
  // 24 by 24.
  ScopedImage otherBgr(kSide / 2, kSide / 2, kPixelFormatBgr);
  EXPECT_EQ(SegmentFrame(nullptr, handle_, nullptr, nullptr, nullptr, 1, 0, mask.get(), nullptr, 1),
            kRefocusBadArgument);
  EXPECT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 0, nullptr, nullptr, 1),
            kRefocusBadArgument);
  EXPECT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 0, smallMask.get(), nullptr, 1),
            kRefocusBadArgument);
  // The network reads its own input size, whatever the image says.
  EXPECT_EQ(SegmentFrame(nullptr, handle_, otherBgr.get(), nullptr, nullptr, 1, 0, smallMask.get(), nullptr, 1),
            kRefocusBadArgument);
  // An empty list is refused with orientation 2, which turns the faces, and accepted with
  // orientation 1.
  const SegRectList noRects{0, nullptr};
  EXPECT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, &noRects, 2, 0, mask.get(), nullptr, 1),
            kRefocusBadArgument);
  EXPECT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, &noRects, 1, 0, mask.get(), nullptr, 1), kRefocusOk);
  // One run in all: the refusals above came back before the network was called.
  EXPECT_EQ(Script().runsFinished(), 1);
  Script().SetPainter(FailRun);
  EXPECT_EQ(SegmentFrame(nullptr, handle_, bgr.get(), nullptr, nullptr, 1, 0, mask.get(), nullptr, 1), -5);
}

}  // namespace
