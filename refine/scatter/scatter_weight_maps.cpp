/*
 * Turns a luma plane into per-pixel weights through a 256-entry table. The sampled frame mean and
 * the percent set how many of the top luma values get a raised weight, the table is filled for
 * that width, and then each pixel is looked up. A separate pass overwrites weights with 1 where a
 * second plane is dark.
 */
#include "refine/scatter/scatter_weight_maps.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int32_t kMeanFloor = 100;
// 2^30 is exact in float, and adding a luma value to it still fits in 32 bits.
constexpr float kTopLimit = 1073741824.0f;

// Mean of the luma at even columns of even rows over a quarter of the pixels.
int64_t SampledMean(const uint8_t* luma, int32_t pitch, int32_t width, int32_t height) {
  const int64_t count = static_cast<int64_t>(width) * height / 4;
  if (count < 1) return 0;
  int64_t sum = 0;
  for (int32_t y = 0; y < height; y += 2) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * pitch;
    for (int32_t x = 0; x < width; x += 2) sum += row[x];
  }
  return sum / count;
}

// The ramp is quadratic: x runs from 0 to 128, and 128 * 128 = 2^14, so the shift by 14 leaves the
// gain itself at v = 255. With top 25 and gain 20, v = 243 gives d = 13, x = 66 and weight 5.
void FillTable(int32_t top, int32_t gain, uint8_t table[256]) {
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t d = std::max(top + v - 255, 0);
    const uint32_t x = static_cast<uint32_t>((static_cast<int64_t>(d) << 14) / top) >> 7;
    // Only bits 14 to 21 are kept, which a 32-bit product gives whatever the gain.
    const uint32_t p = x * static_cast<uint32_t>(gain) * x;
    const uint8_t t = static_cast<uint8_t>(p >> 14);
    table[v] = t != 0 ? t : 1;
  }
}

}  // namespace

int BuildHighlightWeight(const uint8_t* luma, int32_t lumaPitch, uint8_t* weight, int32_t weightPitch, int32_t width,
                         int32_t height, int32_t percent, int32_t gain) {
  if (!luma || !weight || width < 1 || height < 1) return 0;
  const int64_t mean = std::max<int64_t>(SampledMean(luma, lumaPitch, width, height), kMeanFloor);
  const float share = static_cast<float>(255 * static_cast<int64_t>(percent)) * 0.01f;
  // A mean of 100 gives a factor of 1, a mean of 200 gives 3.
  const float brightness = -1.0f + static_cast<float>(mean) * 0.02f;
  const float product = share * brightness;
  // Bounded so that no percent can make the conversion overflow.
  const int32_t top = product >= kTopLimit ? static_cast<int32_t>(kTopLimit) : static_cast<int32_t>(product);
  uint8_t table[256];
  // FillTable divides by top, so it must not run with 0.
  if (top < 1 || static_cast<int64_t>(width) * height < 4) {
    std::fill(table, table + 256, uint8_t{1});
  } else {
    FillTable(top, gain, table);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = luma + static_cast<ptrdiff_t>(y) * lumaPitch;
    uint8_t* d = weight + static_cast<ptrdiff_t>(y) * weightPitch;
    for (int32_t x = 0; x < width; ++x) d[x] = table[s[x]];
  }
  return 0;
}

// A threshold of 0 or less marks nothing; one above 255 marks every pixel.
int MarkBelowThreshold(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch, const uint8_t* src,
                       int32_t srcPitch, int32_t threshold) {
  if (!dst || !src) return 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = 0; x < width; ++x)
      if (s[x] < threshold) d[x] = 1;
  }
  return 0;
}
