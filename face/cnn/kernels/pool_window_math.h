// The value of one pooling window, in the exact order of operations that the
// vector paths of the windowed and global pooling use lane by lane: each
// window row is reduced left to right, then the row results top to bottom.
#pragma once

#include <cstdint>

// The larger of a and b; b when they compare equal.
inline float PoolMax(float a, float b) { return a > b ? a : b; }

// Maximum of the k x k window whose first value is p (rows pitch floats apart).
template <int K>
inline float WindowMaxAt(const float* p, int32_t pitch) {
  float m = 0.0f;
  for (int i = 0; i < K; ++i) {
    const float* r = p + static_cast<intptr_t>(i) * pitch;
    float row = r[0];
    for (int j = 1; j < K; ++j) row = PoolMax(row, r[j]);
    m = i == 0 ? row : PoolMax(m, row);
  }
  return m;
}

// Sum of the k x k window whose first value is p.
template <int K>
inline float WindowSumAt(const float* p, int32_t pitch) {
  float s = 0.0f;
  for (int i = 0; i < K; ++i) {
    const float* r = p + static_cast<intptr_t>(i) * pitch;
    float row = r[0];
    for (int j = 1; j < K; ++j) row += r[j];
    s = i == 0 ? row : s + row;
  }
  return s;
}

// The scale factors of the average paths: groups of four outputs and the
// outputs left over at the end of a row use different constants.
constexpr float kAverage3x3S2Group = 0.11111f;
constexpr float kAverage3x3S1Group = 0.111111f;
constexpr double kAverage3x3S1Rest = 0.11111;
