// PNG through libpng's simplified interface: decoding to RGB (any bit depth,
// palette, grey and alpha flattened onto black), and gray and RGB images
// written as PNG.
#pragma once

#include <cstdio>

#include "tools/photo/photo_files.h"

namespace photo {

// Decodes the PNG stream that starts at the file's position. Throws
// std::runtime_error when the stream is not a PNG, is larger than
// kMaxPhotoPixels (before allocating for it), or is truncated or corrupt.
RgbImage DecodePng(std::FILE* file);

// Writes `image` as an 8-bit gray PNG; throws std::runtime_error when writing
// fails.
void EncodeGrayPng(const GrayImage& image, std::FILE* file);
void EncodeRgbPng(const RgbImage& image, std::FILE* file);

}  // namespace photo
