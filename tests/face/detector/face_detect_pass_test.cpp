// The detection pass: the window of a search region, the decoding and
// squaring of prior boxes, the mapping back to picture pixels, and the known
// face filter and the suppressions of whole passes over networks whose
// outputs the test sets.
#include "face/detector/face_detect_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/detector/face_detector.h"
#include "face/face_images.h"
#include "ssd_stub_net.h"
#include "support/block_manager.h"

namespace {

using facetest::FaceAt;
using facetest::StubNets;
using facetest::StubPrior;

// Follows a detection through its geometry and then through the whole detector. A normalised
// region becomes a square window, a prior with its offsets becomes a square box, and that box is
// mapped through the window back to picture pixels; the first tests check these steps as plain
// functions. StubPassTest then runs full detections on a gray picture with networks that answer a
// set list of priors, so the expected rectangles follow from the priors alone. Its tests must call
// Build before Detect, since no detector exists until then.
FaceCandidate Region(float x, float y, float w, float h) { return {-1, x, y, w, h, 0.0f}; }

TEST(DetectionWindow, SquareOfTheLargerSideCentredOnTheRegion) {
  struct Case {
    const char* what;
    int32_t W, H;
    FaceCandidate region;   // normalised
    float left, top, side;  // the window in pixels
  };
  // The side is the larger of the region's width, its height and 128, all in pixels. The second
  // row is a 50 x 30 region at (100, 60) with its centre at (125, 75), so a window of 128 starts
  // at (125 - 64, 75 - 64) = (61, 11). A window may leave the picture: the first is centred at y =
  // 300 and starts at 300 - 500 = -200.
  const Case cases[] = {
      {"a whole landscape picture", 1000, 600, Region(0, 0, 1, 1), 0, -200, 1000},
      {"a region smaller than the network", 1000, 600, Region(0.1f, 0.1f, 0.05f, 0.05f), 61, 11, 128},
      {"a wide region", 1000, 1000, Region(0.2f, 0.3f, 0.3f, 0.1f), 200, 200, 300},
      {"a tall region", 800, 800, Region(0.25f, 0.25f, 0.25f, 0.5f), 100, 200, 400},
      {"a region of 128 pixels", 256, 256, Region(0.25f, 0.25f, 0.5f, 0.5f), 64, 64, 128},
  };
  for (const Case& c : cases) {
    const FaceCandidate w = DetectionWindow(c.region, c.W, c.H, 128);
    EXPECT_EQ(w.orient, -1) << c.what;
    // The window comes back normalised by each picture side separately, so a square in pixels has
    // unequal w and h: 1000 pixels are 1.0 of the width but 1.667 of a height of 600. Only after
    // scaling back can both be compared with one side.
    EXPECT_NEAR(w.x * c.W, c.left, 1e-3) << c.what;
    EXPECT_NEAR(w.y * c.H, c.top, 1e-3) << c.what;
    EXPECT_NEAR(w.w * c.W, c.side, 1e-3) << c.what;
    EXPECT_NEAR(w.h * c.H, c.side, 1e-3) << c.what;
  }
  // A 50 x 30 region: its 128-pixel window is sampled one to one.
  const FaceCandidate small =
      DetectionWindow(Region(100.0f / 640, 100.0f / 480, 50.0f / 640, 30.0f / 480), 640, 480, 128);
  EXPECT_NEAR(small.w * 640 / 128, 1.0, 1e-6);
  EXPECT_NEAR(small.h * 480 / 128, 1.0, 1e-6);
}

TEST(DecodePriorBox, ExponentialSizesAndSquaring) {
  struct Case {
    const char* what;
    float corners[4], variances[4], offsets[4];
    float x, y, w, h;
  };
  // Sizes decode as the prior's size times exp(variance * offset), so an offset of ln2 / 0.2 with
  // variance 0.2 gives exactly a factor of two.
  const float ln2 = std::log(2.0f);
  // Corners are left, top, right, bottom. An offset moves the centre by offset * variance * size:
  // 1 * 0.1 * 0.2 = 0.02 takes x from 0.2 to 0.22, and -2 takes y to 0.16. Squaring grows the
  // shorter side about the centre: a box 0.4 wide and 0.2 high centred at y = 0.4 becomes 0.4 high
  // and starts at y = 0.2.
  const Case cases[] = {
      {"the prior itself", {0.2f, 0.2f, 0.4f, 0.4f}, {0.1f, 0.1f, 0.2f, 0.2f}, {0, 0, 0, 0}, 0.2f, 0.2f, 0.2f, 0.2f},
      {"a shift by a tenth of the size per unit",
       {0.2f, 0.2f, 0.4f, 0.4f},
       {0.1f, 0.1f, 0.2f, 0.2f},
       {1, -2, 0, 0},
       0.22f,
       0.16f,
       0.2f,
       0.2f},
      {"twice the size",
       {0.2f, 0.2f, 0.4f, 0.4f},
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0, 0, ln2 / 0.2f, ln2 / 0.2f},
       0.1f,
       0.1f,
       0.4f,
       0.4f},
      {"wider than high: widened vertically about the centre",
       {0.1f, 0.3f, 0.5f, 0.5f},
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0, 0, 0, 0},
       0.1f,
       0.2f,
       0.4f,
       0.4f},
      {"higher than wide: widened horizontally",
       {0.3f, 0.1f, 0.4f, 0.5f},
       {0.1f, 0.1f, 0.2f, 0.2f},
       {0, 0, 0, 0},
       0.15f,
       0.1f,
       0.4f,
       0.4f},
  };
  for (const Case& c : cases) {
    const FaceCandidate b = DecodePriorBox(c.corners, c.variances, c.offsets);
    EXPECT_NEAR(b.x, c.x, 1e-6) << c.what;
    EXPECT_NEAR(b.y, c.y, 1e-6) << c.what;
    EXPECT_NEAR(b.w, c.w, 1e-6) << c.what;
    EXPECT_NEAR(b.h, c.h, 1e-6) << c.what;
  }
}

TEST(WindowDetectionToPicture, TheThreeScalesOfAWindow) {
  struct Case {
    const char* what;
    int32_t W, H;
    FaceCandidate region;
    FaceCandidate d;   // normalised to the network input
    float x, y, side;  // in pixels
  };
  // Half the window's side and centred in it, so the expected box starts a quarter of the side in
  // from the window's corner. For the 300-pixel window at (200, 200) that is 200 + 75 = 275 with a
  // side of 150.
  const FaceCandidate quarter = {1, 0.25f, 0.25f, 0.5f, 0.5f, 0.9f};
  const Case cases[] = {
      // The window runs from -200 to 800 vertically: k = 1000 / 128.
      {"a whole landscape picture", 1000, 600, Region(0, 0, 1, 1), quarter, 250, 50, 500},
      {"a portrait picture", 600, 1000, Region(0, 0, 1, 1), quarter, 50, 250, 500},
      // A 50 x 30 region at (100, 100): a window of 128 from (61, 51).
      {"a region smaller than the network", 640, 480, Region(100.0f / 640, 100.0f / 480, 50.0f / 640, 30.0f / 480),
       quarter, 93, 83, 64},
      {"a wide region of 300 x 100", 1000, 1000, Region(0.2f, 0.3f, 0.3f, 0.1f), quarter, 275, 275, 150},
  };
  for (const Case& c : cases) {
    const FaceCandidate p = WindowDetectionToPicture(c.d, c.region, c.W, c.H, 128, 128);
    EXPECT_NEAR(p.x, c.x, 1e-3) << c.what;
    EXPECT_NEAR(p.y, c.y, 1e-3) << c.what;
    EXPECT_NEAR(p.w, c.side, 1e-3) << c.what;
    EXPECT_NEAR(p.h, c.side, 1e-3) << c.what;
    EXPECT_EQ(p.orient, 1);
    // Compared exactly, because the mapping must carry the score over and not compute with it.
    EXPECT_EQ(p.score, 0.9f);
  }
}

// Whole detections of a gray picture through the detector's interface, with
// networks that answer `priors` to every window.
class StubPassTest : public testing::Test {
 protected:
  // Release comes first so that the old detector is gone before the assignment frees the networks
  // it was created on. This also lets one test call Build several times.
  void Build(const std::vector<StubPrior>& priors, int32_t maxFaces = 10) {
    Release();
    nets_ = std::make_unique<StubNets>(priors);
    ASSERT_EQ(FaceDetectorCreateWith(mgr_.get(), &h_, 16, maxFaces, nets_->net128.data(), nets_->net256.data()), 0);
  }
  void Release() {
    // The first Build arrives here with a null handle, so this relies on FaceDetectorDestroy
    // accepting null. Clearing h_ afterwards keeps the Release in TearDown from destroying the
    // same detector twice.
    FaceDetectorDestroy(mgr_.get(), h_);
    h_ = nullptr;
  }
  void TearDown() override {
    Release();
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  // The reference is to the detector's own result, not a copy. The next detection writes to the
  // same object and Build destroys it, so a test has to read what it needs before either.
  const FaceDetectResult& Detect(uint32_t code = 4, const FaceHintList* regions = nullptr,
                                 const FaceHintList* known = nullptr) {
    FaceDetectResult* out = nullptr;
    EXPECT_EQ(FaceDetectorDetect(mgr_.get(), h_, code, picture_.desc(), &out, regions, known), 0);
    return *out;
  }

  testsupport::BlockManager mgr_{8u << 20};
  facetest::FaceImage picture_{0x701, 1000, 600};  // one window of 1000 x 1000 from (0, -200)
  std::unique_ptr<StubNets> nets_;
  FaceDetector* h_ = nullptr;
};

// A box at (x, y, side) in pixels of the whole-picture window of picture_.
StubPrior Face(float x, float y, float side, int cls, float score) {
  // The window starts 200 pixels above the picture, hence y + 200. Face(100, 100, 200, ...)
  // becomes the prior (0.1, 0.3, 0.2, 0.2).
  return FaceAt(x / 1000, (y + 200) / 1000, side / 1000, side / 1000, cls, score);
}

TEST_F(StubPassTest, SuppressionsAndOrder) {
  struct Case {
    const char* what;
    std::vector<StubPrior> priors;
    std::vector<FaceRect> rects;  // the result, in order
    std::vector<int32_t> orient;
  };
  // Classes 1 and 2 both pass the 0.3 threshold on the same box, so the prior yields two identical
  // candidates, and the one of score 0.40 has to win.
  StubPrior twoClasses = Face(100, 100, 200, 1, 0.40f);
  twoClasses.conf = {0.25f, 0.40f, 0.35f, 0.0f, 0.0f};
  // Score decides which of two overlapping boxes survives, while size decides the order of the
  // survivors: the face of side 200 and score 0.5 comes before the one of side 100 and score 0.9.
  // For the boxes of 200 and 150 pixels the intersection is 120 x 150 = 18000, which is 0.40 of
  // the union of 44500 but 0.80 of the smaller box. For the two of 200 pixels shifted by 10 it is
  // 38000 / 42000 = 0.90 of the union.
  const Case cases[] = {
      {"one face", {Face(100, 100, 200, 1, 0.9f)}, {{100, 100, 300, 300}}, {1}},
      {"two classes of one prior: the higher score and its orientation", {twoClasses}, {{100, 100, 300, 300}}, {1}},
      {"a score below 0.3 is not a face", {Face(100, 100, 200, 1, 0.29f)}, {}, {}},
      {"faces apart, largest first",
       {Face(600, 100, 100, 1, 0.9f), Face(100, 100, 200, 1, 0.5f)},
       {{100, 100, 300, 300}, {600, 100, 700, 200}},
       {1, 1}},
      // IoU 0.40 keeps both in the window; 80 % of the smaller box lies in the larger one.
      {"overlapping by more than half of the smaller box",
       {Face(100, 100, 200, 1, 0.6f), Face(180, 100, 150, 1, 0.8f)},
       {{180, 100, 330, 250}},
       {1}},
      {"by intersection over union within the window",
       {Face(100, 100, 200, 1, 0.6f), Face(110, 100, 200, 1, 0.8f)},
       {{110, 100, 310, 300}},
       {1}},
      {"rotated classes map to their orientations", {Face(100, 100, 200, 3, 0.9f)}, {{100, 100, 300, 300}}, {4}},
  };
  for (const Case& c : cases) {
    Build(c.priors);
    const FaceDetectResult& r = Detect();
    // This has to stop the test on a mismatch, since the loop below indexes the expected vectors
    // by the result's count.
    ASSERT_EQ(r.count, static_cast<int32_t>(c.rects.size())) << c.what;
    for (int32_t i = 0; i < r.count; ++i) {
      const FaceRect& got = r.rects[i];
      const FaceRect& want = c.rects[static_cast<size_t>(i)];
      // One pixel of tolerance, because a float edge just below a whole number loses a pixel when
      // it is cut to an integer.
      EXPECT_NEAR(got.left, want.left, 1) << c.what;
      EXPECT_NEAR(got.top, want.top, 1) << c.what;
      EXPECT_NEAR(got.right, want.right, 1) << c.what;
      EXPECT_NEAR(got.bottom, want.bottom, 1) << c.what;
      EXPECT_EQ(r.orient[i], c.orient[static_cast<size_t>(i)]) << c.what;
    }
  }
}

TEST_F(StubPassTest, OrientationCodesAndTheResultsCapacity) {
  // Largest first: an upright face, a rotated one, a smaller upright one.
  Build({Face(100, 100, 200, 1, 0.9f), Face(400, 100, 150, 2, 0.8f), Face(700, 100, 100, 1, 0.7f)});
  struct Case {
    uint32_t code;
    std::vector<int32_t> orient;
  };
  // Codes 0, 4 and 8 select orientation 1 and code 1 selects orientation 2. Codes 2 and 3 come
  // back empty because no prior here has the orientation they ask for.
  const Case cases[] = {{0, {1, 1}}, {1, {2}}, {2, {}}, {3, {}}, {4, {1, 1}}, {8, {1, 1}}};
  for (const Case& c : cases) {
    const FaceDetectResult& r = Detect(c.code);
    EXPECT_EQ(std::vector<int32_t>(r.orient, r.orient + r.count), c.orient) << "code " << c.code;
  }
  // The wanted face now stands between two unwanted ones in the priors, so the filter has to drop
  // entries on both sides of it.
  Build({Face(400, 100, 150, 2, 0.8f), Face(100, 100, 200, 1, 0.9f), Face(700, 100, 100, 2, 0.7f)});
  const FaceDetectResult& r = Detect(4);
  EXPECT_EQ(std::vector<int32_t>(r.orient, r.orient + r.count), (std::vector<int32_t>{1}));
  // With room for one face, size decides and not score: the 300-pixel face of score 0.6 stays,
  // though the 100-pixel one scores 0.9.
  Build({Face(100, 100, 200, 1, 0.5f), Face(600, 100, 300, 1, 0.6f), Face(400, 400, 100, 1, 0.9f)}, 1);
  const FaceDetectResult& one = Detect(4);
  ASSERT_EQ(one.count, 1);
  EXPECT_EQ(one.rects[0].left, 600);  // the largest face
  EXPECT_FLOAT_EQ(one.confidence[0], 0.6f);
}

TEST_F(StubPassTest, KnownFacesAreNotReportedAgain) {
  Build({Face(100, 100, 200, 1, 0.9f), Face(600, 100, 100, 1, 0.8f)});
  struct Case {
    const char* what;
    FaceRect known;
    int32_t count;
  };
  // None of the known boxes touches the second face, so the count is 1 when the first is dropped
  // and 2 when it stays. The box at 190 shares 110 of 200 columns, 0.55 of the smaller box; the
  // one at 202 shares 98, which is 0.49. The box around the face has an intersection over union of
  // only 40000 / 90000 = 0.44, so it is the share of the smaller box that drops it.
  const Case cases[] = {
      {"the same face", {100, 100, 300, 300}, 1},
      {"a larger box around the face", {50, 50, 350, 350}, 1},
      {"more than half of the smaller box", {190, 100, 390, 300}, 1},
      {"less than half", {202, 100, 402, 300}, 2},
      {"elsewhere", {400, 400, 500, 500}, 2},
  };
  const int32_t orient = 1;
  for (const Case& c : cases) {
    const FaceHintList known = {1, &c.known, &orient};
    EXPECT_EQ(Detect(4, nullptr, &known).count, c.count) << c.what;
  }
}

TEST_F(StubPassTest, EverySearchRegionHasItsWindow) {
  // The network answers one face in the middle of every window.
  Build({FaceAt(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.9f)});
  const FaceRect rects[] = {{100, 100, 150, 130}, {500, 200, 800, 300}};
  const int32_t orient[] = {-1, -1};
  const FaceHintList regions = {2, rects, orient};
  const FaceDetectResult& r = Detect(4, &regions);
  ASSERT_EQ(r.count, 2);
  // The 300 x 100 region's window of 300 pixels, then the 50 x 30 region's of 128.
  const FaceRect want[] = {{575, 175, 725, 325}, {93, 83, 157, 147}};
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(r.rects[i].left, want[i].left, 1);
    EXPECT_NEAR(r.rects[i].top, want[i].top, 1);
    EXPECT_NEAR(r.rects[i].right, want[i].right, 1);
    EXPECT_NEAR(r.rects[i].bottom, want[i].bottom, 1);
  }
  // An empty list searches the whole picture.
  const FaceHintList none = {0, nullptr, nullptr};
  // The null arrays are acceptable only because the count is zero.
  EXPECT_EQ(Detect(4, &none).count, 1);
}

}  // namespace
