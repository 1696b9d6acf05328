// Feature maps with their own aligned storage and seeded random contents,
// for the CPU kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/cpu_kernel_records.h"

namespace cnntest {

// A map of channels planes of height x width floats, planes rounded up to 4
// floats (or `stride` when given), filled with a marker value; freed with it.
class OwnedMap {
 public:
  OwnedMap(int32_t channels, int32_t height, int32_t width, int32_t stride = 0, float fill = -7.0f) {
    const int32_t plane = stride > 0 ? stride : (height * width + 3) / 4 * 4;
    map_ = {channels, height, width, plane, nullptr};
    const size_t floats = static_cast<size_t>(channels > 0 ? channels : 1) * static_cast<size_t>(plane > 0 ? plane : 1);
    map_.data = static_cast<float*>(AlignedMalloc16(static_cast<uint32_t>(floats * sizeof(float))));
    for (size_t i = 0; i < floats; ++i) map_.data[i] = fill;
    floats_ = floats;
  }
  ~OwnedMap() { AlignedFree16(map_.data); }
  OwnedMap(const OwnedMap&) = delete;
  OwnedMap& operator=(const OwnedMap&) = delete;

  FeatureMap* get() { return &map_; }
  const FeatureMap& map() const { return map_; }
  float* data() const { return map_.data; }
  size_t floats() const { return floats_; }
  float& at(int32_t c, int32_t y, int32_t x) {
    return map_.data[static_cast<size_t>(c) * map_.planeStride + static_cast<size_t>(y) * map_.width + x];
  }
  // Every float of the storage, the gaps after each plane included.
  std::vector<float> storage() const { return std::vector<float>(map_.data, map_.data + floats_); }
  // The height * width values of every plane.
  std::vector<float> values() const {
    std::vector<float> v;
    for (int32_t c = 0; c < map_.channels; ++c) {
      const float* p = map_.data + static_cast<size_t>(c) * map_.planeStride;
      v.insert(v.end(), p, p + static_cast<size_t>(map_.height) * map_.width);
    }
    return v;
  }
  void Randomize(std::mt19937& rng, float lo = -2.0f, float hi = 2.0f) {
    std::uniform_real_distribution<float> u(lo, hi);
    for (int32_t c = 0; c < map_.channels; ++c) {
      float* p = map_.data + static_cast<size_t>(c) * map_.planeStride;
      for (int32_t i = 0; i < map_.height * map_.width; ++i) p[i] = u(rng);
    }
  }

 private:
  FeatureMap map_;
  size_t floats_;
};

inline std::vector<float> RandomFloats(std::mt19937& rng, size_t n, float lo = -1.0f, float hi = 1.0f) {
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace cnntest
