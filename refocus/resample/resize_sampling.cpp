#include "refocus/resample/resize_sampling.h"

#include <cmath>

ResizeSample ResizeSampleAt(int32_t d, float ratio) {
  const float p = static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(ratio) - 0.5);
  // p > -0.5 and below the source size: truncation toward zero fits.
  ResizeSample s{static_cast<int32_t>(p), 0.0f};
  s.fraction = p - static_cast<float>(s.index);
  if (s.fraction < 0.0f) s = {0, 0.0f};
  return s;
}

float ResizeRatio(int32_t srcSize, int32_t dstSize) {
  return static_cast<float>(srcSize) / static_cast<float>(dstSize);
}

uint32_t ResizeWeightHalfEven(ResizeSample s, int32_t srcSize) {
  if (s.index >= srcSize - 1) return 0;
  // v lies in [0, 128): floor and the tie test are exact.
  const float v = s.fraction * 128.0f;
  const float below = std::floor(v);
  uint32_t w = static_cast<uint32_t>(below);
  const float rest = v - below;
  if (rest > 0.5f || (rest == 0.5f && (w & 1u) != 0)) ++w;
  return w;
}

uint32_t ResizeWeightHalfUp(ResizeSample s, int32_t srcSize) {
  if (s.index >= srcSize - 1) return 0;
  // Truncation of a value in [0.5, 128.5).
  return static_cast<uint32_t>(s.fraction * 128.0f + 0.5f);
}
