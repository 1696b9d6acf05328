#include "refocus/filter/gaussian_taps.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

struct TapsCase {
  int32_t level;
  std::array<int, 5> luma;    // t4 .. t0
  std::array<int, 3> chroma;  // c2 c1 c0
};

class LevelTaps : public ::testing::TestWithParam<TapsCase> {};

TEST_P(LevelTaps, MatchTheRoundedGaussian) {
  const TapsCase c = GetParam();
  uint8_t luma[5];
  uint8_t chroma[3];
  GaussianLevelTaps(c.level, luma, chroma);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(luma[k], c.luma[k]) << "luma tap " << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(chroma[k], c.chroma[k]) << "chroma tap " << k;
}

std::string LevelTapsName(const TapsCase& c) { return "Level" + std::to_string(c.level); }

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelTaps,
    ::testing::Values(TapsCase{0, {0, 0, 0, 1, 254}, {0, 0, 16}}, TapsCase{16, {0, 0, 0, 1, 254}, {0, 0, 16}},
                      TapsCase{32, {0, 0, 0, 5, 246}, {0, 0, 16}}, TapsCase{64, {0, 0, 0, 31, 194}, {0, 2, 12}},
                      TapsCase{128, {0, 0, 8, 60, 120}, {0, 4, 8}}, TapsCase{192, {0, 3, 20, 61, 88}, {1, 4, 6}},
                      TapsCase{256, {2, 9, 28, 55, 68}, {1, 3, 8}}, TapsCase{384, {9, 19, 32, 44, 48}, {1, 2, 10}},
                      TapsCase{512, {15, 23, 32, 38, 40}, {1, 2, 10}}, TapsCase{640, {19, 25, 31, 35, 36}, {1, 1, 12}}),
    testsupport::NamedBy(&LevelTapsName));

// Chroma does not widen steadily with the level: the outer tap is capped at
// 1, so the centre grows again once it is reached.
TEST(LevelTaps, ChromaChangesAtTheseLevels) {
  struct Step {
    int32_t from;
    std::array<int, 3> chroma;
  };
  const Step steps[] = {{0, {0, 0, 16}},  {37, {0, 1, 14}}, {56, {0, 2, 12}},  {76, {0, 3, 10}}, {109, {0, 4, 8}},
                        {131, {1, 4, 6}}, {215, {1, 3, 8}}, {331, {1, 2, 10}}, {603, {1, 1, 12}}};
  const int32_t kLast = 1000;
  size_t step = 0;
  for (int32_t level = 0; level <= kLast; ++level) {
    if (step + 1 < sizeof(steps) / sizeof(steps[0]) && level == steps[step + 1].from) ++step;
    uint8_t luma[5];
    uint8_t chroma[3];
    GaussianLevelTaps(level, luma, chroma);
    ASSERT_EQ(chroma[0], steps[step].chroma[0]) << "level " << level;
    ASSERT_EQ(chroma[1], steps[step].chroma[1]) << "level " << level;
    ASSERT_EQ(chroma[2], steps[step].chroma[2]) << "level " << level;
    ASSERT_EQ(luma[4] + 2 * (luma[0] + luma[1] + luma[2] + luma[3]), 256) << "level " << level;
    ASSERT_GE(luma[3], 1) << "level " << level;
  }
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const TapsCase& c, std::ostream* out) { *out << LevelTapsName(c); }

// A level that makes sigma non-positive (0.2 - 40 x 0.005078125 < 0) takes
// sigma 1.7, whose kernels level 295 (sigma 1.698) shares; level -39 still
// has a tiny positive sigma.
TEST(LevelTaps, NonPositiveSigmaFallsBack) {
  uint8_t want[8];
  GaussianLevelTaps(295, want, want + 5);
  for (const int32_t level : {-40, -100, INT32_MIN / 2}) {
    uint8_t got[8];
    GaussianLevelTaps(level, got, got + 5);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], want[k]) << "level " << level << " tap " << k;
  }
  uint8_t tiny[8];
  GaussianLevelTaps(-39, tiny, tiny + 5);
  EXPECT_EQ(tiny[3], 1);
  EXPECT_EQ(tiny[4], 254);
}

}  // namespace
