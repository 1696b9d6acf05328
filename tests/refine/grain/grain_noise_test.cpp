/*
 * Checks two ways of adding grain to an 8-bit plane: AddGrainNoise, which sums five noise tiles
 * where a level map allows it, and AddGrainNoiseFine, which adds a one-dimensional table row by
 * row. The expected bytes come from replaying the same random draws, so both sides must start from
 * the same generator state and draw in the same order. Several planes are wider than their rows,
 * so that stray writes into the padding show up. Other tests cover statistics, empty planes,
 * refused arguments and failed allocations.
 */
#include "refine/grain/grain_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "random_below_mirror.h"
#include "refine/grain/grain_noise_table.h"
#include "refine/grain/noise_tiles.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// A random plane with a pitch wider than its rows; the padding must stay as
// it is.
Plane RandomPlane(int32_t w, int32_t h, uint32_t seed) { return Plane::Random(w, h, 1, 7, seed); }

// The grain that AddGrainNoise must add after srand(seed), drawn the same way:
// two different small tiles, then the ten phases.
Plane ExpectedGrain(Plane src, const Plane& levels, int32_t amplitude, unsigned seed) {
  // Reseeds the global generator, so a caller has to call srand again before running the real
  // function.
  std::srand(seed);
  const int32_t a = std::rand() % 4;
  // b is redrawn until it differs from a, so the number of draws varies with the seed. Picking the
  // pair another way would shift all the phases that follow.
  int32_t b = std::rand() % 4;
  while (b == a) b = std::rand() % 4;
  const int32_t tiles[5] = {0, 1, 2, 3 + a, 3 + b};
  int32_t column[5], row[5];
  for (int32_t i = 0; i < 5; ++i) {
    // The column is drawn before the row for each tile, and swapping them changes the result. A
    // draw of 730 gives 230, which is then reduced to a start inside the tile.
    column[i] = std::rand() % 500 % kNoiseTileSide[tiles[i]];
    row[i] = std::rand() % 500 % kNoiseTileSide[tiles[i]];
  }
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < src.width; ++x) {
      if (levels.bytes[size_t(y) * size_t(levels.pitch) + size_t(x)] < 15) continue;
      int32_t n = 0;
      for (int32_t i = 0; i < 5; ++i) {
        const int32_t s = kNoiseTileSide[tiles[i]];
        // Row and column wrap separately at this tile's own side, so tiles of different sizes
        // repeat out of step with each other.
        n += NoiseTiles[tiles[i]][(row[i] + y) % s * s + (column[i] + x) % s];
      }
      // Five tiles with mean 128 sum to 640 on average, so n - 640 is centred on zero. At
      // amplitude 8, n = 650 gives 5, while n = 639 gives -0.5, which floor takes to -1 where a
      // plain cast would give 0.
      const int32_t grain = int32_t(std::floor((n - 640) * amplitude / 16.0));
      src.at(x, y) = uint8_t(std::min(255, std::max(0, src.at(x, y) + grain)));
    }
  }
  return src;
}

TEST(AddGrainNoise, AddsTheTiledGrainOnlyWhereTheLevelMapSaysBlurred) {
  testsupport::BlockManager mm;
  unsigned seed = 7;
  for (int32_t amplitude : {8, 1, 64, -8}) {
    for (bool inPlace : {false, true}) {
      const Plane src = RandomPlane(53, 29, seed), levels = RandomPlane(53, 29, seed + 1);  // levels below and above 15
      const Plane expected = ExpectedGrain(src, levels, amplitude, seed);
      Plane out = inPlace ? src : RandomPlane(53, 29, seed + 2);
      // Holds the output as it was before the call. In place it equals the source, so the padding
      // check works in both modes.
      std::vector<uint8_t> padding = out.bytes;
      // ExpectedGrain has used up draws from this seed, so it must be set again.
      std::srand(seed);
      ASSERT_EQ(AddGrainNoise(mm.get(), inPlace ? out.bytes.data() : src.bytes.data(), 53, 29, src.pitch,
                              levels.bytes.data(), levels.pitch, out.bytes.data(), amplitude),
                kRefocusOk);
      for (size_t i = 0; i < out.bytes.size(); ++i) {
        const bool inRow = int32_t(i % size_t(out.pitch)) < out.width;
        ASSERT_EQ(out.bytes[i], inRow ? expected.bytes[i] : padding[i]) << "byte " << i << " amplitude " << amplitude;
      }
      EXPECT_EQ(mm.inUse(), 0u);
      ++seed;
    }
  }
}

TEST(AddGrainNoise, GrainHasZeroMeanAndADeviationOfHalfTheAmplitude) {
  const int32_t w = 300, h = 200;
  std::vector<uint8_t> flat(size_t(w) * h, 128), out(flat.size());
  // 15 is the lowest level that receives grain, so every pixel counts in the statistics.
  const std::vector<uint8_t> blurred(flat.size(), 15);
  for (int32_t amplitude : {8, 16}) {
    std::srand(3);
    ASSERT_EQ(AddGrainNoise(nullptr, flat.data(), w, h, w, blurred.data(), w, out.data(), amplitude), kRefocusOk);
    double sum = 0, squares = 0;
    for (uint8_t v : out) {
      sum += v - 128.0;
      squares += (v - 128.0) * (v - 128.0);
    }
    const double mean = sum / double(out.size());
    EXPECT_NEAR(mean, 0.0, 0.1 * amplitude);
    // Each tile deviates by about 3.5, so five independent ones give about 3.5 * sqrt(5) = 7.8. At
    // amplitude 8 that is scaled by 8 / 16 to 3.9, within the accepted 3.2 to 4.8.
    EXPECT_NEAR(std::sqrt(squares / double(out.size()) - mean * mean), amplitude / 2.0, 0.1 * amplitude);
  }
}

TEST(AddGrainNoise, LevelsBelowFifteenCopyTheSourceUnchanged) {
  const Plane src = RandomPlane(40, 9, 1);
  Plane levels = RandomPlane(40, 9, 2), out = RandomPlane(40, 9, 3);
  // Maps each level into 0..14, just under the threshold: 29 becomes 14 and 15 becomes 0.
  for (uint8_t& l : levels.bytes) l = l % 15;
  const std::vector<uint8_t> before = out.bytes;
  ASSERT_EQ(AddGrainNoise(nullptr, src.bytes.data(), 40, 9, src.pitch, levels.bytes.data(), levels.pitch,
                          out.bytes.data(), 8),
            kRefocusOk);
  for (size_t i = 0; i < out.bytes.size(); ++i) {
    EXPECT_EQ(out.bytes[i], int32_t(i % size_t(out.pitch)) < 40 ? src.bytes[i] : before[i]);
  }
}

TEST(AddGrainNoise, SameSeedSameGrain) {
  const Plane src = RandomPlane(31, 17, 4);
  const std::vector<uint8_t> blurred(src.bytes.size(), 200);
  // All three start zero-filled, so their padding is equal and whole vectors can be compared.
  std::vector<uint8_t> first(src.bytes.size()), second(src.bytes.size()), other(src.bytes.size());
  for (auto* out : {&first, &second}) {
    std::srand(11);
    ASSERT_EQ(AddGrainNoise(nullptr, src.bytes.data(), 31, 17, src.pitch, blurred.data(), src.pitch, out->data(), 8),
              kRefocusOk);
  }
  std::srand(12);
  ASSERT_EQ(AddGrainNoise(nullptr, src.bytes.data(), 31, 17, src.pitch, blurred.data(), src.pitch, other.data(), 8),
            kRefocusOk);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

TEST(AddGrainNoise, ZeroWidthChangesNothingButStillDraws) {
  const Plane reference = RandomPlane(5, 4, 9);
  std::srand(21);
  // Run only for its draws; the returned plane is dropped. Their number does not depend on the
  // plane's size, so a 5 by 4 plane can stand in for the empty one.
  ExpectedGrain(reference, reference, 8, 21);
  const int afterDraws = std::rand();
  uint8_t plane[4] = {1, 2, 3, 4};
  const uint8_t level[4] = {255, 255, 255, 255};
  std::srand(21);
  ASSERT_EQ(AddGrainNoise(nullptr, plane, 0, 4, 1, level, 1, plane, 8), kRefocusOk);
  EXPECT_EQ(std::rand(), afterDraws);
  EXPECT_EQ(plane[0] + plane[1] + plane[2] + plane[3], 10);
}

TEST(AddGrainNoise, RefusedCallsAndMissingWorkArraysWriteNothing) {
  testsupport::BlockManager mm;
  const Plane src = RandomPlane(12, 6, 5), levels = RandomPlane(12, 6, 6);
  Plane out = RandomPlane(12, 6, 7);
  const std::vector<uint8_t> before = out.bytes;
  const uint8_t* s = src.bytes.data();
  const uint8_t* l = levels.bytes.data();
  uint8_t* d = out.bytes.data();
  EXPECT_EQ(AddGrainNoise(mm.get(), nullptr, 12, 6, src.pitch, l, levels.pitch, d, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoise(mm.get(), s, 12, 6, src.pitch, nullptr, levels.pitch, d, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoise(mm.get(), s, 12, 6, src.pitch, l, levels.pitch, nullptr, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoise(mm.get(), s, -1, 6, src.pitch, l, levels.pitch, d, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoise(mm.get(), s, 12, -6, src.pitch, l, levels.pitch, d, 8), kRefocusBadArgument);
  // Each of the first ten requests fails in turn. Blocks obtained before the failing one must be
  // given back, and the output may not be touched until all of them are there.
  for (long failing = 1; failing <= 10; ++failing) {
    NuMemTestFailNth(mm.get(), failing);
    EXPECT_EQ(AddGrainNoise(mm.get(), s, 12, 6, src.pitch, l, levels.pitch, d, 8), kRefocusNoMemory) << failing;
    EXPECT_EQ(mm.inUse(), 0u);
  }
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(out.bytes, before);
  EXPECT_EQ(AddGrainNoise(mm.get(), s, 12, 6, src.pitch, l, levels.pitch, d, 8), kRefocusOk);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(AddGrainNoiseFine, EachRowAddsTheTableFromARandomOffset) {
  const int32_t w = 1100, h = 5;  // rows longer than the table, which repeats
  Plane plane = RandomPlane(w, h, 8);
  for (int32_t y = 0; y < h; ++y) {
    // Every third pixel is white and has to clip at 255; the others stay at 249 or less, leaving
    // room for the grain to show.
    for (int32_t x = 0; x < w; ++x) plane.at(x, y) = uint8_t(x % 3 == 0 ? 255 : plane.at(x, y) % 250);
  }
  Plane expected = plane;
  RandomBelowMirror mirror;
  // The mirror must be synced before the real call draws, since it predicts the values RandomBelow
  // will return.
  ASSERT_TRUE(mirror.sync());
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t offset = mirror.next(100);
    for (int32_t x = 0; x < w; ++x) {
      // With offset 99, column 898 reaches index 997 and starts the table again at 0.
      expected.at(x, y) = uint8_t(std::min(255, expected.at(x, y) + GrainNoiseTable[(offset + uint32_t(x)) % 997]));
    }
  }
  testsupport::BlockManager mm;
  ASSERT_EQ(AddGrainNoiseFine(mm.get(), plane.bytes.data(), w, h, plane.pitch), kRefocusOk);
  EXPECT_EQ(plane.bytes, expected.bytes);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(AddGrainNoiseFine, WhiteStaysWhiteAndBlackGetsAtMostFive) {
  std::vector<uint8_t> plane(400, 0);
  std::fill(plane.begin() + 200, plane.end(), 255);
  ASSERT_EQ(AddGrainNoiseFine(nullptr, plane.data(), 200, 2, 200), kRefocusOk);
  for (size_t i = 0; i < 200; ++i) EXPECT_LE(plane[i], 5);
  for (size_t i = 200; i < 400; ++i) EXPECT_EQ(plane[i], 255);
}

TEST(AddGrainNoiseFine, ZeroWidthStillDrawsOneOffsetPerRow) {
  RandomBelowMirror mirror;
  ASSERT_TRUE(mirror.sync());
  uint8_t pixel = 9;
  ASSERT_EQ(AddGrainNoiseFine(nullptr, &pixel, 0, 7, 1), kRefocusOk);
  for (int i = 0; i < 7; ++i) mirror.next(100);
  // After seven mirrored draws both generators must agree on the eighth; a skipped or extra row
  // draw would put them out of step.
  EXPECT_EQ(RandomBelow(100), mirror.next(100));
  EXPECT_EQ(pixel, 9);
}

TEST(AddGrainNoiseFine, RefusedCallsAndAMissingBufferLeaveThePlane) {
  testsupport::BlockManager mm;
  std::vector<uint8_t> plane(64, 100);
  EXPECT_EQ(AddGrainNoiseFine(mm.get(), nullptr, 8, 8, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoiseFine(mm.get(), plane.data(), -8, 8, 8), kRefocusBadArgument);
  EXPECT_EQ(AddGrainNoiseFine(mm.get(), plane.data(), 8, -8, 8), kRefocusBadArgument);
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(AddGrainNoiseFine(mm.get(), plane.data(), 8, 8, 8), kRefocusNoMemory);
  EXPECT_EQ(plane, std::vector<uint8_t>(64, 100));
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
