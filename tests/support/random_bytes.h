// Reproducible random test data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline void FillRandomBytes(uint8_t* data, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(byte(rng));
}

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  FillRandomBytes(v.data(), size, seed);
  return v;
}

// A size in [lo, hi], rounded down to even when `even` (and kept >= lo).
inline int32_t RandomSide(std::mt19937& rng, int32_t lo, int32_t hi, bool even = false) {
  int32_t v = std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  if (even) v = std::max(lo, v & ~1);
  return v;
}
