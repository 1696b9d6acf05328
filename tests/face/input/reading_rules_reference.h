// The face modules' reading rules written out byte by byte, for the tests of
// the detector's window conversion and the tracker's patch sampler: the
// blue, green and red of pixel (x, y) of a picture, before they are limited
// to 0..255.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/image_descriptor.h"

namespace facetest {

struct Bgr {
  int32_t b, g, r;
};

inline int32_t Clamp255(int32_t v) { return std::min(255, std::max(0, v)); }

inline Bgr FromYuv(int32_t y, int32_t u, int32_t v) {
  u -= 128;
  v -= 128;
  const auto shift = [](int32_t k, int32_t c) { return static_cast<int32_t>(std::floor(k * c / 256.0)); };
  return {y + u + shift(198, u), y - shift(88, u) - shift(183, v), y + v + shift(103, v)};
}

// Where the rows of the chroma planes start: at each plane's own pitch (the
// detector), or at the luma pitch, halved for I420 and YV12 (the tracker).
enum class ChromaPitch { kOwn, kLuma };

// Formats without a reading rule give zeros. RGB (0x204) is read by the
// detector only.
inline Bgr ReferencePixel(const ImageDescriptor& im, int32_t x, int32_t y, ChromaPitch chroma) {
  const uint8_t* p0 = im.plane[0] + y * im.pitch[0];
  const auto row = [&](int32_t plane) {
    const int32_t pitch = chroma == ChromaPitch::kOwn                  ? im.pitch[plane]
                          : (im.format == 0x601 || im.format == 0x605) ? im.pitch[0] / 2
                                                                       : im.pitch[0];
    return im.plane[plane] + (y / 2) * pitch;
  };
  switch (im.format) {
    case 0x201:
      return {p0[3 * x], p0[3 * x + 1], p0[3 * x + 2]};
    case 0x204:
      return {p0[3 * x + 2], p0[3 * x + 1], p0[3 * x]};
    case 0x302:
      return {p0[4 * x], p0[4 * x + 1], p0[4 * x + 2]};
    case 0x305:
      return {p0[4 * x + 2], p0[4 * x + 1], p0[4 * x]};
    case 0x701:
      return {p0[x], p0[x], p0[x]};
    case 0x501:
      return FromYuv(p0[2 * x], p0[4 * (x / 2) + 1], p0[4 * (x / 2) + 3]);
    case 0x601:
      return FromYuv(p0[x], row(1)[x / 2], row(2)[x / 2]);
    case 0x605:
      return FromYuv(p0[x], row(2)[x / 2], row(1)[x / 2]);
    case 0x801:
      return FromYuv(p0[x], row(1)[x & ~1], row(1)[x | 1]);
    case 0x802:
      return FromYuv(p0[x], row(1)[x | 1], row(1)[x & ~1]);
    default:
      return {0, 0, 0};
  }
}

}  // namespace facetest
