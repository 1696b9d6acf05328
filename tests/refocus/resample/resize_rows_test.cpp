/*
 * Checks that the NEON row kernels of the resizer give exactly the bytes of their scalar forms.
 * Each case runs both kernels on the same random rows into two buffers preset to 7 and one byte
 * longer than the output, then compares the buffers whole, so that a kernel writing one byte too
 * far would fail as well.
 */
#include "refocus/resample/resize_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/random_bytes.h"

namespace {

// Horizontally interpolated values x 128 of bytes, the extremes included.
std::vector<int32_t> InterpolatedRow(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> value(0, 128 * 255);
  std::vector<int32_t> row(count);
  // Index 0 divides by both 7 and 11 and takes 32640, so a non-empty row always holds the maximum;
  // the fixed zeros start at index 11.
  for (size_t i = 0; i < count; ++i) row[i] = i % 7 == 0 ? 128 * 255 : i % 11 == 0 ? 0 : value(rng);
  return row;
}

TEST(ResizeRows, VerticalKernelsGiveTheScalarBytes) {
  // Lengths 0 to 44 take in the empty row and every remainder that a loop over 8 or 16 elements
  // can leave.
  for (size_t count = 0; count < 45; ++count) {
    const std::vector<int32_t> a = InterpolatedRow(count, uint32_t(count)), b = InterpolatedRow(count, 99);
    for (const int32_t wy : {0, 1, 32, 64, 96, 127, 128}) {
      std::vector<uint8_t> scalar(count + 1, 7), neon(count + 1, 7);
      BlendResizeRows_C(a.data(), b.data(), wy, count, scalar.data());
      BlendResizeRows_NEON(a.data(), b.data(), wy, count, neon.data());
      ASSERT_EQ(neon, scalar) << "blend of " << count << " at " << wy;
    }
    std::vector<uint8_t> scalar(count + 1, 7), neon(count + 1, 7);
    NarrowResizeRow_C(a.data(), count, scalar.data());
    NarrowResizeRow_NEON(a.data(), count, neon.data());
    ASSERT_EQ(neon, scalar) << "narrow of " << count;
  }
}

TEST(ResizeRows, DoublingKernelsGiveTheScalarBytes) {
  for (int32_t width = 1; width < 40; ++width) {
    const std::vector<uint8_t> s = RandomBytes(size_t(width), uint32_t(width));
    const std::vector<uint8_t> r = RandomBytes(size_t(2 * width), uint32_t(width) + 50);
    std::vector<uint8_t> scalar(size_t(2 * width) + 1, 7), neon(size_t(2 * width) + 1, 7);
    UpscaleRow2x_C(s.data(), width, scalar.data());
    UpscaleRow2x_NEON(s.data(), width, neon.data());
    ASSERT_EQ(neon, scalar) << "upscaled row of " << width;
    MeanWithUpscaledRow_C(r.data(), s.data(), width, scalar.data());
    MeanWithUpscaledRow_NEON(r.data(), s.data(), width, neon.data());
    ASSERT_EQ(neon, scalar) << "mean row of " << width;
  }
}

}  // namespace
