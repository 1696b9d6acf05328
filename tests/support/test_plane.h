// An 8-bit test plane of `channels` interleaved bytes per pixel on the heap,
// rows `pitch` = width x channels + pad bytes apart. A fill value other than
// the pixels' shows a kernel that writes into the row padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"
#include "support/random_bytes.h"

namespace testsupport {

struct Plane {
  int32_t width = 0, height = 0, channels = 1, pitch = 0;
  std::vector<uint8_t> bytes;

  Plane() = default;
  Plane(int32_t w, int32_t h, int32_t c = 1, int32_t pad = 0, uint8_t fill = 0)
      : width(w), height(h), channels(c), pitch(w * c + pad), bytes(size_t(pitch) * size_t(h), fill) {}

  // Every byte, padding included, from FillRandomBytes(seed).
  static Plane Random(int32_t w, int32_t h, int32_t c, int32_t pad, uint32_t seed) {
    Plane p(w, h, c, pad);
    FillRandomBytes(p.bytes.data(), p.bytes.size(), seed);
    return p;
  }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  uint8_t* pixel(int32_t x, int32_t y) { return bytes.data() + offset(x, y, 0); }
  const uint8_t* pixel(int32_t x, int32_t y) const { return bytes.data() + offset(x, y, 0); }
  uint8_t& at(int32_t x, int32_t y, int32_t c = 0) { return bytes[offset(x, y, c)]; }
  uint8_t at(int32_t x, int32_t y, int32_t c = 0) const { return bytes[offset(x, y, c)]; }

  // Every pixel (not the padding) from one FillRandomBytes(seed) sequence.
  void fillPixelsRandom(uint32_t seed) {
    const std::vector<uint8_t> random = RandomBytes(size_t(width) * size_t(channels) * size_t(height), seed);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width * channels; ++x)
        bytes[size_t(y) * size_t(pitch) + size_t(x)] =
            random[(size_t(y) * size_t(width) * size_t(channels)) + size_t(x)];
  }

  // Every pixel (not the padding) set to `value`.
  void fillPixels(uint8_t value) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width * channels; ++x) bytes[size_t(y) * size_t(pitch) + size_t(x)] = value;
  }

  // An engine image of `format` over this plane, as plane 0.
  ImageDescriptor describe(uint32_t format = kPixelFormatGray) {
    ImageDescriptor image{};
    image.format = format;
    image.width = width;
    image.height = height;
    image.plane[0] = bytes.data();
    image.pitch[0] = pitch;
    return image;
  }

 private:
  size_t offset(int32_t x, int32_t y, int32_t c) const {
    return size_t(y) * size_t(pitch) + size_t(x) * size_t(channels) + size_t(c);
  }
};

}  // namespace testsupport
