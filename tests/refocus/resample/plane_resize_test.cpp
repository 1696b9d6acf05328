/*
 * Checks the resize of a single plane, and of one band of it, against per-pixel reference filters.
 * Most tests go through a helper that resizes into a padded destination, verifies the padding and
 * returns the plane for comparison, serially or on a pool. One-channel exact doublings are
 * expected to use a replicate-and-average filter, equal sizes a copy, and other shapes bilinear
 * weights in 1/128 steps. Further tests cover refused arguments, a failed coefficient allocation
 * and a pool that refuses work, where the result must still be complete.
 */
#include <gtest/gtest.h>

#include <random>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/resize_plane_band.h"
#include "support/block_manager.h"
#include "support/engine_resize_reference.h"
#include "support/random_bytes.h"
#include "support/refusing_task_pool.h"
#include "taskpool/task_pool.h"

namespace {

using resizeref::Plane;

// Destinations start with this value, so skipped pixels, stray writes and writes by refused calls
// can be detected.
constexpr uint8_t kUnwritten = 0xA5;

Plane RandomPlane(int32_t w, int32_t h, int32_t channels, uint32_t seed) {
  return Plane::Random(w, h, channels, 3, seed);
}

// The pixels of `d` (padding ignored) against `want`.
void ExpectPixels(const Plane& d, const Plane& want, const char* what) {
  // The loops run over the size of the expected plane, so the other one must be at least as large.
  for (int32_t y = 0; y < want.height; ++y) {
    for (int32_t x = 0; x < want.width; ++x) {
      for (int32_t c = 0; c < want.channels; ++c) {
        ASSERT_EQ(d.at(x, y, c), want.at(x, y, c)) << what << " at (" << x << ", " << y << ") channel " << c;
      }
    }
  }
}

// ResizePlane of `s` into a padded destination; the padding must stay.
Plane Resize(TaskPool* pool, const Plane& s, int32_t dw, int32_t dh, MemMgr mm = nullptr) {
  // The destination gets 5 bytes of padding where random sources get 3, so a mix-up of the two
  // pitches shows even when the sizes are equal.
  Plane d(dw, dh, s.channels, 5, kUnwritten);
  // A non-fatal check is needed because the fatal ones cannot be used in a function that returns a
  // value. After a failure the plane is still returned and compared.
  EXPECT_EQ(
      ResizePlane(mm, pool, s.bytes.data(), s.width, s.height, s.pitch, s.channels, d.bytes.data(), dw, dh, d.pitch),
      kRefocusOk);
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = dw * s.channels; x < d.pitch; ++x) {
      EXPECT_EQ(d.bytes[size_t(y) * d.pitch + x], kUnwritten) << "padding of row " << y;
    }
  }
  return d;
}

class PlaneResize : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = TaskPoolCreate(nullptr, 4);
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override { TaskPoolDestroy(pool_); }
  TaskPool* pool_ = nullptr;
};

struct SizeCase {
  int32_t sw, sh, dw, dh;
};

// Shrinks, enlargements, mixed directions, one-pixel sides and destinations
// of fewer rows than bands, each against the per-pixel form, with and
// without the pool.
TEST_F(PlaneResize, MatchesThePerPixelBilinearFormWithAndWithoutAPool) {
  // None of these is an exact doubling in both directions. Keep it so when adding cases: one
  // channel would then take the other filter and no longer match the bilinear reference.
  const SizeCase cases[] = {{16, 12, 7, 5}, {7, 5, 16, 12},  {33, 17, 10, 41}, {1, 9, 6, 4},
                            {9, 1, 4, 6},   {20, 20, 19, 3}, {5, 6, 11, 1},    {64, 48, 31, 22},
                            {3, 3, 200, 2}, {100, 7, 13, 7}, {8, 8, 3, 8},     {2, 2, 5, 5}};
  uint32_t seed = 1;
  for (const SizeCase& c : cases) {
    for (int32_t channels = 1; channels <= 3; ++channels) {
      const Plane s = RandomPlane(c.sw, c.sh, channels, seed++);
      const Plane want = resizeref::Bilinear(s, c.dw, c.dh);
      const std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                               std::to_string(c.dh) + ", " + std::to_string(channels) + " channels";
      // The joined text is a temporary that lives until the end of the full statement, which is
      // long enough for the helper to use its pointer.
      ExpectPixels(Resize(nullptr, s, c.dw, c.dh), want, (what + " serial").c_str());
      ExpectPixels(Resize(pool_, s, c.dw, c.dh), want, (what + " pool").c_str());
    }
  }
}

TEST_F(PlaneResize, RandomSizesGiveTheSameBytesWithAndWithoutAPool) {
  // The fixed seed repeats the same draws on each run. With another seed or range, a one-channel
  // draw that happens to be an exact doubling would not match the bilinear reference below.
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    const int32_t channels = RandomSide(rng, 1, 3);
    const Plane s = RandomPlane(RandomSide(rng, 1, 90), RandomSide(rng, 1, 90), channels, 100 + i);
    const int32_t dw = RandomSide(rng, 1, 90), dh = RandomSide(rng, 1, 90);
    const Plane serial = Resize(nullptr, s, dw, dh);
    ExpectPixels(Resize(pool_, s, dw, dh), serial, "pool against serial");
    ExpectPixels(serial, resizeref::Bilinear(s, dw, dh), "serial against reference");
  }
}

// Weights are f x 128 rounded ties to even: enlarging 2 columns to 256 puts
// columns 64, 65 and 66 at fractions 0.5, 1.5 and 2.5 of 1/128.
TEST_F(PlaneResize, RoundsWeightTiesToEven) {
  Plane s(2, 1, 1);
  s.at(0, 0, 0) = 0;
  s.at(1, 0, 0) = 255;
  // Column x has its centre at (x + 0.5) / 128 - 0.5 in the source, so column 64 lies 0.5/128 past
  // the first sample. Rounding halves up would give weights 1 and 3 at columns 64 and 66, hence
  // values 2 and 6 instead of 0 and 4.
  const Plane d = Resize(nullptr, s, 256, 1);
  EXPECT_EQ(d.at(63, 0, 0), 0);  // before the first source centre
  EXPECT_EQ(d.at(64, 0, 0), 0);  // weight 0 (0.5 to even)
  EXPECT_EQ(d.at(65, 0, 0), 4);  // weight 2 (1.5): (2 x 255 + 64) >> 7
  EXPECT_EQ(d.at(66, 0, 0), 4);  // weight 2 (2.5 to even)
  EXPECT_EQ(d.at(255, 0, 0), 255);
}

TEST_F(PlaneResize, HalvingAveragesNeighbourPairsRoundingHalfUp) {
  Plane s(4, 2, 1);
  const uint8_t top[] = {10, 21, 200, 201}, bottom[] = {0, 0, 0, 0};
  for (int32_t x = 0; x < 4; ++x) s.at(x, 0, 0) = top[x], s.at(x, 1, 0) = bottom[x];
  // Destination column 0 has its centre at 2 x 0.5 - 0.5 = 0.5, midway between source columns 0
  // and 1, and the same holds for the rows. Each of the four samples therefore weighs a quarter.
  const Plane d = Resize(nullptr, s, 2, 1);
  EXPECT_EQ(d.at(0, 0, 0), 8);    // (10 + 21 + 0 + 0) / 4 = 7.75
  EXPECT_EQ(d.at(1, 0, 0), 100);  // 401 / 4 = 100.25
}

TEST_F(PlaneResize, EqualSizesCopyTheRows) {
  for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
    // The rows are 39 bytes long in both planes, but the pitches are 42 and 44, so one block copy
    // of the whole plane would shear the picture.
    const Plane s = RandomPlane(13, 9, 3, 5);
    ExpectPixels(Resize(pool, s, 13, 9), s, "copy");
  }
}

TEST_F(PlaneResize, OnePixelWideSourceFillsEveryColumn) {
  const Plane s = RandomPlane(1, 6, 2, 8);
  // With a single column there is no right neighbour to blend with. The height stays at 6, so each
  // row maps onto itself and the source sample must come through unchanged.
  const Plane d = Resize(pool_, s, 9, 6);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      for (int32_t c = 0; c < 2; ++c) ASSERT_EQ(d.at(x, y, c), s.at(0, y, c)) << x << ", " << y;
    }
  }
}

// An exact 2x enlargement of one channel replicates and averages rounding
// down; bilinear weights (96 and 32) would give other values.
TEST_F(PlaneResize, DoublingOneChannelReplicatesAndAverages) {
  Plane s(2, 2, 1);
  s.at(0, 0, 0) = 0, s.at(1, 0, 0) = 255, s.at(0, 1, 0) = 255, s.at(1, 1, 0) = 0;
  const Plane d = Resize(nullptr, s, 4, 4);
  // Source samples sit at even positions, and those between are means rounded down: (0 + 255) / 2
  // gives 127. The last column and last row have no further neighbour and repeat the one before,
  // which is why rows 2 and 3 are equal.
  const uint8_t want[4][4] = {{0, 127, 255, 255}, {127, 127, 127, 127}, {255, 127, 0, 0}, {255, 127, 0, 0}};
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(d.at(x, y, 0), want[y][x]) << x << ", " << y;
  }
  // Bilinear gives (32 x 255 + 64) >> 7 = 64 here, so this input really does tell the two filters
  // apart.
  EXPECT_NE(resizeref::Bilinear(s, 4, 4).at(1, 0, 0), 127);
}

TEST_F(PlaneResize, DoublingTakesItsOwnFilterInEveryBand) {
  for (const SizeCase& c : {SizeCase{1, 1, 2, 2}, {5, 3, 10, 6}, {17, 11, 34, 22}, {40, 9, 80, 18}}) {
    const Plane s = RandomPlane(c.sw, c.sh, 1, uint32_t(c.sw));
    const Plane want = resizeref::Upscale2x(s);
    ExpectPixels(Resize(nullptr, s, c.dw, c.dh), want, "serial");
    // A band with an odd limit falls back to bilinear, so the pooled run matches only if doublings
    // are split at even rows. Of 22 rows, an even split among four bands would give 5 and break
    // the pairs.
    ExpectPixels(Resize(pool_, s, c.dw, c.dh), want, "pool");
    // This checks the reference itself: it must keep the source samples at the even positions.
    for (int32_t y = 0; y < c.sh; ++y) {
      for (int32_t x = 0; x < c.sw; ++x) ASSERT_EQ(want.at(2 * x, 2 * y, 0), s.at(x, y, 0));
    }
  }
}

// Interleaved pairs (and three channels) double through the bilinear filter,
// as do doublings in one direction only.
TEST_F(PlaneResize, DoublingOtherShapesStaysBilinear) {
  for (int32_t channels = 2; channels <= 3; ++channels) {
    const Plane s = RandomPlane(6, 4, channels, 30 + channels);
    ExpectPixels(Resize(pool_, s, 12, 8), resizeref::Bilinear(s, 12, 8), "multi-channel doubling");
  }
  // Both sides must be exactly twice the source; 12x9 and 13x8 each miss that by a single row or
  // column.
  const Plane s = RandomPlane(6, 4, 1, 40);
  ExpectPixels(Resize(pool_, s, 12, 9), resizeref::Bilinear(s, 12, 9), "width only");
  ExpectPixels(Resize(pool_, s, 13, 8), resizeref::Bilinear(s, 13, 8), "height only");
}

// A band whose limits are not both even cannot pair its rows: bilinear.
TEST_F(PlaneResize, DoublingBandsWithOddLimitsStayBilinear) {
  const Plane s = RandomPlane(5, 4, 1, 50);
  const Plane bilinear = resizeref::Bilinear(s, 10, 8);
  void* coefficients = nullptr;
  // One block built for the whole resize serves both bands, and the test frees it once they are
  // done.
  ASSERT_EQ(BuildResizeCoefficients(nullptr, 5, 4, 1, 10, 8, 1, &coefficients), kRefocusOk);
  Plane d(10, 8, 1, 0, kUnwritten);
  // Rows 1 to 8 come first and row 0 follows, the end being exclusive. Together they cover the
  // plane, so a missed row would show as the fill value. Each band has one odd limit, which is
  // enough to rule out the doubling filter.
  EXPECT_EQ(ResizePlaneBand(s.bytes.data(), 5, 4, s.pitch, 1, d.bytes.data(), 10, 8, 1, 8, d.pitch, 0, coefficients),
            kRefocusOk);
  EXPECT_EQ(ResizePlaneBand(s.bytes.data(), 5, 4, s.pitch, 1, d.bytes.data(), 10, 8, 0, 1, d.pitch, 0, coefficients),
            kRefocusOk);
  NuMemFree(nullptr, coefficients);
  ExpectPixels(d, bilinear, "odd band limits");
}

TEST_F(PlaneResize, BandRejectsAMissingBlockAndBadChannels) {
  const Plane s = RandomPlane(4, 4, 1, 60);
  Plane d(3, 3, 1, 0, kUnwritten);
  EXPECT_EQ(ResizePlaneBand(s.bytes.data(), 4, 4, s.pitch, 1, d.bytes.data(), 3, 3, 0, 3, d.pitch, 0, nullptr),
            kRefocusBadArgument);
  // The last argument is not a coefficient block, just a non-null pointer, so the channel count
  // must be refused before the block is read.
  EXPECT_EQ(ResizePlaneBand(s.bytes.data(), 4, 4, s.pitch, 4, d.bytes.data(), 3, 3, 0, 3, d.pitch, 0, &d),
            kRefocusUnsupported);
  EXPECT_EQ(d.bytes, Plane(3, 3, 1, 0, kUnwritten).bytes);
}

TEST_F(PlaneResize, RejectsBadChannelsPlanesAndSizesWithoutWriting) {
  const Plane s = RandomPlane(8, 8, 3, 70);
  struct Bad {
    int32_t channels, sw, sh, dw, dh;
    bool nullSrc, nullDst;
    int want;
  };
  // Each case breaks a single rule, so the expected code does not depend on the order of the
  // checks. The source holds only 8x8 pixels, so the sides of 65536 must be refused before
  // anything is read.
  const Bad cases[] = {
      {0, 8, 8, 4, 4, false, false, kRefocusUnsupported},     {4, 8, 8, 4, 4, false, false, kRefocusUnsupported},
      {1, 8, 8, 4, 4, true, false, kRefocusBadArgument},      {1, 8, 8, 4, 4, false, true, kRefocusBadArgument},
      {1, 0, 8, 4, 4, false, false, kRefocusBadArgument},     {1, 8, -1, 4, 4, false, false, kRefocusBadArgument},
      {1, 8, 8, 0, 4, false, false, kRefocusBadArgument},     {1, 8, 8, 4, -3, false, false, kRefocusBadArgument},
      {1, 65536, 1, 4, 1, false, false, kRefocusBadArgument}, {1, 1, 65536, 1, 4, false, false, kRefocusBadArgument},
  };
  for (const Bad& b : cases) {
    for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
      Plane d(4, 4, 3, 0, kUnwritten);
      // The pitch of 12 is the destination's own row of 4 pixels with 3 channels.
      EXPECT_EQ(ResizePlane(nullptr, pool, b.nullSrc ? nullptr : s.bytes.data(), b.sw, b.sh, s.pitch, b.channels,
                            b.nullDst ? nullptr : d.bytes.data(), b.dw, b.dh, 12),
                b.want)
          << b.channels << " channels " << b.sw << "x" << b.sh << " -> " << b.dw << "x" << b.dh;
      EXPECT_EQ(d.bytes, Plane(4, 4, 3, 0, kUnwritten).bytes);
    }
  }
}

TEST_F(PlaneResize, ReportsAMissingCoefficientBlockWithoutWriting) {
  testsupport::BlockManager mm;
  const Plane s = RandomPlane(9, 7, 2, 80);
  for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
    Plane d(5, 4, 2, 0, kUnwritten);
    // The failure is armed again for each run, so the serial and the pooled call both meet it on
    // their first allocation.
    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(ResizePlane(mm.get(), pool, s.bytes.data(), 9, 7, s.pitch, 2, d.bytes.data(), 5, 4, d.pitch),
              kRefocusNoMemory);
    EXPECT_EQ(d.bytes, Plane(5, 4, 2, 0, kUnwritten).bytes);
    EXPECT_EQ(mm.inUse(), 0u);
  }
  NuMemTestFailNth(mm.get(), 0);
  // The same manager must work again once the failure is off, and the finished resize must have
  // given back what it took.
  ExpectPixels(Resize(pool_, s, 5, 4, mm.get()), resizeref::Bilinear(s, 5, 4), "after the failure");
  EXPECT_EQ(mm.inUse(), 0u);
}

// With the pool's queue full every band is refused and runs on the caller;
// with two places left the other two are.
TEST(PlaneResizeFullQueue, RunsRefusedBandsOnTheCallingThread) {
  // A suite name of its own is needed because GoogleTest does not allow plain tests and fixture
  // tests to share one.
  const Plane s = RandomPlane(23, 19, 3, 90);
  for (uint32_t free : {0u, 2u}) {
    testsupport::RefusingTaskPool pool(free);
    ExpectPixels(Resize(pool.get(), s, 11, 30), resizeref::Bilinear(s, 11, 30), "refused bands");
    // The count shows that the pool took exactly as many bands as it had room for. The comparison
    // before it holds only if the accepted bands have finished by the time the resize returns.
    EXPECT_EQ(pool.accepted(), int32_t(free));
  }
}

}  // namespace
