// An engine image over test planes of its own (testsupport::Plane each), with
// the plane shapes of every pixel format the image utilities know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"
#include "support/random_bytes.h"
#include "support/test_plane.h"

namespace testsupport {

struct PlaneShape {
  int32_t width, height, channels;
};

// The planes of `format` at width x height, chroma at half sizes (rounded
// down) where the format subsamples; an unknown format is one plane of two
// bytes per pixel.
inline std::vector<PlaneShape> PlaneShapesOf(uint32_t format, int32_t w, int32_t h) {
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
      return {{w, h, 3}};
    case kPixelFormatYuyv:
    case kPixelFormatUyvy:
      return {{w, h, 2}};
    case kPixelFormatGray:
      return {{w, h, 1}};
    case kPixelFormatI420:
    case kPixelFormatYv12:
      return {{w, h, 1}, {w / 2, h / 2, 1}, {w / 2, h / 2, 1}};
    case kPixelFormatI422:
      return {{w, h, 1}, {w / 2, h, 1}, {w / 2, h, 1}};
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      return {{w, h, 1}, {w / 2, h / 2, 2}};
    case kPixelFormatNv16:
    case kPixelFormatNv61:
      return {{w, h, 1}, {w / 2, h, 2}};
    default:
      return {{w, h, 2}};  // 16-bit gray
  }
}

// A copy has planes of its own.
struct TestImage {
  ImageDescriptor image{};
  std::vector<Plane> planes;

  // Planes of the given shapes, each row followed by `pad` bytes of `fill`.
  TestImage(uint32_t format, int32_t width, int32_t height, const std::vector<PlaneShape>& shapes, int32_t pad,
            uint8_t fill) {
    image.format = format;
    image.width = width;
    image.height = height;
    for (const PlaneShape& s : shapes) planes.emplace_back(s.width, s.height, s.channels, pad, fill);
    bind();
  }
  TestImage(uint32_t format, int32_t width, int32_t height, int32_t pad = 0, uint8_t fill = 0)
      : TestImage(format, width, height, PlaneShapesOf(format, width, height), pad, fill) {}
  TestImage(const TestImage& other) : image(other.image), planes(other.planes) { bind(); }
  TestImage& operator=(const TestImage& other) {
    image = other.image;
    planes = other.planes;
    bind();
    return *this;
  }

  // Every byte of plane p, padding included, from FillRandomBytes(seed + p).
  void fillRandom(uint32_t seed) {
    for (size_t p = 0; p < planes.size(); ++p) {
      FillRandomBytes(planes[p].bytes.data(), planes[p].bytes.size(), seed + uint32_t(p));
    }
  }

 private:
  void bind() {
    for (size_t p = 0; p < planes.size(); ++p) {
      image.plane[p] = planes[p].bytes.data();
      image.pitch[p] = planes[p].pitch;
    }
  }
};

}  // namespace testsupport
