// Plane geometry of NV12, NV21 and I420 test images, random contents and a
// byte-by-byte comparison of the pixels (not the row padding).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/image_descriptor.h"
#include "support/random_bytes.h"

// Any format other than I420 is taken to have two planes, luma and interleaved chroma.
inline int Yuv420PlaneCount(uint32_t format) { return format == kPixelFormatI420 ? 3 : 2; }
inline int32_t Yuv420PlaneRows(const ImageDescriptor& image, int p) { return p == 0 ? image.height : image.height / 2; }
// Interleaved chroma holds one pair for every two columns, so an odd width rounds down: width 7
// gives 6 bytes, or 3 in each I420 chroma plane.
inline int32_t Yuv420PlaneBytes(const ImageDescriptor& image, int p) {
  if (p == 0) return image.width;
  return image.format == kPixelFormatI420 ? image.width / 2 : image.width / 2 * 2;
}

// Whole pitches are filled, padding included, and the seed moves on by one per plane.
inline void FillYuv420Random(const ImageDescriptor& image, uint32_t seed) {
  for (int p = 0; p < Yuv420PlaneCount(image.format); ++p)
    FillRandomBytes(image.plane[p], size_t(Yuv420PlaneRows(image, p)) * image.pitch[p], seed + uint32_t(p));
}

// The format and size of `got` bound the loops. A failed ASSERT_EQ leaves only this function, so
// the caller goes on.
inline void ExpectSameYuv420(const ImageDescriptor& got, const ImageDescriptor& want) {
  for (int p = 0; p < Yuv420PlaneCount(got.format); ++p)
    for (int32_t y = 0; y < Yuv420PlaneRows(got, p); ++y)
      for (int32_t x = 0; x < Yuv420PlaneBytes(got, p); ++x)
        ASSERT_EQ(got.plane[p][y * got.pitch[p] + x], want.plane[p][y * want.pitch[p] + x])
            << "plane " << p << " x " << x << " y " << y;
}
