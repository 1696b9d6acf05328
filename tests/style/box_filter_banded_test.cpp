/*
 * Checks BoxFilterPlaneBanded against a mean computed directly from every window, with the same
 * fixed-point rounding, so that results must match byte for byte. Random pictures go through the
 * filter with a task pool and without one, and both results are compared with the same
 * expectation. Further tests use values that can be worked out by hand, and calls that must fail
 * without touching the destination.
 */
#include "style/box_filter_banded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/nu_mem.h"
#include "style/style_result.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

// Every window summed anew over clamped coordinates, times the truncated
// 22-bit reciprocal, rounded.
std::vector<uint8_t> BruteForceMean(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t pitch, int32_t r) {
  std::vector<uint8_t> out(size_t(w) * h);
  const uint64_t n = 2 * uint64_t(r) + 1;
  // For radius 1 this is 4194304 / 9 = 466033, with the fraction dropped. The filter must truncate
  // alike, or single bytes would differ.
  const uint64_t k = (uint64_t{1} << 22) / (n * n);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint64_t sum = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          // Coordinates outside the picture repeat the edge pixels, so a window has n * n terms
          // even when the radius exceeds the picture.
          const int32_t sy = std::clamp(y + dy, 0, h - 1), sx = std::clamp(x + dx, 0, w - 1);
          sum += src[size_t(sy) * pitch + sx];
        }
      }
      out[size_t(y) * w + x] = uint8_t((sum * k + (1u << 21)) >> 22);
    }
  }
  return out;
}

std::vector<uint8_t> Filtered(TaskPool* pool, const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t pitch,
                              int32_t r) {
  GuardedBuffer dst(size_t(w) * h);
  // An EXPECT is needed here: the ASSERT macros return without a value, which does not compile in
  // a function that returns a vector.
  EXPECT_EQ(BoxFilterPlaneBanded(pool, src.data(), w, h, pitch, dst.data(), w, r), kStyleOk);
  return std::vector<uint8_t>(dst.data(), dst.data() + dst.size());
}

TEST(BoxFilterPlaneBanded, EqualsTheBruteForceMeanPooledOrNot) {
  ScopedTaskPool pool;
  std::mt19937 rng(8);
  for (int trial = 0; trial < 40; ++trial) {
    // Fewer rows than bands, bands of one row, radii beyond the picture.
    const int32_t w = RandomSide(rng, 1, 45), h = RandomSide(rng, 1, 40), r = RandomSide(rng, 0, 9);
    // Rows carry 0 to 3 padding bytes. They are random too, so a filter that read them as pixels
    // would give other means.
    const int32_t pitch = w + trial % 4;
    const std::vector<uint8_t> src = RandomBytes(size_t(pitch) * h, trial);
    const std::vector<uint8_t> expected = BruteForceMean(src, w, h, pitch, r);
    ASSERT_EQ(Filtered(pool.get(), src, w, h, pitch, r), expected) << w << "x" << h << " radius " << r;
    ASSERT_EQ(Filtered(nullptr, src, w, h, pitch, r), expected) << w << "x" << h << " radius " << r;
  }
}

TEST(BoxFilterPlaneBanded, KeepsConstantsCopiesAtRadiusZeroAndRoundsCorners) {
  ScopedTaskPool pool;
  const int32_t w = 9, h = 7;
  const std::vector<uint8_t> flat(size_t(w) * h, 200);
  // Truncation does not darken a flat picture: 9 * 200 * 466033 falls 1400 short of 200 * 2^22,
  // far less than the 2^21 added for rounding.
  EXPECT_EQ(Filtered(pool.get(), flat, w, h, w, 1), flat);
  const std::vector<uint8_t> noise = RandomBytes(size_t(w) * h, 4);
  // At radius 0 the reciprocal is exactly 2^22, so each byte comes back unchanged.
  EXPECT_EQ(Filtered(pool.get(), noise, w, h, w, 0), noise);
  // A 3 x 3 block of 255 in the middle: 255 at its centre, 113 at its corners
  // (windows of four 255 pixels: (4 * 255 * 466033 + 2^21) >> 22).
  std::vector<uint8_t> block(size_t(w) * h, 0);
  for (int32_t y = 2; y <= 4; ++y)
    for (int32_t x = 3; x <= 5; ++x) block[size_t(y) * w + x] = 255;
  const std::vector<uint8_t> out = Filtered(pool.get(), block, w, h, w, 1);
  EXPECT_EQ(out[size_t(3) * w + 4], 255);
  EXPECT_EQ(out[size_t(2) * w + 3], 113);
  EXPECT_EQ(out[size_t(4) * w + 5], 113);
}

TEST(BoxFilterPlaneBanded, RefusesAndReportsMissingScratch) {
  ScopedTaskPool pool;
  std::vector<uint8_t> src(100, 1), dst(100, 0xEE);
  EXPECT_EQ(BoxFilterPlaneBanded(pool.get(), src.data(), 10, 10, 10, dst.data(), 10, -1), kStyleBadArgument);
  EXPECT_EQ(BoxFilterPlaneBanded(pool.get(), nullptr, 10, 10, 10, dst.data(), 10, 1), kStyleBadArgument);
  for (TaskPool* p : {pool.get(), static_cast<TaskPool*>(nullptr)}) {
    // Makes the first allocation fail. The setting outlasts the call, so it is put back to 0 right
    // after it.
    NuMemTestFailNth(nullptr, 1);
    EXPECT_EQ(BoxFilterPlaneBanded(p, src.data(), 10, 10, 10, dst.data(), 10, 2), kStyleNoMemory);
    NuMemTestFailNth(nullptr, 0);
  }
  // A source of ones could only produce ones, so any written byte would stand out from the 0xEE
  // fill.
  EXPECT_EQ(dst, std::vector<uint8_t>(100, 0xEE));
}

}  // namespace
