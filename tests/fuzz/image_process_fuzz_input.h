// The input layout of the still object's Process fuzz target: a frame as a
// hostile or careless host could describe it. Little-endian fields, in this
// order; bytes past the end of the input read as 0.
//   u8   source format: an index into kProcessFuzzFormats (modulo its size)
//   i16  width, i16 height
//   i16  pitch[4] of the source
//   u8   planes present in the source (bit p: plane p)
//   u8   destination (modulo 6): kDstSeparate, kDstIsSource, kDstSharesPlane,
//        kDstNarrower, kDstOtherFormat, kDstOwnPitches
//   i16  pitch[4] of the destination (kDstOwnPitches only)
//   u8   flag, u8 frame orientation
//   u8   faces: 255 for none given (the object's detector runs), else the count
//   i16  left, top, right, bottom of 10 faces; u8 orient of 10 faces
//   i8   parameter type; f32 strength (type 1) or i32 style words (types 2, 3);
//        i8 four adjustment values
//   ...  the pixels, running on from each plane present into the next, repeated
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quorvel/records.h"

namespace fuzzinput {

constexpr uint32_t kProcessFuzzFormats[] = {0x802, 0x801, 0x601, 0x605, 0x501, 0x701, 0x201, 0, 0xFFFFFFFFu};

enum ProcessFuzzDst : uint8_t {
  kDstSeparate,
  kDstIsSource,
  kDstSharesPlane,
  kDstNarrower,
  kDstOtherFormat,
  kDstOwnPitches,
  kDstKinds,
};

struct ProcessFuzzInput {
  uint32_t format = 0;
  int32_t width = 0, height = 0;
  int32_t srcPitch[4] = {};
  uint8_t planesPresent = 0;
  uint8_t dst = kDstSeparate;
  int32_t dstPitch[4] = {};
  uint32_t flag = 0;
  int32_t orientation = 0;
  bool hostFaces = false;
  quorvel::FaceInput faces{};
  quorvel::AlgorithmParam param{};
  std::vector<uint8_t> pixels;
};

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Next() {
    unsigned char bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T); ++i, ++at_) {
      if (at_ < size_) bytes[i] = data_[at_];
    }
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }
  std::vector<uint8_t> Rest() const {
    return at_ < size_ ? std::vector<uint8_t>(data_ + at_, data_ + size_) : std::vector<uint8_t>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline ProcessFuzzInput ParseProcessFuzzInput(const uint8_t* data, size_t size) {
  FuzzReader r(data, size);
  ProcessFuzzInput in;
  in.format = kProcessFuzzFormats[r.Next<uint8_t>() % (sizeof(kProcessFuzzFormats) / sizeof(kProcessFuzzFormats[0]))];
  in.width = r.Next<int16_t>();
  in.height = r.Next<int16_t>();
  for (int32_t& p : in.srcPitch) p = r.Next<int16_t>();
  in.planesPresent = r.Next<uint8_t>();
  in.dst = static_cast<uint8_t>(r.Next<uint8_t>() % kDstKinds);
  for (int32_t& p : in.dstPitch) p = r.Next<int16_t>();
  in.flag = r.Next<uint8_t>();
  in.orientation = r.Next<uint8_t>();
  const uint8_t faces = r.Next<uint8_t>();
  in.hostFaces = faces != 255;
  in.faces.count = faces;
  for (quorvel::FaceRect& f : in.faces.rect) {
    f.left = r.Next<int16_t>();
    f.top = r.Next<int16_t>();
    f.right = r.Next<int16_t>();
    f.bottom = r.Next<int16_t>();
  }
  for (int32_t& o : in.faces.orient) o = r.Next<uint8_t>();
  in.param.paramType = r.Next<int8_t>();
  if (in.param.paramType == quorvel::kParamRefocus) {
    in.param.strength = r.Next<float>();
  } else {
    int32_t* words = &in.param.style.focusX;
    for (int i = 0; i < 7; ++i) words[i] = r.Next<int32_t>();
  }
  for (int32_t& a : in.param.adjust) a = r.Next<int8_t>();
  in.pixels = r.Rest();
  return in;
}

// The bytes that parse back into `in` (its format as an index into
// kProcessFuzzFormats).
inline std::vector<uint8_t> ProcessFuzzBytes(uint8_t formatIndex, const ProcessFuzzInput& in) {
  std::vector<uint8_t> out;
  auto put = [&out](auto v) {
    unsigned char bytes[sizeof(v)];
    std::memcpy(bytes, &v, sizeof(v));
    out.insert(out.end(), bytes, bytes + sizeof(v));
  };
  put(formatIndex);
  put(static_cast<int16_t>(in.width));
  put(static_cast<int16_t>(in.height));
  for (int32_t p : in.srcPitch) put(static_cast<int16_t>(p));
  put(in.planesPresent);
  put(in.dst);
  for (int32_t p : in.dstPitch) put(static_cast<int16_t>(p));
  put(static_cast<uint8_t>(in.flag));
  put(static_cast<uint8_t>(in.orientation));
  put(static_cast<uint8_t>(in.hostFaces ? in.faces.count : 255));
  for (const quorvel::FaceRect& f : in.faces.rect) {
    put(static_cast<int16_t>(f.left));
    put(static_cast<int16_t>(f.top));
    put(static_cast<int16_t>(f.right));
    put(static_cast<int16_t>(f.bottom));
  }
  for (int32_t o : in.faces.orient) put(static_cast<uint8_t>(o));
  put(static_cast<int8_t>(in.param.paramType));
  if (in.param.paramType == quorvel::kParamRefocus) {
    put(in.param.strength);
  } else {
    const int32_t* words = &in.param.style.focusX;
    for (int i = 0; i < 7; ++i) put(words[i]);
  }
  for (int32_t a : in.param.adjust) put(static_cast<int8_t>(a));
  out.insert(out.end(), in.pixels.begin(), in.pixels.end());
  return out;
}

}  // namespace fuzzinput
