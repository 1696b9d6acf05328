// The face modules' reading rules: how a pixel of each accepted format
// becomes blue, green and red, walked over the samples of a window. Luma and
// chroma become colour with fixed-point coefficients; 16-bit gray passes its
// unlimited sample as all three values.
#pragma once

#include <cstdint>
#include <cstring>

#include "face/input/window_sampling.h"
#include "platform/image_descriptor.h"

// Packed formats of four bytes per pixel that only the face modules read.
constexpr uint32_t kPixelFormatBgrx = 0x302;  // blue, green, red, a byte not read
constexpr uint32_t kPixelFormatRgbx = 0x305;  // red, green, blue, a byte not read

// Where the chroma rows of the formats with a separate chroma plane start.
enum class ChromaRows {
  kOwnPitch,   // at the chroma plane's own pitch
  kLumaPitch,  // at the luma pitch (half of it for I420 and YV12)
};

// Blue, green and red of luma y and chroma u, v (the shifts round toward
// minus infinity); not limited to 0..255.
struct YuvBgr {
  int32_t b, g, r;
};
inline YuvBgr YuvToBgr(int32_t y, int32_t u8, int32_t v8) {
  const int32_t u = u8 - 128;
  const int32_t v = v8 - 128;
  return {y + u + ((198 * u) >> 8), y - ((88 * u) >> 8) - ((183 * v) >> 8), y + v + ((103 * v) >> 8)};
}

// 1 for the formats that have a reading rule.
bool HasPixelReadingRule(uint32_t format);

namespace pixel_reading_detail {

template <typename Visit, typename Read>
void Walk(const ImageDescriptor& image, const WindowSampling& s, Visit& visit, Read read) {
  for (int32_t j = s.y0; j < s.y1; ++j) {
    const int32_t sy = WindowSourceRow(s, j, image.height);
    for (int32_t i = s.x0; i < s.x1; ++i) {
      const int32_t sx = WindowSourceColumn(s, i, image.width);
      const YuvBgr p = read(sx, sy);
      visit(i, j, p.b, p.g, p.r);
    }
  }
}

inline const uint8_t* Row(const ImageDescriptor& image, int32_t plane, int32_t row, int32_t pitch) {
  return image.plane[plane] + static_cast<intptr_t>(row) * pitch;
}

}  // namespace pixel_reading_detail

// Reads every sample of the window s of `image` inside the picture and calls
// visit(i, j, blue, green, red) for grid column i and row j, rows outer.
// false (nothing visited) for a format without a reading rule.
template <typename Visit>
bool VisitWindowPixels(const ImageDescriptor& image, const WindowSampling& s, ChromaRows chroma, Visit&& visit) {
  using pixel_reading_detail::Row;
  using pixel_reading_detail::Walk;
  const ImageDescriptor& im = image;
  const int32_t p0 = im.pitch[0];
  const bool own = chroma == ChromaRows::kOwnPitch;
  switch (im.format) {
    case kPixelFormatBgr:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const uint8_t* px = Row(im, 0, y, p0) + 3 * x;
        return YuvBgr{px[0], px[1], px[2]};
      });
      return true;
    case kPixelFormatBgrx:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const uint8_t* px = Row(im, 0, y, p0) + 4 * x;
        return YuvBgr{px[0], px[1], px[2]};
      });
      return true;
    case kPixelFormatRgbx:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const uint8_t* px = Row(im, 0, y, p0) + 4 * x;
        return YuvBgr{px[2], px[1], px[0]};
      });
      return true;
    case kPixelFormatGray:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const int32_t v = Row(im, 0, y, p0)[x];
        return YuvBgr{v, v, v};
      });
      return true;
    case kPixelFormatGray16:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        uint16_t v;
        std::memcpy(&v, Row(im, 0, y, (p0 / 2) * 2) + 2 * static_cast<intptr_t>(x), sizeof(v));
        return YuvBgr{v, v, v};
      });
      return true;
    case kPixelFormatYuyv:
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const uint8_t* row = Row(im, 0, y, p0);
        const int32_t pair = 4 * (x / 2);
        return YuvToBgr(row[2 * x], row[pair + 1], row[pair + 3]);
      });
      return true;
    case kPixelFormatI420:
    case kPixelFormatYv12: {
      const int32_t uPlane = im.format == kPixelFormatI420 ? 1 : 2;
      const int32_t vPlane = 3 - uPlane;
      const int32_t uPitch = own ? im.pitch[uPlane] : p0 >> 1;
      const int32_t vPitch = own ? im.pitch[vPlane] : p0 >> 1;
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const int32_t c = x >> 1;
        return YuvToBgr(Row(im, 0, y, p0)[x], Row(im, uPlane, y >> 1, uPitch)[c], Row(im, vPlane, y >> 1, vPitch)[c]);
      });
      return true;
    }
    case kPixelFormatNv12:
    case kPixelFormatNv21: {
      const int32_t uBit = im.format == kPixelFormatNv12 ? 0 : 1;
      const int32_t pitch = own ? im.pitch[1] : p0;
      Walk(im, s, visit, [&](int32_t x, int32_t y) {
        const uint8_t* uv = Row(im, 1, y >> 1, pitch);
        const int32_t even = x & ~1;
        return YuvToBgr(Row(im, 0, y, p0)[x], uv[even + uBit], uv[even + (1 - uBit)]);
      });
      return true;
    }
    default:
      return false;
  }
}
