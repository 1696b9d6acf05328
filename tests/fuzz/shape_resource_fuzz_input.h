// The input layout of the shape resource fuzz target: one control byte, then
// the resource as a host would hand it to LoadResource.
//   byte 0, bits 0-1: quarter turns of the loaded shape (0 to 3)
//   byte 0, bit 2:    the resource is loaded a second time, cut to half its size
//   byte 0, bits 3-7: key size (0 to 31) of the descrambler round trips; the
//                     key is the resource's start, or the build's key when the
//                     resource is shorter
//   bytes 1...:       the resource
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

struct ShapeResourceFuzzInput {
  int quarterTurns = 0;
  bool loadTwice = false;
  uint32_t keySize = 0;
  const uint8_t* resource = nullptr;
  uint32_t resourceSize = 0;
};

inline ShapeResourceFuzzInput ParseShapeResourceFuzzInput(const uint8_t* data, size_t size) {
  ShapeResourceFuzzInput in;
  if (size == 0) return in;
  in.quarterTurns = data[0] & 3;
  in.loadTwice = (data[0] & 4) != 0;
  in.keySize = data[0] >> 3;
  in.resource = data + 1;
  in.resourceSize = static_cast<uint32_t>(size - 1);
  return in;
}

inline std::vector<uint8_t> ShapeResourceFuzzBytes(uint8_t control, const std::vector<uint8_t>& resource) {
  std::vector<uint8_t> bytes{control};
  bytes.insert(bytes.end(), resource.begin(), resource.end());
  return bytes;
}

}  // namespace fuzzinput
