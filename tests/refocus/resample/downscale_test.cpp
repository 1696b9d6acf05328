/*
 * Checks the 2x and 4x reductions against rounded block means, first on small hand-worked inputs
 * and then, in a parameterised test, against a per-pixel loop over random data. Destinations carry
 * a fill value in the gap after each row, so comparing whole buffers also catches writes past a
 * row's end. The parameterised test runs each size with and without a task pool and expects the
 * same bytes. The last tests look at how rows are shared out among bands and at what a failed
 * allocation leaves behind.
 */
#include "refocus/resample/downscale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

// No expected mean is compared against this value by name; it only marks bytes that a call must
// leave alone, in row gaps and after a refused call.
constexpr uint8_t kUntouched = 0xA5;

// Adding 2 before the shift rounds halves up: 1, 2, 3 and 4 sum to 10, and (10 + 2) >> 2 gives 3
// for a mean of 2.5.
int Mean4(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

// A destination of `width` bytes per row and `rows` rows, with a gap of
// kUntouched after every row.
struct Dst {
  // The width counts bytes, so a row of U and V pairs needs twice its number of pairs.
  int32_t width, rows, pitch;
  std::vector<uint8_t> bytes;
  Dst(int32_t w, int32_t h) : width(w), rows(h), pitch(w + 3), bytes(size_t(w + 3) * h, kUntouched) {}
  uint8_t* data() { return bytes.data(); }
  uint8_t at(int32_t x, int32_t y) const { return bytes[size_t(y) * pitch + x]; }
};

TEST(DownscaleHalf, RoundsTheMeanOfEachBlockHalfUp) {
  // The three 2x2 blocks sum to 10, 1 and 2, so their means 2.5, 0.25 and 0.5 must come out as 3,
  // 0 and 1.
  const uint8_t src[2][6] = {{1, 2, 0, 0, 0, 0}, {3, 4, 0, 1, 1, 1}};
  Dst dst(3, 1);
  ASSERT_EQ(DownscaleHalf(nullptr, nullptr, &src[0][0], 6, 2, 6, dst.data(), 3, 1, dst.pitch), kRefocusOk);
  EXPECT_EQ(dst.at(0, 0), 3);
  EXPECT_EQ(dst.at(1, 0), 0);
  EXPECT_EQ(dst.at(2, 0), 1);
}

TEST(DownscaleQuarter, OnlyTheCentreOfEachBlockCounts) {
  // The outer ring of each 4x4 block stays 255, so a kernel that reads any of it gives a mean far
  // from the expected one.
  std::vector<uint8_t> plane(8 * 4, 255);
  for (int y = 1; y <= 2; ++y)
    for (int x : {1, 2, 5, 6}) plane[y * 8 + x] = uint8_t(x < 4 ? 8 : 9 + y);
  Dst dst(2, 1);
  ASSERT_EQ(DownscaleQuarterPlane(nullptr, 4, plane.data(), 8, 4, 8, dst.data(), 2, 1, dst.pitch), kRefocusOk);
  EXPECT_EQ(dst.at(0, 0), 8);
  EXPECT_EQ(dst.at(1, 0), 11);  // (10 + 10 + 11 + 11 + 2) >> 2

  // Pairs 1 and 2 of rows 1 and 2, U and V apart.
  std::vector<uint8_t> uv(8 * 4, 255);
  const uint8_t centre[2][4] = {{10, 100, 20, 110}, {30, 120, 41, 131}};
  for (int y = 0; y < 2; ++y)
    for (int b = 0; b < 4; ++b) uv[(y + 1) * 8 + 2 + b] = centre[y][b];
  Dst pair(2, 1);
  // Widths are given in pairs here and pitches in bytes: 4 source pairs fill the 8-byte pitch and
  // make one destination pair.
  ASSERT_EQ(DownscaleQuarterUv(nullptr, 4, uv.data(), 4, 4, 8, pair.data(), 1, 1, pair.pitch), kRefocusOk);
  EXPECT_EQ(pair.at(0, 0), 25);   // (10 + 20 + 30 + 41 + 2) >> 2
  EXPECT_EQ(pair.at(1, 0), 115);  // (100 + 110 + 120 + 131 + 2) >> 2
}

struct ResampleCase {
  int32_t dstWidth, dstHeight, bands;
};

class Downscales : public ::testing::TestWithParam<ResampleCase> {};

// The source ends where the last row the kernel needs ends, so reading any
// further faults.
TEST_P(Downscales, EqualTheBlockMeansWithAndWithoutAPool) {
  const ResampleCase c = GetParam();
  ScopedTaskPool pool;
  for (const int factor : {2, 4}) {
    for (const bool pairs : {false, true}) {
      // Halving is tested on single-channel planes only; pairs go with factor 4.
      if (factor == 2 && pairs) continue;
      const int32_t unit = pairs ? 2 : 1;
      const int32_t srcPitch = factor * c.dstWidth * unit + 5;
      const int32_t srcRows = factor * c.dstHeight;
      // The last row leaves out its 5 spare bytes. For a 1x1 halving the pitch is 7 and the buffer
      // holds 7 + 2 = 9 bytes.
      GuardedBuffer src(size_t(srcPitch) * (srcRows - 1) + size_t(factor * c.dstWidth * unit));
      FillRandomBytes(src.data(), src.size(), uint32_t(c.dstWidth * 31 + c.dstHeight + factor));
      auto s = [&](int32_t x, int32_t y) { return int(src.data()[size_t(y) * srcPitch + x]); };
      Dst want(c.dstWidth * unit, c.dstHeight);
      for (int32_t y = 0; y < c.dstHeight; ++y) {
        for (int32_t x = 0; x < c.dstWidth * unit; ++x) {
          // A 4x4 block starts at its second column, hence the added 1. For pairs, destination
          // byte 3 is the V of the second block: 1 x 8 + 2 + 1 = 11, averaged with the next V at
          // byte 13.
          const int32_t sx = pairs ? (x / 2) * 8 + 2 + (x % 2) : factor * x + (factor == 4);
          const int32_t step = pairs ? 2 : 1;
          const int32_t sy = factor * y + (factor == 4);
          want.bytes[size_t(y) * want.pitch + x] =
              uint8_t(Mean4(s(sx, sy), s(sx + step, sy), s(sx, sy + 1), s(sx + step, sy + 1)));
        }
      }
      for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
        SCOPED_TRACE(testing::Message() << "factor " << factor << (pairs ? " pairs" : "") << (p ? " pool" : ""));
        Dst dst(c.dstWidth * unit, c.dstHeight);
        int result = 0;
        if (factor == 2) {
          testsupport::BlockManager mm;
          BandWorkspace ws{mm.get(), p, nullptr, 0, nullptr};
          // The source width and height are passed as 0 and success is still expected, so the work
          // must follow from the destination size and the pitches.
          result = DownscaleHalfBanded(&ws, c.bands, src.data(), 0, 0, srcPitch, dst.data(), c.dstWidth, c.dstHeight,
                                       dst.pitch);
          // The workspace is released while its block manager is still in scope.
          BandWorkspaceRelease(&ws);
        } else if (pairs) {
          result = DownscaleQuarterUv(p, c.bands, src.data(), 0, 0, srcPitch, dst.data(), c.dstWidth, c.dstHeight,
                                      dst.pitch);
        } else {
          result = DownscaleQuarterPlane(p, c.bands, src.data(), 0, 0, srcPitch, dst.data(), c.dstWidth, c.dstHeight,
                                         dst.pitch);
        }
        ASSERT_EQ(result, kRefocusOk);
        // The buffers are compared whole, so the gaps must still hold the fill value.
        EXPECT_EQ(dst.bytes, want.bytes);
      }
    }
  }
}

std::string DownscalesName(const ResampleCase& c) {
  return "To" + testsupport::SizeName(c.dstWidth, c.dstHeight) + "_Bands" + std::to_string(c.bands);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const ResampleCase& c, std::ostream* out) { *out << DownscalesName(c); }

// Some cases have fewer rows than bands (1 row for 4, 2 rows for 8), some leave a remainder (13
// rows for 3), and one uses a single band.
INSTANTIATE_TEST_SUITE_P(Sizes, Downscales,
                         ::testing::Values(ResampleCase{1, 1, 4}, ResampleCase{7, 3, 4}, ResampleCase{17, 10, 4},
                                           ResampleCase{9, 13, 3}, ResampleCase{24, 11, 5}, ResampleCase{5, 21, 12},
                                           ResampleCase{3, 2, 8}, ResampleCase{6, 9, 1}),
                         testsupport::NamedBy(&DownscalesName));

// With 4 bands and 10 output rows the records left in the workspace split
// the rows 2, 2, 2 and 4.
TEST(DownscaleHalf, LastBandTakesTheRemainderRows) {
  ScopedTaskPool pool;
  std::vector<uint8_t> src(8 * 20, 7);
  Dst dst(4, 10);
  BandWorkspace ws{nullptr, pool.get(), nullptr, 0, nullptr};
  ASSERT_EQ(DownscaleHalfBanded(&ws, 4, src.data(), 8, 20, 8, dst.data(), 4, 10, dst.pitch), kRefocusOk);
  // The band records stay in the workspace after the call and can be read only until it is
  // released.
  const ResampleBand* bands = static_cast<const ResampleBand*>(ws.argBuffer);
  const int32_t starts[] = {0, 2, 4, 6};
  const int32_t ends[] = {2, 4, 6, 10};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(bands[k].rowStart, starts[k]);
    EXPECT_EQ(bands[k].rowEnd, ends[k]);
  }
  BandWorkspaceRelease(&ws);
}

TEST(DownscaleHalf, NoRoomForTheBandsWritesNothing) {
  ScopedTaskPool pool;
  testsupport::BlockManager mm;
  std::vector<uint8_t> src(8 * 8, 7);
  Dst dst(4, 4);
  // The first allocation is made to fail; setting 0 further down turns the failure off again.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(DownscaleHalf(mm.get(), pool.get(), src.data(), 8, 8, 8, dst.data(), 4, 4, dst.pitch), kRefocusNoMemory);
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), kUntouched));
  EXPECT_EQ(mm.inUse(), 0u);
  // The same call with the same manager must now succeed, so the failure may leave no lasting
  // state. Four samples of 7 average to (28 + 2) >> 2 = 7.
  EXPECT_EQ(DownscaleHalf(mm.get(), pool.get(), src.data(), 8, 8, 8, dst.data(), 4, 4, dst.pitch), kRefocusOk);
  EXPECT_EQ(dst.at(3, 3), 7);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
