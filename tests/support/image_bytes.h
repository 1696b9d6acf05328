// Whole-plane byte access to engine images for tests: random filling and
// comparison of every plane's rows, row gaps included (a kernel that writes
// past its rows shows).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/image/pixel_format_info.h"
#include "support/random_bytes.h"

// Bytes of plane p from its first row to the end of its last row's pitch.
inline size_t PlaneBytes(const ImageDescriptor& image, int p) {
  PixelFormatInfo info{};
  if (!PixelFormatInfoOf(image.format, &info) || p >= info.planes || !image.plane[p]) return 0;
  const int32_t rows = p > 0 && info.halfHeightChroma ? image.height / 2 : image.height;
  return size_t(image.pitch[p]) * size_t(rows);
}

inline void FillImageRandom(ImageDescriptor* image, uint32_t seed) {
  for (int p = 0; p < 3; ++p) FillRandomBytes(image->plane[p], PlaneBytes(*image, p), seed + 977u * p);
}

inline uint8_t PixelAt(const ImageDescriptor& image, int p, int32_t x, int32_t y) {
  return image.plane[p][size_t(y) * image.pitch[p] + x];
}

inline uint8_t& PixelAt(ImageDescriptor& image, int p, int32_t x, int32_t y) {
  return image.plane[p][size_t(y) * image.pitch[p] + x];
}

// True when every plane of the two images (same format, size and pitches)
// holds the same bytes.
inline bool SameImageBytes(const ImageDescriptor& a, const ImageDescriptor& b) {
  for (int p = 0; p < 3; ++p) {
    const size_t n = PlaneBytes(a, p);
    if (n != PlaneBytes(b, p)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (a.plane[p][i] != b.plane[p][i]) return false;
    }
  }
  return true;
}
