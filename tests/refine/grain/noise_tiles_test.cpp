/*
 * Checks the noise tiles themselves: their layout in memory, their value range and their
 * statistics. The grain code relies on the mean of 128, since it subtracts 640 from the sum of
 * five tiles.
 */
#include "refine/grain/noise_tiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NoiseTiles, LieBackToBackInTheStatedOrder) {
  EXPECT_EQ(kNoiseTileBytes, 19112);
  for (int32_t i = 1; i < kNoiseTileCount; ++i) {
    EXPECT_EQ(NoiseTiles[i], NoiseTiles[i - 1] + kNoiseTileSide[i - 1] * kNoiseTileSide[i - 1]);
  }
  // The small tiles are the ones from index 3 on, so both side tables have to agree there.
  for (int32_t i = 0; i < kSmallNoiseTileCount; ++i) EXPECT_EQ(NoiseTileSides[i], kNoiseTileSide[3 + i]);
}

// Mean 128, deviation 3.2 to 3.8, values 102..145 and a neighbour correlation
// of about 0.1 (with the tile's wrap, as tiles repeat in use), tile by tile.
TEST(NoiseTiles, EveryTileIsWeaklyCorrelatedNoiseAround128) {
  for (int32_t t = 0; t < kNoiseTileCount; ++t) {
    const int32_t s = kNoiseTileSide[t];
    const uint8_t* v = NoiseTiles[t];
    const double n = double(s) * s;
    double sum = 0;
    for (int32_t i = 0; i < s * s; ++i) {
      sum += v[i];
      EXPECT_GE(v[i], 102);
      EXPECT_LE(v[i], 145);
    }
    const double mean = sum / n;
    double var = 0, right = 0, down = 0;
    for (int32_t y = 0; y < s; ++y) {
      for (int32_t x = 0; x < s; ++x) {
        const double d = v[y * s + x] - mean;
        var += d * d;
        // The last column is paired with the first, so each pixel has a right neighbour and the
        // sum has as many terms as var.
        right += d * (v[y * s + (x + 1) % s] - mean);
        down += d * (v[(y + 1) % s * s + x] - mean);
      }
    }
    EXPECT_NEAR(mean, 128.0, 0.1) << "side " << s;
    EXPECT_GE(std::sqrt(var / n), 3.2) << "side " << s;
    EXPECT_LE(std::sqrt(var / n), 3.8) << "side " << s;
    // Both are sums over the same s * s pixels, so their ratio is the correlation without dividing
    // by n; 0.04 to 0.16 passes.
    EXPECT_NEAR(right / var, 0.1, 0.06) << "side " << s;
    EXPECT_NEAR(down / var, 0.1, 0.06) << "side " << s;
  }
}

}  // namespace
