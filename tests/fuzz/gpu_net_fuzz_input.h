// One fuzz input of the GPU network reader, decoded into the arguments of
// GpuNetCreate. The layout (shared by the fuzz target, its corpus and the
// regression tests of inputs it found):
//   byte 0: flags. Bit 0: precision (0 float, 1 half). Bits 1 and 2:
//           subtractMean and applyScale of the host input "data". Bits 3-4:
//           its mean mode (3 is invalid on purpose). Bits 5-6: host input
//           count - 1; the inputs are, in order, "data", "in0", "premask",
//           "in1". Bit 7: the means and scales arrays hold only three values
//           (otherwise 2^20, so that only the network can ask for more).
//   bytes 1-4: the description's word count, little endian (clamped to the
//           words that follow).
//   then the description words (raw 32-bit floats), then the weight blob (the
//   rest of the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "segnet/gpu_net.h"
#include "segnet/gpu_records.h"

namespace fuzzinput {

constexpr int32_t kLongArray = 1 << 20;
constexpr int32_t kShortArray = 3;

struct GpuNetFuzzInput {
  int32_t precision = 0;
  std::vector<float> desc;
  std::vector<uint8_t> weights;
  std::vector<GpuNetInputDesc> inputs;
  // The host arrays, exactly as long as the counts say, so that a read past
  // them is an over-read the address sanitizer reports. The short ones belong
  // to the input, the long ones are made once per process.
  std::unique_ptr<float[]> shortMeans, shortScales;
  int32_t values = 0;

  int32_t Create(GpuNet** out) const {
    return GpuNetCreate(desc.data(), reinterpret_cast<const float*>(weights.data()),
                        static_cast<uint32_t>(weights.size()), static_cast<int32_t>(desc.size()),
                        static_cast<int32_t>(inputs.size()), inputs.data(), out, precision);
  }
};

inline GpuNetInputDesc FuzzHostInput(const char* name, int32_t pixelFormat) {
  GpuNetInputDesc d{};
  std::strncpy(d.name, name, sizeof d.name - 1);
  d.pixelFormat = pixelFormat;
  return d;
}

// n copies of v on the heap, made at the first call and kept.
inline const float* LongArray(float v) {
  static const std::vector<float>* means = new std::vector<float>(static_cast<size_t>(kLongArray), 128.0f);
  static const std::vector<float>* scales = new std::vector<float>(static_cast<size_t>(kLongArray), 1.0f / 128.0f);
  return v == 128.0f ? means->data() : scales->data();
}

inline void DecodeGpuNetFuzzInput(const uint8_t* data, size_t size, GpuNetFuzzInput* in) {
  const uint8_t flags = size > 0 ? data[0] : 0;
  uint32_t words = 0;
  if (size >= 5) std::memcpy(&words, data + 1, 4);
  const size_t head = size >= 5 ? 5 : size;
  const size_t available = (size - head) / 4;
  if (words > available) words = static_cast<uint32_t>(available);
  in->precision = flags & 1;
  in->desc.resize(words);
  if (words > 0) std::memcpy(in->desc.data(), data + head, static_cast<size_t>(words) * 4);
  in->weights.assign(data + head + static_cast<size_t>(words) * 4, data + size);
  // Never empty, so that data() points at memory even for an empty blob.
  if (in->weights.empty()) in->weights.reserve(1);

  GpuNetInputDesc first = FuzzHostInput("data", 2);
  first.subtractMean = (flags >> 1) & 1;
  first.applyScale = (flags >> 2) & 1;
  first.meanMode = (flags >> 3) & 3;
  if ((flags & 0x80) != 0) {
    in->values = kShortArray;
    in->shortMeans.reset(new float[kShortArray]{128.0f, 128.0f, 128.0f});
    in->shortScales.reset(new float[kShortArray]{1.0f / 128.0f, 1.0f / 128.0f, 1.0f / 128.0f});
    first.means = in->shortMeans.get();
    first.scales = in->shortScales.get();
  } else {
    in->values = kLongArray;
    first.means = LongArray(128.0f);
    first.scales = LongArray(1.0f / 128.0f);
  }
  first.meanCount = first.scaleCount = in->values;
  const GpuNetInputDesc all[4] = {first, FuzzHostInput("in0", 16), FuzzHostInput("premask", 4),
                                  FuzzHostInput("in1", 16)};
  in->inputs.assign(all, all + 1 + ((flags >> 5) & 3));
}

// The inverse, for writing corpus entries and regression inputs.
inline std::vector<uint8_t> EncodeGpuNetFuzzInput(uint8_t flags, const std::vector<float>& desc,
                                                  const std::vector<uint8_t>& weights) {
  std::vector<uint8_t> bytes(5 + desc.size() * 4);
  bytes[0] = flags;
  const auto words = static_cast<uint32_t>(desc.size());
  std::memcpy(bytes.data() + 1, &words, 4);
  if (!desc.empty()) std::memcpy(bytes.data() + 5, desc.data(), desc.size() * 4);
  bytes.insert(bytes.end(), weights.begin(), weights.end());
  return bytes;
}

}  // namespace fuzzinput
