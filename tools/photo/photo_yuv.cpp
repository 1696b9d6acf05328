/*
 * Converts between packed RGB and 4:2:0 pictures, which keep one luma byte per pixel and one U and
 * V pair per 2 x 2 block. EvenSides pads a picture so that RgbToYuv420 accepts it, and Yuv420ToRgb
 * can cut that padding off again when given the original size. Both conversions must agree on the
 * two chroma layouts: V and U interleaved for kNv21, otherwise a whole U plane followed by a V
 * plane.
 */
#include "tools/photo/photo_yuv.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace photo {

namespace {

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

const uint8_t* PixelAt(const RgbImage& image, int x, int y) {
  return &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
}

}  // namespace

RgbImage EvenSides(const RgbImage& image) {
  RgbImage out;
  // Rounds up to the next even number: 5 becomes 6, while 4 stays 4.
  out.width = (image.width + 1) / 2 * 2;
  out.height = (image.height + 1) / 2 * 2;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Clamping to the last column and row repeats the edge pixels in the padding.
      const uint8_t* p = PixelAt(image, std::min(x, image.width - 1), std::min(y, image.height - 1));
      std::copy(p, p + 3, &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3]);
    }
  }
  return out;
}

Yuv420Image RgbToYuv420(const RgbImage& image, Yuv420Layout layout) {
  if (image.width < 2 || image.height < 2 || image.width % 2 != 0 || image.height % 2 != 0) {
    throw std::invalid_argument("4:2:0 pictures need even sides");
  }
  Yuv420Image out;
  out.layout = layout;
  out.width = image.width;
  out.height = image.height;
  out.y.resize(static_cast<size_t>(image.width) * image.height);
  // A quarter of the pixel count for U and as much for V; even sides make this exact.
  out.chroma.resize(out.y.size() / 2);
  const int cw = image.width / 2, ch = image.height / 2;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = PixelAt(image, x, y);
      out.y[static_cast<size_t>(y) * image.width + x] = ToByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
  }
  for (int by = 0; by < ch; ++by) {
    for (int bx = 0; bx < cw; ++bx) {
      double u = 0, v = 0;
      for (int k = 0; k < 4; ++k) {
        // The two bits of k step through the block: bit 0 is the column and bit 1 the row.
        const uint8_t* p = PixelAt(image, 2 * bx + (k & 1), 2 * by + (k >> 1));
        u += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
        v += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
      }
      // The sums cover four pixels, hence the division; 128 stands for no colour. A pure red block
      // gives U = 84.97, stored as 85, and V = 255.5, which rounds to 256 and is clamped to 255.
      const uint8_t ub = ToByte(u / 4 + 128), vb = ToByte(v / 4 + 128);
      if (layout == Yuv420Layout::kNv21) {
        // A chroma row holds cw pairs, so it is as long as a luma row and image.width serves as
        // its stride.
        const size_t at = static_cast<size_t>(by) * image.width + 2 * bx;
        out.chroma[at] = vb;
        out.chroma[at + 1] = ub;
      } else {
        out.chroma[static_cast<size_t>(by) * cw + bx] = ub;
        out.chroma[static_cast<size_t>(cw) * ch + static_cast<size_t>(by) * cw + bx] = vb;
      }
    }
  }
  return out;
}

RgbImage Yuv420ToRgb(const Yuv420Image& image, int width, int height) {
  RgbImage out;
  // Taking the smaller side allows cropping at the right and bottom but never reads past the
  // picture.
  out.width = std::min(width, image.width);
  out.height = std::min(height, image.height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  const int cw = image.width / 2, ch = image.height / 2;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const double luma = image.y[static_cast<size_t>(y) * image.width + x];
      double u, v;
      if (image.layout == Yuv420Layout::kNv21) {
        // Halving and doubling x finds the start of its pair: columns 6 and 7 both read offset 6.
        const size_t at = static_cast<size_t>(y / 2) * image.width + (x / 2) * 2;
        v = image.chroma[at] - 128.0;
        u = image.chroma[at + 1] - 128.0;
      } else {
        u = image.chroma[static_cast<size_t>(y / 2) * cw + x / 2] - 128.0;
        v = image.chroma[static_cast<size_t>(cw) * ch + static_cast<size_t>(y / 2) * cw + x / 2] - 128.0;
      }
      uint8_t* p = &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3];
      p[0] = ToByte(luma + 1.402 * v);
      p[1] = ToByte(luma - 0.344136 * u - 0.714136 * v);
      p[2] = ToByte(luma + 1.772 * u);
    }
  }
  return out;
}

}  // namespace photo
