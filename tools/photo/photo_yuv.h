// Photographs as a phone camera hands them over and takes them back: 4:2:0
// YUV (NV21 or I420) in full-range BT.601, the JPEG convention that camera
// pipelines deliver. Sides must be even; EvenSides pads a photograph by
// repeating its last column and row.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/photo/photo_files.h"

namespace photo {

enum class Yuv420Layout {
  kNv21,  // Y, then interleaved V, U at half height
  kI420,  // Y, U, V
};

struct Yuv420Image {
  Yuv420Layout layout = Yuv420Layout::kNv21;
  int width = 0, height = 0;    // even
  std::vector<uint8_t> y;       // width x height, rows packed
  std::vector<uint8_t> chroma;  // NV21: width x height / 2 bytes; I420: U then V, each width / 2 x height / 2
};

// The photograph grown to even sides, the last column and row repeated.
RgbImage EvenSides(const RgbImage& image);

// Each 2 x 2 block's chroma is the rounded mean of its four pixels'. Throws
// std::invalid_argument for odd sides.
Yuv420Image RgbToYuv420(const RgbImage& image, Yuv420Layout layout);

// Each pixel with the chroma of its block; the top-left width x height
// pixels (up to the image's own size) are returned.
RgbImage Yuv420ToRgb(const Yuv420Image& image, int width, int height);

}  // namespace photo
