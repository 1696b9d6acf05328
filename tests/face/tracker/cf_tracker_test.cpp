// The correlation-filter tracker: its tables, the trackable-box rule, the
// peak search with its wrap and gate, the six-step limit, following a moving
// picture, and the grey patch of every format.
#include "face/tracker/cf_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/face_images.h"
#include "support/block_manager.h"

namespace {

using facetest::FaceImage;

// Only the current box is filled. The history fields (x1, y1, w1 and so on), detected and
// cfTracked stay 0, so a test that finds them set knows the tracker did it.
TrackedFace Box(float x, float y, float w, float h, int32_t faceId = 0) {
  TrackedFace t{};
  t.x = x;
  t.y = y;
  t.w = w;
  t.h = h;
  t.faceId = faceId;
  t.orient = 1;
  t.score = 0.9f;
  return t;
}

class CfTrackerTest : public testing::Test {
 protected:
  // Runs after each test, so a block that a test leaves allocated fails that test even when it
  // checks no memory itself.
  void TearDown() override {
    CfTrackerRelease(mgr_.get(), &state_);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }

  // Makes the next tracking step see `want` as its response: the template
  // becomes the current patch's spectrum and the filter the ratio of the
  // wanted response's spectrum to the patch's auto-correlation.
  void ForceResponse(const ImageDescriptor* image, const std::vector<float>& want) {
    // Needs an initialised state, and must run after CfTrackerInit and before CfTrackerTrack on
    // the same image. The patch is cut around state_.face, so moving the box in between would make
    // the forced spectrum belong to another patch.
    CfModel* m = state_.model;
    std::vector<Complex> zf(kCfCells);
    std::vector<float> patch(kCfCells);
    CfExtractFeatures(image, m, &state_.face, m->window, zf.data(), patch.data());
    // The transform runs in place on complex cells, and the features are purely real.
    for (Complex& c : zf) c.im = 0.0f;
    std::vector<Complex> scratch(kCfSide);
    // The two fives are the base-2 logarithms of the sides: 2^5 = 32 rows and columns. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(Fft2d(kCfSide, kCfSide, 5, 5, zf.data(), scratch.data(), 0), 0);
    std::vector<Complex> kzz(kCfCells);
    CfCorrelate(zf.data(), zf.data(), kCfSide, kCfSide, kzz.data());
    std::vector<Complex> d(kCfCells);
    for (int32_t k = 0; k < kCfCells; ++k) d[k] = {want[k], 0.0f};
    ASSERT_EQ(Fft2d(kCfSide, kCfSide, 5, 5, d.data(), scratch.data(), 0), 0);
    for (int32_t k = 0; k < kCfCells; ++k) {
      m->xModel[k] = zf[k];
      // Tracking correlates the patch with the template, which gives kzz again, and multiplies by
      // alpha. With alpha = d / kzz the product is d, the spectrum of the wanted response. A
      // spectrum correlated with itself is real, so dividing by kzz.re is enough.
      m->alphaModel[k] = {d[k].re / kzz[k].re, d[k].im / kzz[k].re};
    }
  }

  testsupport::BlockManager mgr_{8 << 20};
  CfFaceState state_{};
};

TEST(CfTables, HannWindowAndGaussianLabel) {
  const float* hann = CfHannWindow();
  EXPECT_EQ(hann[0], 0.0f);
  EXPECT_EQ(hann[31], 0.0f);
  EXPECT_EQ(hann[31 * 32 + 15], 0.0f);
  // The window is the product of a row and a column factor, 0.99744 * 0.99744 = 0.9949. With 32
  // points the centre lies between 15 and 16, so both have the same weight.
  EXPECT_NEAR(hann[15 * 32 + 15], 0.9949, 1e-4);  // hann(15) = 0.99744
  EXPECT_NEAR(hann[16 * 32 + 16], 0.9949, 1e-4);
  EXPECT_EQ(hann[15 * 32 + 16], hann[16 * 32 + 15]);
  const float* label = CfGaussianLabel();
  // The peak sits at cell 0, not in the middle, because a zero shift appears there in the
  // response. One cell away the factor is exp(-pi^2 / 128) = 0.9258, which gives 23.2677.
  EXPECT_NEAR(label[0], 25.1327, 1e-4);  // 8 pi
  EXPECT_NEAR(label[1], 23.2677, 1e-4);
  EXPECT_EQ(label[1], label[32]);
  EXPECT_NEAR(label[16 * 32 + 16], 0.0, 1e-6);
  // Distances wrap around the 32 cells: row 29 is row -3 and column 27 is column -5, so both cells
  // are equally far from the peak.
  EXPECT_EQ(label[3 * 32 + 5], label[29 * 32 + 27]);  // even in both directions
}

// A result of 1 marks a box that is refused, 0 one that may be followed. Refusal takes both
// conditions: the box reaches the outer 2% of the frame, and neither side times four exceeds 640.
TEST(CfBoxTrackable, BorderBandAndSize) {
  struct Case {
    TrackedFace box;
    int32_t want;
  };
  // The height is also measured against 640, not against the frame height 480: a height of 160
  // gives 640 and still counts as small, 161 gives 644 and does not.
  const Case cases[] = {
      {Box(100, 100, 40, 40), 0},                                // inside
      {Box(10, 100, 40, 40), 1},                                 // in the left band (10 < 12.8), small (160 <= 640)
      {Box(10, 100, 200, 200), 0},                               // in the band but large (800 > 640)
      {Box(13, 10, 40, 40), 0},    {Box(500, 100, 128, 40), 1},  // 628 reaches 0.98 * 640
      {Box(500, 100, 127, 40), 0}, {Box(100, 100, 540, 40), 0},  // reaches the band, 4 * 540 > 640
      {Box(100, 400, 40, 75), 1},                                // bottom band: 475 reaches 0.98 * 480
      {Box(100, 320, 40, 160), 1},                               // ... and 4 * 160 is not above 640
      {Box(100, 320, 40, 161), 0}, {Box(-50, -50, 20, 20), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CfBoxTrackable(&c.box, 640, 480), c.want) << c.box.x << "," << c.box.y << " " << c.box.w;
  }
}

TEST_F(CfTrackerTest, BoxesThatCannotBeFollowedGetNoFilter) {
  FaceImage frame(0x701, 640, 480);
  facetest::DrawWaveTexture(&frame, 0, 0);
  const TrackedFace small = Box(10, 100, 40, 40, 5);
  // An untrackable box has its own code, distinct from 4 for failed memory. It is refused with
  // nothing left allocated, which the check of inUse shows before TearDown releases anything.
  EXPECT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &small), kCfNotTrackable);
  EXPECT_EQ(state_.model, nullptr);
  EXPECT_EQ(state_.face.cfTracked, 0);
  EXPECT_EQ(mgr_.inUse(), 0u);
  const TrackedFace large = Box(10, 100, 200, 200, 5);
  EXPECT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &large), 0);
  EXPECT_NE(state_.model, nullptr);
  EXPECT_EQ(state_.active, 1);
  EXPECT_EQ(state_.face.cfTracked, 1);
  EXPECT_EQ(state_.face.faceId, 5);
}

// Columns move x and rows move y. Indices up to 16 count forwards, greater ones stand for index -
// 32: row 30 is -2 cells, or -10 pixels. The values around 0.5 and 5 bracket the gate that the
// peak must pass.
TEST_F(CfTrackerTest, PeakOffsetsMoveTheBoxByWholeCells) {
  FaceImage frame(0x701, 640, 480);
  // Random content is needed because ForceResponse divides by the patch's power at each frequency.
  // A flat patch has only zero features once its mean is removed, and the division would fail.
  frame.FillRandom(3);
  struct Case {
    int32_t row, col;
    float value;
    bool follows;
    float dx, dy;  // in pixels, 5 per cell
  };
  const Case cases[] = {
      {30, 3, 1.0f, true, 15, -10},  // offsets -2 and 3
      {16, 16, 1.0f, true, 80, 80},  // 16 is +16 cells
      {17, 17, 1.0f, true, -75, -75}, {0, 0, 0.51f, true, 0, 0},  {0, 0, 4.99f, true, 0, 0},
      {1, 0, 0.49f, false, 0, 0},     {1, 0, 5.01f, false, 0, 0},
  };
  for (const Case& c : cases) {
    CfTrackerRelease(mgr_.get(), &state_);
    // The patch is twice as wide as the box, 160.6 pixels, cut to 160 before it is divided into 32
    // cells. The fraction in the width shows that the cell size is truncated while the box keeps
    // its 80.3.
    const TrackedFace face = Box(200, 150, 80.3f, 80, 3);
    ASSERT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
    EXPECT_EQ(state_.model->cellSize, 5.0f);  // trunc(160.6) / 32
    std::vector<float> want(kCfCells, 0.0f);
    want[static_cast<size_t>(c.row * kCfSide + c.col)] = c.value;
    ForceResponse(frame.desc(), want);
    TrackedFace out{};
    CfTrackerTrack(&out, mgr_.get(), &state_, frame.desc());
    EXPECT_NEAR(state_.model->response[c.row * kCfSide + c.col], c.value, 1e-4);
    EXPECT_EQ(out.cfTracked, c.follows ? 1 : 0) << c.row << "," << c.col << " " << c.value;
    EXPECT_EQ(state_.active, c.follows ? 1 : 0);
    EXPECT_EQ(out.faceId, 3);
    if (c.follows) {
      EXPECT_EQ(out.x, 200 + c.dx);
      EXPECT_EQ(out.y, 150 + c.dy);
      EXPECT_EQ(out.x1, 200);  // the history moved
      EXPECT_EQ(out.w, 80.3f);
    } else {
      // A peak outside the gate ends the state, but the record still carries the last box and the
      // identity.
      EXPECT_EQ(out.x, 200);
      EXPECT_EQ(out.detected, 0);
    }
  }
}

TEST_F(CfTrackerTest, AStateStopsOnTheSeventhStepWithoutADetection) {
  FaceImage frame(0x701, 640, 480);
  facetest::DrawWaveTexture(&frame, 0, 0);
  TrackedFace face = Box(280, 200, 80, 80, 9);
  ASSERT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
  for (int step = 1; step <= 6; ++step) {
    TrackedFace out{};
    CfTrackerTrack(&out, mgr_.get(), &state_, frame.desc());
    ASSERT_EQ(out.cfTracked, 1) << "step " << step;
    EXPECT_EQ(out.x, 280.0f);
    EXPECT_EQ(out.y, 200.0f);
    EXPECT_EQ(state_.framesSinceDetection, step);
  }
  // Filled with other values to show that a step past the limit clears the record, unlike a step
  // that fails the peak gate, which still reports the face.
  TrackedFace out = Box(1, 2, 3, 4, 5);
  CfTrackerTrack(&out, mgr_.get(), &state_, frame.desc());
  EXPECT_EQ(state_.active, 0);
  EXPECT_EQ(out.cfTracked, 0);
  EXPECT_EQ(out.faceId, 0);
  EXPECT_EQ(out.w, 0.0f);

  // A detection restarts the count.
  state_.active = 1;
  // Puts the count back at its limit, so the tracking step below can succeed only if the update
  // has reset it.
  state_.framesSinceDetection = 6;
  face.x = 284;
  CfTrackerUpdate(mgr_.get(), &state_, frame.desc(), &face);
  EXPECT_EQ(state_.framesSinceDetection, 0);
  EXPECT_EQ(state_.face.x, 284.0f);
  // An update shifts the history just as a tracking step does: the previous x of 280 moves to x1.
  EXPECT_EQ(state_.face.x1, 280.0f);
  CfTrackerTrack(&out, mgr_.get(), &state_, frame.desc());
  EXPECT_EQ(out.cfTracked, 1);
}

TEST_F(CfTrackerTest, ADetectionThatCannotBeFollowedEndsTheState) {
  FaceImage frame(0x701, 640, 480);
  facetest::DrawWaveTexture(&frame, 0, 0);
  const TrackedFace face = Box(280, 200, 80, 80, 9);
  ASSERT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
  const TrackedFace edge = Box(2, 200, 80, 80, 9);
  // The left edge 2 lies in the border band (below 12.8) and 4 * 80 = 320 is not above 640. Unlike
  // CfTrackerInit, the update returns 0 here; the end shows only in active, and the last box is
  // kept.
  EXPECT_EQ(CfTrackerUpdate(mgr_.get(), &state_, frame.desc(), &edge), 0);
  EXPECT_EQ(state_.active, 0);
  EXPECT_EQ(state_.face.cfTracked, 0);
  EXPECT_EQ(state_.face.x, 280.0f);
}

TEST_F(CfTrackerTest, FollowsAMovingPicture) {
  // The picture moves by two cells right and one down per frame.
  FaceImage frame(0x701, 320, 240);
  facetest::DrawWaveTexture(&frame, 0, 0);
  // An 80 pixel box gives cells of 5 pixels, so the shifts of 10 and 5 are whole cells and the
  // exact comparisons hold. After four steps the patch covers x 100 to 260 and y 40 to 200, still
  // inside the frame.
  const TrackedFace face = Box(100, 60, 80, 80, 1);
  ASSERT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
  for (int step = 1; step <= 4; ++step) {
    facetest::DrawWaveTexture(&frame, 10 * step, 5 * step);
    TrackedFace out{};
    CfTrackerTrack(&out, mgr_.get(), &state_, frame.desc());
    ASSERT_EQ(out.cfTracked, 1) << "step " << step;
    EXPECT_EQ(out.x, 100.0f + 10 * step) << "step " << step;
    EXPECT_EQ(out.y, 60.0f + 5 * step) << "step " << step;
  }
}

TEST_F(CfTrackerTest, EveryAllocationFailureIsReportedWithNothingHeld) {
  FaceImage frame(0x701, 640, 480);
  facetest::DrawWaveTexture(&frame, 0, 0);
  const TrackedFace face = Box(240, 180, 80, 80, 1);
  // A start makes thirteen allocations, the filter's record and its twelve buffers. Failing each
  // in turn shows that the ones made before it are given back.
  for (long n = 1; n <= 13; ++n) {
    NuMemTestFailNth(mgr_.get(), n);
    EXPECT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 4) << "allocation " << n;
    EXPECT_EQ(state_.model, nullptr);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  NuMemTestFailNth(mgr_.get(), 0);
  EXPECT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
}

TEST_F(CfTrackerTest, FeaturesLeaveOutsideSamplesAtZeroBeforeTheMean) {
  FaceImage frame(0x701, 640, 480);
  frame.Fill(200);
  const TrackedFace face = Box(240, 180, 80, 80, 1);
  ASSERT_EQ(CfTrackerInit(mgr_.get(), &state_, frame.desc(), &face), 0);
  // The patch of (0, 100, 40, 40) covers x from -20 to 60: columns 0..7 lie
  // outside.
  const TrackedFace edge = Box(0, 100, 40, 40);
  std::vector<Complex> out(kCfCells);
  std::vector<float> patch(kCfCells);
  CfExtractFeatures(frame.desc(), state_.model, &edge, state_.model->window, out.data(), patch.data());
  for (int32_t r = 0; r < kCfSide; ++r) {
    for (int32_t c = 0; c < kCfSide; ++c) ASSERT_EQ(patch[r * kCfSide + c], c < 8 ? 0.0f : 200.0f) << r << "," << c;
  }
  // 24 of the 32 columns hold 200 / 255 = 0.784, so the mean is 0.588. The zeros outside count
  // towards it: column 4 becomes -0.588 and column 20 becomes 0.196, each times the window. The
  // patch itself keeps the unscaled grey values.
  const float mean = (200.0f / 255.0f) * 24 / 32;
  EXPECT_NEAR(out[16 * 32 + 4].re, (0.0f - mean) * CfHannWindow()[16 * 32 + 4], 1e-5);
  EXPECT_NEAR(out[16 * 32 + 20].re, (200.0f / 255 - mean) * CfHannWindow()[16 * 32 + 20], 1e-5);
}

TEST(SampleGrayPatch, GreyOfEveryFormat) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> pixel;  // bytes of pixel (0, 0)
    float want;
  };
  // 0.299 R + 0.587 G + 0.114 B of (R 200, G 100, B 50) = 124.2
  const Case cases[] = {
      {0x701, {77}, 77},
      {0x601, {77}, 77},
      {0x605, {77}, 77},
      {0x801, {77}, 77},
      {0x802, {77}, 77},
      {0x501, {77, 1, 99, 2}, 77},
      {0x201, {50, 100, 200}, 124},
      {0x302, {50, 100, 200, 9}, 124},
      {0x303, {200, 100, 50}, 124},
      {0x305, {200, 100, 50, 9}, 124},
      {0x201, {255, 255, 255}, 255},
  };
  TrackedFace window{};
  // The window is given in fractions of the frame, so 1/64 by 1/48 is exactly one pixel and the
  // single sample falls on pixel (0, 0).
  window.w = 1.0f / 64;
  window.h = 1.0f / 48;
  for (const Case& c : cases) {
    FaceImage image(c.format, 64, 48);
    image.Fill(0);
    for (size_t b = 0; b < c.pixel.size(); ++b) image.row(0, 0)[b] = c.pixel[b];
    float out = -1.0f;
    EXPECT_EQ(SampleGrayPatch(image.desc(), &out, 1, 1, &window), 0);
    EXPECT_EQ(out, c.want) << std::hex << c.format;
  }
  FaceImage rgb(0x204, 64, 48);
  rgb.Fill(90);
  std::vector<float> out(16, -1.0f);
  window.w = window.h = 1.0f;
  // A format it cannot read gives code 2, and the patch is still cleared, so the -1 values must be
  // gone.
  EXPECT_EQ(SampleGrayPatch(rgb.desc(), out.data(), 4, 4, &window), 2);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(SampleGrayPatch, Gray16IsStretchedOverTheWholePatch) {
  FaceImage deep(0xC02, 64, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) facetest::PutGray16(deep.row(0, y), x, 3000);
  }
  // All equal: 127.5 everywhere, then the inside samples become 127.
  TrackedFace window{};
  // Eight columns over 64 pixels are 8 pixels apart and start at x -32, so columns 0 to 3 lie
  // outside and column 4 is the first at x 0.
  window.x = -0.5f;
  window.w = 1.0f;
  window.h = 1.0f;
  std::vector<float> out(8 * 8);
  ASSERT_EQ(SampleGrayPatch(deep.desc(), out.data(), 8, 8, &window), 0);
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(out[r * 8 + c], c < 4 ? 127.5f : 127.0f) << r << "," << c;
  }
  // Two levels, 2000 and 3000: the greater becomes 255, the lesser 0, and the
  // zeros outside the frame -510.
  for (int32_t x = 40; x < 64; ++x) facetest::PutGray16(deep.row(0, 0), x, 2000);
  // Columns are now 4 pixels apart from x 32, so column 2 is x 40, and rows are one pixel apart
  // from y -1.
  window.x = 0.5f;
  window.y = -1.0f / 48;
  window.w = 32.0f / 64;
  window.h = 8.0f / 48;
  ASSERT_EQ(SampleGrayPatch(deep.desc(), out.data(), 8, 8, &window), 0);
  // The range comes from the inside samples only, but the scaling also applies to the zeros
  // outside: (0 - 2000) * 255 / 1000 = -510. Patch values can therefore lie far below 0.
  EXPECT_EQ(out[0], -510.0f);     // patch row 0 lies above the frame
  EXPECT_EQ(out[8 + 0], 255.0f);  // frame row 0 at x 32
  EXPECT_EQ(out[8 + 2], 0.0f);    // ... and at x 40
  EXPECT_EQ(out[16 + 2], 255.0f);
  // No sample inside: the whole patch becomes 255.
  window.x = 2.0f;
  // The first column is at x 128 of a 64 pixel wide frame. This still returns 0, so the code does
  // not tell a caller that nothing was sampled.
  ASSERT_EQ(SampleGrayPatch(deep.desc(), out.data(), 8, 8, &window), 0);
  for (float v : out) EXPECT_EQ(v, 255.0f);
}

}  // namespace
