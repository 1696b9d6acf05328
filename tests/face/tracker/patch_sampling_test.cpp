// The tracker's patch sampler: reading rules of every format, placements,
// the window geometry at the frame's edges, 16-bit stretching and padding.
#include "face/tracker/patch_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "face/boxes/block_pool.h"
#include "face/face_images.h"
#include "face/input/reading_rules_reference.h"
#include "face/input/window_sampling.h"
#include "face/tracker/tracked_face.h"
#include "support/block_manager.h"

namespace {

using facetest::FaceImage;

using facetest::Bgr;
using facetest::Clamp255;

class PatchSamplingTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = BlockPoolCreate(0, mgr_.get());
    boxes_ = TrackedListCreate(pool_, mgr_.get());
    ASSERT_NE(boxes_, nullptr);
  }
  void TearDown() override { BlockPoolRelease(&pool_, mgr_.get()); }

  // Makes (x, y, w, h) the only box of the list, with the range 0 to 1.
  void SetBox(float x, float y, float w, float h) {
    CandidateListClear(boxes_);
    TrackedFace box{};
    box.x = x;
    box.y = y;
    box.w = w;
    box.h = h;
    CandidateListAppend(boxes_, &box, mgr_.get());
    boxes_->first = 0;
    boxes_->end = 1;
  }

  testsupport::BlockManager mgr_;
  BlockPool* pool_ = nullptr;
  CandidateList* boxes_ = nullptr;
};

TEST_F(PatchSamplingTest, EveryFormatReadsItsPixelsOneToOne) {
  // Packed rows and rows with a gap; chroma planes of their own pitch, which
  // the sampler does not use.
  for (uint32_t format : {0x201u, 0x302u, 0x305u, 0x501u, 0x601u, 0x605u, 0x701u, 0x801u, 0x802u}) {
    for (int32_t gap : {0, 6}) {
      const facetest::FormatLayout layout = facetest::LayoutOf(format);
      const int32_t W = 10;
      const int32_t H = 6;
      const int32_t p0 = W * layout.bytesPerPixel + gap;
      const int32_t pc = layout.halfChromaPlanes ? p0 / 2 : p0;
      FaceImage image(format, W, H, p0, pc);
      image.FillRandom(format + gap);
      SetBox(0.0f, 0.0f, 1.0f, 1.0f);
      std::vector<float> out(3 * W * H, -1.0f);
      ASSERT_EQ(SamplePatches(image.desc(), out.data(), W, H, boxes_, kPlacementRowMajor), 0);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const Bgr want = facetest::ReferencePixel(*image.desc(), x, y, facetest::ChromaPitch::kLuma);
          const int32_t k = y * W + x;
          ASSERT_EQ(out[k], Clamp255(want.r)) << std::hex << format << std::dec << " at " << x << "," << y;
          ASSERT_EQ(out[W * H + k], Clamp255(want.g)) << std::hex << format;
          ASSERT_EQ(out[2 * W * H + k], Clamp255(want.b)) << std::hex << format;
        }
      }
    }
  }
}

TEST_F(PatchSamplingTest, ColourOrderAndChromaConversion) {
  FaceImage bgr(0x201, 48, 48);
  bgr.Fill(0);
  bgr.row(0, 0)[0] = 10;
  bgr.row(0, 0)[1] = 20;
  bgr.row(0, 0)[2] = 30;
  SetBox(0.0f, 0.0f, 1.0f / 48, 1.0f / 48);
  float px[3] = {};
  SamplePatches(bgr.desc(), px, 1, 1, boxes_, kPlacementRowMajor);
  EXPECT_EQ(px[0], 30.0f);
  EXPECT_EQ(px[1], 20.0f);
  EXPECT_EQ(px[2], 10.0f);

  // Y 128, U 128, V 228: red 268 limited to 255, green 128 - 71.
  for (uint32_t format : {0x801u, 0x802u}) {
    FaceImage nv(format, 48, 48);
    nv.Fill(128);
    nv.row(1, 0)[format == 0x801 ? 1 : 0] = 228;
    SamplePatches(nv.desc(), px, 1, 1, boxes_, kPlacementRowMajor);
    EXPECT_EQ(px[0], 255.0f);
    EXPECT_EQ(px[1], 57.0f);
    EXPECT_EQ(px[2], 128.0f);
  }

  FaceImage gray(0x701, 48, 48);
  gray.FillRandom(5);
  SetBox(0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<float> planes(3 * 16 * 16);
  SamplePatches(gray.desc(), planes.data(), 16, 16, boxes_, kPlacementTransposed);
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(planes[k], planes[256 + k]);
    EXPECT_EQ(planes[k], planes[512 + k]);
  }
}

TEST_F(PatchSamplingTest, NvChromaRowsFollowTheLumaPitch) {
  // Chroma plane pitch 64, luma pitch 48: the sampler steps chroma rows by 48.
  FaceImage nv(0x801, 48, 48, 48, 64);
  nv.Fill(128);
  uint8_t* chroma = nv.desc()->plane[1];
  chroma[3 * 48 + 1] = 228;  // V of chroma row 3 at the luma pitch: frame rows 6 and 7
  SetBox(0.0f, 6.0f / 48, 1.0f / 48, 1.0f / 48);
  float px[3] = {};
  SamplePatches(nv.desc(), px, 1, 1, boxes_, kPlacementRowMajor);
  EXPECT_EQ(px[0], 255.0f);
}

TEST_F(PatchSamplingTest, PlacementsStoreColumnOneRowZero) {
  FaceImage gray(0x701, 48, 48);
  gray.Fill(0);
  SetBox(0.0f, 0.0f, 2.0f / 48, 3.0f / 48);  // 2 x 3 pixels onto 2 x 3 samples
  gray.row(0, 0)[1] = 200;
  struct Case {
    int32_t placement;
    int32_t index;
  };
  for (const Case c : {Case{1, 3}, Case{2, 1}, Case{3, 0}, Case{4, 5}, Case{5, 1}, Case{9, 3}}) {
    float out[18];
    SamplePatches(gray.desc(), out, 2, 3, boxes_, c.placement);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(out[k], k == c.index ? 200.0f : 0.0f) << "placement " << c.placement << " index " << k;
    }
  }
}

TEST_F(PatchSamplingTest, SamplesOutsideTheFrameStayZero) {
  FaceImage gray(0x701, 48, 48);
  gray.Fill(90);
  // 40 x 40 pixels from (-20, 28): the left half and the bottom 20 rows
  // lie outside.
  SetBox(-20.0f / 48, 28.0f / 48, 40.0f / 48, 40.0f / 48);
  std::vector<float> out(3 * 40 * 40);
  SamplePatches(gray.desc(), out.data(), 40, 40, boxes_, kPlacementRowMajor);
  for (int32_t j = 0; j < 40; ++j) {
    for (int32_t i = 0; i < 40; ++i) {
      const float want = (i >= 20 && j < 20) ? 90.0f : 0.0f;
      ASSERT_EQ(out[j * 40 + i], want) << i << "," << j;
      ASSERT_EQ(out[2 * 1600 + j * 40 + i], want);
    }
  }
}

TEST_F(PatchSamplingTest, FormatsWithoutARuleLeaveZeros) {
  FaceImage rgb(0x204, 48, 48);
  rgb.Fill(77);
  SetBox(0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<float> out(3 * 12 * 12, 5.0f);
  EXPECT_EQ(SamplePatches(rgb.desc(), out.data(), 12, 12, boxes_, kPlacementTransposed), 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST_F(PatchSamplingTest, Gray16IsStretchedToTheWindowsRangeWhereItWasSampled) {
  FaceImage deep(0xC02, 48, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) facetest::PutGray16(deep.row(0, y), x, static_cast<uint16_t>(1000 + 100 * x + y));
  }
  // Reaching 8 pixels beyond the right edge, stored transposed.
  SetBox(24.0f / 48, 0.0f, 32.0f / 48, 1.0f);
  std::vector<float> out(3 * 32 * 48);
  SamplePatches(deep.desc(), out.data(), 32, 48, boxes_, kPlacementTransposed);
  const float least = 1000 + 100 * 24;
  const float greatest = 1000 + 100 * 47 + 47;
  for (int32_t i = 0; i < 32; ++i) {
    for (int32_t j = 0; j < 48; ++j) {
      const float v = out[i * 48 + j];
      if (24 + i >= 48) {
        ASSERT_EQ(v, 0.0f);
        continue;
      }
      const float raw = static_cast<float>(1000 + 100 * (24 + i) + j);
      ASSERT_NEAR(v, 255.0f * (raw - least) / (greatest - least), 1e-3) << i << "," << j;
    }
  }
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[23 * 48 + 47], 255.0f, 1e-3);

  FaceImage flat(0xC02, 48, 48);
  flat.Fill(0);
  SetBox(0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<float> mid(3 * 8 * 8);
  SamplePatches(flat.desc(), mid.data(), 8, 8, boxes_, kPlacementRowMajor);
  for (float v : mid) ASSERT_EQ(v, 127.5f);
}

TEST_F(PatchSamplingTest, OnlyTheSamplingRangeIsRead) {
  FaceImage gray(0x701, 48, 48);
  gray.FillRandom(9);
  SetBox(0.5f, 0.5f, 0.25f, 0.25f);
  boxes_->first = 0;
  boxes_->end = 0;
  std::vector<float> out(3 * 12 * 12, 1.0f);
  EXPECT_EQ(SamplePatches(gray.desc(), out.data(), 12, 12, boxes_, kPlacementTransposed), 0);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  boxes_->end = 5;  // beyond the count: only the stored record is read
  EXPECT_EQ(SamplePatches(gray.desc(), out.data(), 12, 12, boxes_, kPlacementTransposed), 0);
}

TEST(WindowSampling, RangesAtTheEdgesAndForBrokenWindows) {
  // xp = -100 with stepX = 2 (wp = 256 onto 128 samples): x0 = 50.
  WindowSampling s = ComputeWindowSampling(1000, 600, -0.1f, 0.0f, 0.256f, 0.5f, 128, 128);
  EXPECT_EQ(s.x0, 50);
  EXPECT_EQ(s.x1, 128);
  EXPECT_FLOAT_EQ(s.stepX, 2.0f);
  // Reaching 50 pixels beyond the right edge of 100 pixels with a 100 pixel
  // window onto 10 samples: the last 5 samples lie outside.
  s = ComputeWindowSampling(100, 100, 0.5f, 0.0f, 1.0f, 0.1f, 10, 10);
  EXPECT_EQ(s.x0, 0);
  EXPECT_EQ(s.x1, 5);
  // A window wholly outside, of no size, of huge size or not a number never
  // gives a range beyond the grid.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float v : {nan, inf, -inf, 0.0f, 1e30f, -1e30f, 3.0f}) {
    for (const WindowSampling t : {ComputeWindowSampling(64, 64, v, 0.0f, 0.5f, 0.5f, 12, 12),
                                   ComputeWindowSampling(64, 64, 0.0f, 0.0f, v, v, 12, 12),
                                   ComputeWindowSampling(64, 64, -v, v, v, 0.5f, 12, 12)}) {
      EXPECT_GE(t.x0, 0);
      EXPECT_LE(t.x1, 12);
      EXPECT_GE(t.y0, 0);
      EXPECT_LE(t.y1, 12);
      for (int32_t i = t.x0; i < t.x1; ++i) {
        const int32_t x = WindowSourceColumn(t, i, 64);
        ASSERT_TRUE(x >= 0 && x < 64);
      }
    }
  }
}

TEST(PadPatchPlanes, EdgeSamplesFillTheBorder) {
  // A 16 x 12 level image (12 rows of 16) in three planes becomes 28 x 24.
  const int32_t rows = 12;
  const int32_t cols = 16;
  std::vector<float> in(3 * rows * cols);
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k);
  std::vector<float> out(3 * (rows + 12) * (cols + 12), -1.0f);
  PadPatchPlanes(in.data(), rows, cols, 3, out.data());
  for (int32_t c = 0; c < 3; ++c) {
    const float* src = in.data() + c * rows * cols;
    const float* dst = out.data() + c * 24 * 28;
    for (int32_t r = 0; r < 24; ++r) {
      for (int32_t q = 0; q < 28; ++q) {
        const int32_t sr = std::min(std::max(r - 6, 0), rows - 1);
        const int32_t sq = std::min(std::max(q - 6, 0), cols - 1);
        ASSERT_EQ(dst[r * 28 + q], src[sr * cols + sq]) << c << ":" << r << "," << q;
      }
    }
    // Each of the first six rows is the first source row with six copies of
    // its end samples on either side.
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_EQ(dst[27], src[15]);
  }
}

TEST(StretchPatchArea, MapsTheRangeOntoGreyLevels) {
  float plane[12] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  StretchPatchArea(plane, 4, 1, 1, 3, 3, 50.0f, 100.0f);
  EXPECT_EQ(plane[0], 0.0f);
  EXPECT_EQ(plane[4], 40.0f);
  EXPECT_EQ(plane[5], 0.0f);
  EXPECT_EQ(plane[6], 51.0f);
  EXPECT_EQ(plane[9], 204.0f);
  EXPECT_EQ(plane[10], 255.0f);
  EXPECT_EQ(plane[11], 110.0f);
  StretchPatchArea(plane, 4, 0, 0, 1, 1, 7.0f, 7.0f);
  EXPECT_EQ(plane[0], 127.5f);
}

TEST(PutPatchPixel, LimitsEachValue) {
  float out[3] = {};
  PutPatchPixel(out, 1, 1, 0, 0, -5, 300, 128, kPlacementRowMajor);
  EXPECT_EQ(out[0], 128.0f);
  EXPECT_EQ(out[1], 255.0f);
  EXPECT_EQ(out[2], 0.0f);
}

}  // namespace
