/*
 * Tests a filter that smooths a subject mask over time, blending each new mask into the previous
 * output with a weight that grows with picture motion and with mask growth. The filter keeps its
 * last output and the last box-filtered gray plane, so the order of runs matters and many tests
 * first force a known state. The plain run always blends unless forced; the other entry point
 * first asks MaskChangeCheck whether the subject jumped and, if so, passes the new mask through.
 * Further tests cover creation limits, refused arguments, allocation failures and the change check
 * by itself.
 */
#include "refocus/filter/temporal_mask_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/test_plane.h"

namespace {

// The width is a multiple of 4, so the filter's internal pitch equals it. Radius 3 stays below the
// limit of half the shorter side, which is 6 here.
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 12;
constexpr int32_t kRadius = 3;
constexpr uint32_t kGray = 0x701;

using testsupport::Plane;

// A gray plane of `value`, rows `pitch` bytes apart (0: packed).
Plane Gray(int32_t w, int32_t h, uint8_t value, int32_t pitch = 0) {
  // Plane takes the padding after a row, not the pitch, hence the subtraction. A nonzero pitch
  // must be at least w.
  return Plane(w, h, 1, pitch ? pitch - w : 0, value);
}

// The last two fields are the face count and the face rectangles, which the blend tests leave
// empty.
TemporalMaskFilterParams Params(int32_t radius, float strength) { return {radius, strength, 0, nullptr}; }

class TemporalFilterTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this helper but not the test that called it. Call it once per test, or
  // destroy filter_ first, because Create refuses a pointer that is already set.
  void Make(float strength, MemMgr mm = nullptr) {
    const TemporalMaskFilterParams params = Params(kRadius, strength);
    ASSERT_EQ(TemporalMaskFilterCreate(mm, nullptr, kWidth, kHeight, &params, &filter_), kRefocusOk);
  }
  void TearDown() override { TemporalMaskFilterDestroy(&filter_); }

  // Runs without the change check on uniform planes; returns the output.
  Plane RunPlain(uint8_t gray, uint8_t mask, int32_t force = 0) {
    // Uniform planes stay uniform under the box filter, so the motion is simply the difference of
    // the gray values of two runs and one expected value holds for the whole output.
    Plane g = Gray(kWidth, kHeight, gray), s = Gray(kWidth, kHeight, mask), d = Gray(kWidth, kHeight, 0);
    // EXPECT rather than ASSERT, since ASSERT can be used only in functions that return void.
    EXPECT_EQ(TemporalMaskFilterRunPlain(filter_, g.data(), g.pitch, force, s.data(), s.pitch, d.data(), d.pitch),
              kRefocusOk);
    return d;
  }

  TemporalMaskFilter* filter_ = nullptr;
};

void ExpectUniform(const Plane& p, uint8_t value) {
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) ASSERT_EQ(p.at(x, y), value) << x << "," << y;
}

// One step of the blend: grayBefore and previous are the state left by a forced run, grayNow and
// mask the input of the run under test.
struct BlendCase {
  float strength;
  uint8_t grayBefore, grayNow;
  uint8_t previous, mask;
  uint8_t expected;
};

class TemporalBlendTest : public TemporalFilterTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(TemporalBlendTest, BlendsTheNewMaskIntoThePreviousOutput) {
  const BlendCase c = GetParam();
  Make(c.strength);
  // Force stores both planes as they come, so the blend below starts from exactly these values
  // instead of the empty history.
  RunPlain(c.grayBefore, c.previous, /*force=*/1);
  ExpectUniform(RunPlain(c.grayNow, c.mask), c.expected);
}

std::string TemporalBlendTestName(const BlendCase& c) {
  // The strength is written in hundredths because test names may not hold a decimal point. The
  // expected value is not part of the name, so two cases that differ only there would clash.
  return "Strength" + std::to_string(static_cast<int>(c.strength * 100)) + "_Gray" + std::to_string(c.grayBefore) +
         "To" + std::to_string(c.grayNow) + "_Mask" + std::to_string(c.previous) + "To" + std::to_string(c.mask);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const BlendCase& c, std::ostream* out) { *out << TemporalBlendTestName(c); }

// Worked through for motion 50: t = 50 x 1280 = 64000, the weight is (64000 + 128) >> 8 = 250, and
// the result is (250 x -100 + 256 x 100) >> 8 = 2.
INSTANTIATE_TEST_SUITE_P(Cases, TemporalBlendTest,
                         ::testing::Values(BlendCase{0.0f, 9, 9, 100, 200, 106},  // weight 16 everywhere
                                           BlendCase{1.0f, 9, 9, 0, 255, 254},    // growth saturates the weight
                                           BlendCase{1.0f, 9, 9, 255, 0, 239},    // shrinking in a still picture creeps
                                           BlendCase{0.5f, 9, 9, 100, 110, 100},  // t 6400: weight 25
                                           BlendCase{1.0f, 0, 50, 100, 0, 2},     // motion 50: weight 250
                                           BlendCase{1.0f, 50, 0, 100, 100, 100},  // no difference to take
                                           BlendCase{0.0f, 0, 255, 255, 0, 239}),
                         testsupport::NamedBy(&TemporalBlendTestName));  // no strength: motion ignored

TEST_F(TemporalFilterTest, FirstPlainRunBlendsFromAnEmptyHistory) {
  Make(1.0f);
  ExpectUniform(RunPlain(0, 255), 254);
  // A growth of 1 gives the minimum weight: (16 x 1 + 256 x 254) >> 8.
  ExpectUniform(RunPlain(0, 255), 254);
}

TEST_F(TemporalFilterTest, ForcePassesTheMaskThroughAndRestartsFromIt) {
  Make(1.0f);
  RunPlain(0, 255);
  // Without force the mask would only creep down from 254: (16 x -254 + 256 x 254) >> 8 = 238.
  ExpectUniform(RunPlain(0, 0, /*force=*/1), 0);
  ExpectUniform(RunPlain(0, 255), 254);
}

// The filter over a sequence of random frames, against the blend built here
// from the box filter; the output pitch differs from the filter's, and every
// other frame is filtered in place.
TEST_F(TemporalFilterTest, SequenceOfFramesFollowsTheBlend) {
  Make(0.7f);
  // The strength as a fixed-point factor, rounded to nearest: 0.7 gives 896. At full strength it
  // is 1280, so one gray level of motion adds 5 to the weight.
  const int32_t q = static_cast<int32_t>(0.5 + 0.7f * 1280.0);
  const int32_t outPitch = kWidth + 5;
  // Zeros match the empty history of a new filter.
  std::vector<uint8_t> previousMask(kWidth * kHeight, 0), previousGray(kWidth * kHeight, 0);
  for (uint32_t frame = 0; frame < 6; ++frame) {
    Plane gray = Gray(kWidth, kHeight, 0, kWidth + 3), mask = Gray(kWidth, kHeight, 0, outPitch);
    FillRandomBytes(gray.data(), gray.bytes.size(), 100 + frame);
    FillRandomBytes(mask.data(), mask.bytes.size(), 200 + frame);
    std::vector<uint8_t> boxed(kWidth * kHeight);
    ASSERT_EQ(BoxFilterCore(nullptr, nullptr, gray.data(), kWidth, kHeight, gray.pitch, boxed.data(), kWidth, kRadius),
              kRefocusOk);
    std::vector<uint8_t> expected(kWidth * kHeight);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      const int32_t s = mask.at(i % kWidth, i / kWidth), m = previousMask[i];
      // Growth of the mask adds to the motion but shrinking does not, so a subject appears quickly
      // and fades slowly. With q = 896, motion 10 and growth 20 give t = 30 x 896 = 26880.
      const int32_t t = (std::abs(boxed[i] - previousGray[i]) + std::max(s - m, 0)) * q;
      // The limits meet the rounded division without a step: 3968 + 128 is 16 x 256, and 65407 +
      // 128 still gives 255. The t of 26880 gives weight 105.
      const int32_t a = t < 3968 ? 16 : (t > 65407 ? 255 : (t + 128) >> 8);
      // The sum cannot go below zero because the weight is at most 255. The shift rounds down, so
      // at weight 16 a drop of 1 lowers the output by 1, while a rise of 1 leaves it as it was.
      expected[i] = static_cast<uint8_t>((a * (s - m) + 256 * m) >> 8);
    }
    // The expected values are computed before this point because an in-place run overwrites the
    // mask they are read from.
    const bool inPlace = frame % 2 == 1;
    Plane out = Gray(kWidth, kHeight, 0, outPitch);
    uint8_t* dst = inPlace ? mask.data() : out.data();
    ASSERT_EQ(TemporalMaskFilterRunPlain(filter_, gray.data(), gray.pitch, 0, mask.data(), outPitch, dst, outPitch),
              kRefocusOk);
    const Plane& result = inPlace ? mask : out;
    for (int32_t i = 0; i < kWidth * kHeight; ++i)
      ASSERT_EQ(result.at(i % kWidth, i / kWidth), expected[i]) << "frame " << frame << " pixel " << i;
    previousMask = expected;
    // The history is the box-filtered gray, not the raw frame; comparing with raw gray would count
    // noise as motion.
    previousGray = boxed;
  }
}

// A square subject of value 255 with its top-left corner at (x, y).
Plane Subject(int32_t side, int32_t x, int32_t y, int32_t width = 32, int32_t height = 32) {
  // Rows are packed, so width doubles as the pitch when the square is written. The square must lie
  // inside the plane.
  Plane p = Gray(width, height, 0);
  for (int32_t r = y; r < y + side; ++r)
    for (int32_t c = x; c < x + side; ++c) p.bytes[r * width + c] = 255;
  return p;
}

// The masks are given as new first, then previous. The radius is how far the centroid may move,
// and an expected 1 means a jump.
struct ChangeCase {
  const char* name;
  Plane now, before;
  int32_t radius;
  int32_t expected;
};

TEST(MaskChangeCheck, TellsAJumpOfTheSubject) {
  // Centroids are value sums / 256 per subject pixel: a 255 square moved by
  // d columns moves its centroid by about d.
  Plane faint = Gray(32, 32, 1), faintRightUp = Gray(32, 32, 1), faintRightUpMore = Gray(32, 32, 1);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 16; x < 32; ++x) {
      faintRightUp.bytes[y * 32 + x] = 11;      // changed by 10: not counted
      faintRightUpMore.bytes[y * 32 + x] = 12;  // changed by 11: counted
    }
  // The move within the radius changes 32 pixels, as many as half the subject has, so the short
  // distance is what makes it pass. The last two cases differ only in the size of the change, 10
  // against 11, which pins that limit.
  const ChangeCase cases[] = {
      {"identical", Subject(8, 4, 4), Subject(8, 4, 4), 3, 0},
      {"new mask empty", Gray(32, 32, 0), Subject(8, 4, 4), 3, 1},
      {"previous mask empty", Subject(8, 4, 4), Gray(32, 32, 0), 3, 1},
      {"moved beyond the radius", Subject(8, 20, 4), Subject(8, 4, 4), 3, 1},
      {"moved within the radius", Subject(8, 6, 4), Subject(8, 4, 4), 3, 0},
      {"moved, changes of 10 only", faintRightUp, faint, 0, 0},
      {"moved, changes above 10", faintRightUpMore, faint, 0, 1},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(MaskChangeCheck(c.now.bytes.data(), 32, 32, 32, c.before.bytes.data(), 32, c.radius), c.expected)
        << c.name;
  }
}

TEST(MaskChangeCheck, FewChangedPixelsDoNotCountAsAJump) {
  // 1 of the 1024 pixels changes hugely (far corner): the centroid moves, but
  // 1 < 3 % of the subject.
  Plane before = Gray(32, 32, 255), now = Gray(32, 32, 255);
  // 3 % of 1024 pixels is about 31, far more than the one changed here, so even radius 0 reports
  // no jump.
  now.bytes[1023] = 1;
  EXPECT_EQ(MaskChangeCheck(now.bytes.data(), 32, 32, 32, before.bytes.data(), 32, 0), 0);
}

// Compares pixels through at(), so planes of different pitch can match and padding is ignored.
bool SameRows(const Plane& a, const Plane& b) {
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

// The output pitch may differ from the filter's own: the previous output is
// still read back at the filter's pitch.
class TemporalChangeTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(TemporalChangeTest, ChangeCheckResetsTheFilter) {
  const int32_t outPitch = GetParam();
  const TemporalMaskFilterParams params = Params(3, 1.0f);
  TemporalMaskFilter* filter = nullptr;
  ASSERT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, 32, 32, &params, &filter), kRefocusOk);
  Plane gray = Gray(32, 32, 40);
  ImageDescriptor frame = gray.describe();
  Plane left = Subject(8, 2, 20), out = Gray(32, 32, 7, outPitch);
  // The first run compares with an empty previous mask: passed through.
  ASSERT_EQ(TemporalMaskFilterRun(filter, &frame, 0, left.data(), 32, out.data(), outPitch), kRefocusOk);
  // A blend from the empty history would give 254 inside the subject, so 255 shows that the mask
  // was passed through.
  EXPECT_TRUE(SameRows(out, left));
  // A shrinking subject in place creeps instead of jumping.
  Plane shrunk = Subject(6, 2, 20);
  ASSERT_EQ(TemporalMaskFilterRun(filter, &frame, 0, shrunk.data(), 32, out.data(), outPitch), kRefocusOk);
  // Pixel (8, 26) has left the subject: (16 x -255 + 256 x 255) >> 8 = 239. This also needs the
  // gray 40 to have been stored by the first run; otherwise a motion of 40 would raise the weight
  // to 200 and leave 55.
  EXPECT_EQ(out.at(8, 26), 239);
  EXPECT_EQ(out.at(3, 21), 255);
  EXPECT_EQ(out.at(20, 5), 0);
  // The subject jumps across the frame: reset to the new mask.
  Plane right = Subject(8, 22, 2);
  // Source and destination are the same plane here, so the reset must work in place too.
  ASSERT_EQ(TemporalMaskFilterRun(filter, &frame, 0, right.data(), 32, right.data(), 32), kRefocusOk);
  EXPECT_EQ(right.bytes, Subject(8, 22, 2).bytes);
  TemporalMaskFilterDestroy(&filter);
  EXPECT_EQ(filter, nullptr);
}

INSTANTIATE_TEST_SUITE_P(OutputPitches, TemporalChangeTest, ::testing::Values(32, 40),
                         [](const ::testing::TestParamInfo<int32_t>& p) { return "Pitch" + std::to_string(p.param); });

TEST(TemporalMaskFilterCreate, StoresItsParametersAndRoundsTheStrength) {
  struct {
    int32_t width;
    float strength;
    int32_t pitch, strengthQ;
  } const cases[] = {{16, 1.0f, 16, 1280}, {13, 0.5f, 16, 640}, {17, 0.0004f, 20, 1}, {18, 0.0003f, 20, 0}};
  int faces[1] = {};
  for (const auto& c : cases) {
    TemporalMaskFilterParams params{2, c.strength, 4, faces};
    TemporalMaskFilter* filter = nullptr;
    ASSERT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, c.width, 9, &params, &filter), kRefocusOk);
    EXPECT_EQ(filter->pitch, c.pitch);
    EXPECT_EQ(filter->strengthQ, c.strengthQ);
    EXPECT_EQ(filter->radius, 2);
    EXPECT_EQ(filter->faceCount, 4);
    // The filter keeps the caller's pointer and makes no copy, so the array has to outlive any use
    // of it through the filter.
    EXPECT_EQ(filter->faceRects, faces);
    EXPECT_EQ(filter->reserved, -1.0f);
    EXPECT_EQ(filter->curGray, filter->block);
    // Two planes of pitch x height bytes lie before the previous mask in the block; for width 13
    // that is 2 x 16 x 9 = 288 bytes.
    EXPECT_EQ(filter->prevMask, filter->block + 2 * c.pitch * 9);
    TemporalMaskFilterDestroy(&filter);
  }
}

TEST(TemporalMaskFilterCreate, RefusesBadArguments) {
  struct {
    const char* name;
    int32_t width, height, radius;
    float strength;
  } const cases[] = {
      {"radius 0", 16, 12, 0, 1.0f},
      {"radius above half the height", 16, 12, 7, 1.0f},
      {"radius above half the width", 9, 40, 5, 1.0f},
      {"negative side", -16, 12, 1, 1.0f},
      {"strength 1.5", 16, 12, 3, 1.5f},
      {"negative strength", 16, 12, 3, -0.1f},
      {"strength NaN", 16, 12, 3, std::numeric_limits<float>::quiet_NaN()},
      {"width without a pitch", std::numeric_limits<int32_t>::max(), 12, 3, 1.0f},
  };
  // NaN compares false with everything, so a test for below 0 or above 1 would let it through. The
  // largest width fails because rounding it up to a multiple of 4 exceeds int32_t.
  for (const auto& c : cases) {
    const TemporalMaskFilterParams params = Params(c.radius, c.strength);
    TemporalMaskFilter* filter = nullptr;
    EXPECT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, c.width, c.height, &params, &filter), kRefocusBadArgument)
        << c.name;
    EXPECT_EQ(filter, nullptr) << c.name;
  }
  const TemporalMaskFilterParams params = Params(6, 1.0f);  // exactly half the height
  TemporalMaskFilter* filter = nullptr;
  EXPECT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, 16, 12, nullptr, &filter), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, 16, 12, &params, nullptr), kRefocusBadArgument);
  ASSERT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, 16, 12, &params, &filter), kRefocusOk);
  TemporalMaskFilter* const kept = filter;
  // A pointer that already holds a filter is refused and left alone; overwriting it would lose the
  // first filter.
  EXPECT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, 16, 12, &params, &filter), kRefocusBadArgument);
  EXPECT_EQ(filter, kept);
  TemporalMaskFilterDestroy(&filter);
  TemporalMaskFilterDestroy(&filter);  // already cleared
  TemporalMaskFilterDestroy(nullptr);
}

TEST_F(TemporalFilterTest, RunRefusesBadArgumentsAndKeepsItsState) {
  Make(1.0f);
  // Leaves 100 as the previous output, the state the last line of the test blends from.
  RunPlain(0, 100, /*force=*/1);
  Plane g = Gray(kWidth, kHeight, 0), s = Gray(kWidth, kHeight, 0), d = Gray(kWidth, kHeight, 77);
  ImageDescriptor frame = g.describe();
  ImageDescriptor wider = DescribePlane(kGray, kWidth + 1, kHeight, g.data(), kWidth);
  ImageDescriptor noPlane = DescribePlane(kGray, kWidth, kHeight, nullptr, kWidth);
  EXPECT_EQ(TemporalMaskFilterRun(nullptr, &frame, 0, s.data(), kWidth, d.data(), kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRun(filter_, nullptr, 0, s.data(), kWidth, d.data(), kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRun(filter_, &wider, 0, s.data(), kWidth, d.data(), kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRun(filter_, &noPlane, 0, s.data(), kWidth, d.data(), kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRun(filter_, &frame, 0, nullptr, kWidth, d.data(), kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRun(filter_, &frame, 0, s.data(), kWidth, nullptr, kWidth), kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRunPlain(nullptr, g.data(), kWidth, 0, s.data(), kWidth, d.data(), kWidth),
            kRefocusBadArgument);
  EXPECT_EQ(TemporalMaskFilterRunPlain(filter_, nullptr, kWidth, 0, s.data(), kWidth, d.data(), kWidth),
            kRefocusBadArgument);
  // d still holds its 77, so none of the refused calls wrote to the output.
  ExpectUniform(d, 77);
  ExpectUniform(RunPlain(0, 255), 254);  // (255 x 155 + 256 x 100) >> 8 = 254.4
}

// A new size needs a new filter; the old one refuses frames of the new size.
TEST_F(TemporalFilterTest, SizeChangeNeedsANewFilter) {
  Make(1.0f);
  Plane big = Gray(kWidth * 2, kHeight * 2, 0);
  ImageDescriptor frame = big.describe();
  EXPECT_EQ(TemporalMaskFilterRun(filter_, &frame, 0, big.data(), big.pitch, big.data(), big.pitch),
            kRefocusBadArgument);
  // Destroy also clears filter_, which Create requires before it can store the new filter there.
  TemporalMaskFilterDestroy(&filter_);
  const TemporalMaskFilterParams params = Params(kRadius, 1.0f);
  ASSERT_EQ(TemporalMaskFilterCreate(nullptr, nullptr, big.width, big.height, &params, &filter_), kRefocusOk);
  Plane subject = Subject(8, 4, 4, big.width, big.height);
  // big is both the gray frame and the destination, so the gray has to be read before the output
  // is written.
  ASSERT_EQ(TemporalMaskFilterRun(filter_, &frame, 0, subject.data(), 32, big.data(), big.pitch), kRefocusOk);
  EXPECT_EQ(big.bytes, subject.bytes);
}

TEST(TemporalMaskFilterMemory, AllocationFailuresLeakNothing) {
  testsupport::BlockManager mm;
  const TemporalMaskFilterParams params = Params(kRadius, 1.0f);
  // Create allocates at least twice. Failing the second allocation shows that the memory from the
  // first is given back.
  for (long n : {1L, 2L}) {
    TemporalMaskFilter* filter = nullptr;
    NuMemTestFailNth(mm.get(), n);
    EXPECT_EQ(TemporalMaskFilterCreate(mm.get(), nullptr, kWidth, kHeight, &params, &filter), kRefocusNoMemory) << n;
    NuMemTestFailNth(mm.get(), 0);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(mm.inUse(), 0u) << n;
  }
  TemporalMaskFilter* filter = nullptr;
  ASSERT_EQ(TemporalMaskFilterCreate(mm.get(), nullptr, kWidth, kHeight, &params, &filter), kRefocusOk);
  EXPECT_GT(mm.inUse(), 0u);
  TemporalMaskFilterDestroy(&filter);
  EXPECT_EQ(mm.inUse(), 0u);
}

// The box filter's scratch comes from the heap: when it fails, nothing is
// written and the next run goes on from the state before.
TEST_F(TemporalFilterTest, BoxFilterFailureWritesNothing) {
  Make(1.0f);
  RunPlain(0, 100, /*force=*/1);
  Plane g = Gray(kWidth, kHeight, 0), s = Gray(kWidth, kHeight, 255), d = Gray(kWidth, kHeight, 77);
  // Armed only after Make and the forced run, so that the failure hits the box filter's scratch
  // and not the setup.
  NuMemTestFailNth(nullptr, 1);
  // Even a forced run needs the box filter, because the next blend measures motion against the
  // gray stored now.
  const int result = TemporalMaskFilterRunPlain(filter_, g.data(), kWidth, 1, s.data(), kWidth, d.data(), kWidth);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(result, kRefocusNoMemory);
  ExpectUniform(d, 77);
  // The state is still 100, which gives 254. Had the failed run stored its mask of 255, this run
  // would return 255.
  ExpectUniform(RunPlain(0, 255), 254);
}

}  // namespace
