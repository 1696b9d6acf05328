// One fuzz input of the CPU network library's reader, decoded into the
// arguments of CnnNetBuild. The layout (shared by the fuzz target and its
// corpus):
//   byte 0: bit 0 the library version (0 A, 1 B).
//   bytes 1-3: input channels (1 + byte mod 4), width and height (1 + byte
//           mod 32).
//   bytes 4-7: the description's word count, little endian (clamped to the
//           words that follow).
//   then the description words (raw 32-bit floats), then the weights (the
//   rest of the input, whole floats only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzinput {

struct CpuNetFuzzInput {
  bool versionB = false;
  int32_t channels = 1, width = 1, height = 1;
  std::vector<float> desc;
  std::vector<float> weights;
};

inline void DecodeCpuNetFuzzInput(const uint8_t* data, size_t size, CpuNetFuzzInput* in) {
  uint8_t head[8] = {};
  if (size > 0) std::memcpy(head, data, size < 8 ? size : 8);
  in->versionB = (head[0] & 1) != 0;
  in->channels = 1 + head[1] % 4;
  in->width = 1 + head[2] % 32;
  in->height = 1 + head[3] % 32;
  uint32_t words;
  std::memcpy(&words, head + 4, 4);
  const size_t body = size > 8 ? size - 8 : 0;
  if (words > body / 4) words = static_cast<uint32_t>(body / 4);
  in->desc.resize(words);
  if (words > 0) std::memcpy(in->desc.data(), data + 8, static_cast<size_t>(words) * 4);
  const size_t rest = (body - static_cast<size_t>(words) * 4) / 4;
  in->weights.resize(rest);
  if (rest > 0) std::memcpy(in->weights.data(), data + 8 + static_cast<size_t>(words) * 4, rest * 4);
}

// The inverse, for writing corpus entries.
inline std::vector<uint8_t> EncodeCpuNetFuzzInput(bool versionB, int32_t channels, int32_t width, int32_t height,
                                                  const std::vector<float>& desc, const std::vector<float>& weights) {
  std::vector<uint8_t> bytes(8 + (desc.size() + weights.size()) * 4);
  bytes[0] = versionB ? 1 : 0;
  bytes[1] = static_cast<uint8_t>(channels - 1);
  bytes[2] = static_cast<uint8_t>(width - 1);
  bytes[3] = static_cast<uint8_t>(height - 1);
  const auto words = static_cast<uint32_t>(desc.size());
  std::memcpy(bytes.data() + 4, &words, 4);
  if (!desc.empty()) std::memcpy(bytes.data() + 8, desc.data(), desc.size() * 4);
  if (!weights.empty()) std::memcpy(bytes.data() + 8 + desc.size() * 4, weights.data(), weights.size() * 4);
  return bytes;
}

}  // namespace fuzzinput
