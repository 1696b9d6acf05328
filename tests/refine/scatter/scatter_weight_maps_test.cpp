#include "refine/scatter/scatter_weight_maps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A width x height plane whose pixel (x, y) is value(x, y).
template <typename Fn>
std::vector<uint8_t> Plane(int32_t width, int32_t height, Fn value) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value(x, y));
  return p;
}

// The weight every luma value gets on a frame of background brightness `base`
// (64 x 64, the last row holding every luma value once per column).
std::vector<uint8_t> TableOn(int32_t base, int32_t percent, int32_t gain) {
  const int32_t w = 256, h = 64;
  std::vector<uint8_t> luma = Plane(w, h, [&](int32_t x, int32_t y) { return y == h - 1 ? x : base; });
  std::vector<uint8_t> weight(luma.size(), 77);
  EXPECT_EQ(BuildHighlightWeight(luma.data(), w, weight.data(), w, w, h, percent, gain), 0);
  return std::vector<uint8_t>(weight.end() - w, weight.end());
}

struct TableCase {
  const char* name;
  int32_t base, percent, gain;
  // Luma values from `first` upwards and their weights; every value below
  // `first` gets 1.
  int32_t first;
  std::vector<uint8_t> top;
};

TEST(BuildHighlightWeight, Tables) {
  const TableCase cases[] = {
      // Mean at its floor of 100: T = 5.
      {"dark frame", 40, 2, 24, 252, {3, 8, 15, 24}},
      // Mean 255: T = (int)(5.1 x 4.1) = 20.
      {"bright frame", 255, 2, 24, 241, {2, 2, 3, 4, 6, 7, 8, 10, 11, 13, 15, 17, 19, 21, 24}},
      {"gain 255", 40, 2, 255, 251, {9, 40, 89, 161, 255}},
      {"gain 1", 40, 2, 1, 255, {1}},
      {"no percent", 255, 0, 24, 256, {}},
      {"negative percent", 255, -3, 24, 256, {}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> t = TableOn(c.base, c.percent, c.gain);
    for (int32_t v = 0; v < 256; ++v) {
      const uint8_t want = v < c.first ? 1 : c.top[static_cast<size_t>(v - c.first)];
      EXPECT_EQ(t[static_cast<size_t>(v)], want) << "luma " << v;
    }
  }
}

// Only every second sample of every second row counts towards the mean: a
// frame that is white on its odd columns is dark.
TEST(BuildHighlightWeight, MeanSamplesEvenColumnsOfEvenRows) {
  const int32_t w = 64, h = 32;
  std::vector<uint8_t> luma = Plane(w, h, [](int32_t x, int32_t y) { return (x & 1) || (y & 1) ? 255 : 0; });
  std::vector<uint8_t> weight(luma.size());
  ASSERT_EQ(BuildHighlightWeight(luma.data(), w, weight.data(), w, w, h, 2, 24), 0);
  EXPECT_EQ(weight[1], 24);  // 255 in a dark frame: T = 5
  EXPECT_EQ(weight[0], 1);
}

// In place over a pitch wider than the image: bytes past the width stay.
TEST(BuildHighlightWeight, InPlaceWithPitch) {
  const int32_t w = 6, h = 4, pitch = 9;
  std::vector<uint8_t> plane = Plane(pitch, h, [](int32_t x, int32_t) { return x < 6 ? 250 + x : 200; });
  ASSERT_EQ(BuildHighlightWeight(plane.data(), pitch, plane.data(), pitch, w, h, 2, 24), 0);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = plane.data() + y * pitch;
    // A bright frame (mean of 250, 252 and 254): T = (int)(5.1 x 4.04) = 20.
    EXPECT_EQ(std::vector<uint8_t>(row, row + pitch), (std::vector<uint8_t>{13, 15, 17, 19, 21, 24, 200, 200, 200}))
        << y;
  }
}

TEST(BuildHighlightWeight, TooSmallFramesWeighOne) {
  uint8_t luma[3] = {255, 255, 255}, weight[3] = {9, 9, 9};
  EXPECT_EQ(BuildHighlightWeight(luma, 3, weight, 3, 3, 1, 2, 24), 0);
  EXPECT_EQ(weight[0], 1);
  EXPECT_EQ(weight[2], 1);
}

TEST(MarkBelowThreshold, WritesOneOnlyBelowTheThreshold) {
  const int32_t w = 5, h = 2, pitch = 7;
  std::vector<uint8_t> src = {0, 199, 200, 201, 255, 9, 9, 198, 200, 100, 250, 0, 9, 9};
  std::vector<uint8_t> dst = {50, 60, 70, 80, 90, 33, 33, 40, 41, 42, 43, 44, 33, 33};
  EXPECT_EQ(MarkBelowThreshold(dst.data(), w, h, pitch, src.data(), pitch, 200), 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 70, 80, 90, 33, 33, 1, 41, 1, 43, 1, 33, 33}));
  EXPECT_EQ(MarkBelowThreshold(nullptr, w, h, pitch, src.data(), pitch, 200), 2);
  EXPECT_EQ(MarkBelowThreshold(dst.data(), w, h, pitch, nullptr, pitch, 200), 2);
}

}  // namespace
