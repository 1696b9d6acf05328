// JPEG through libjpeg: decoding to RGB (grey, YCbCr, RGB, CMYK and YCCK
// sources) with every warning that means lost data treated as failure, and
// gray and RGB images written as JPEG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/photo/photo_files.h"

namespace photo {

struct JpegPicture {
  RgbImage image;             // as stored, before any EXIF orientation
  std::vector<uint8_t> exif;  // the APP1 EXIF block ("Exif\0\0" onwards), empty without one
};

// Decodes the JPEG stream that starts at the file's position. Throws
// std::runtime_error when the stream is not a JPEG, is larger than
// kMaxPhotoPixels (before allocating for it), or is truncated or corrupt.
JpegPicture DecodeJpeg(std::FILE* file);

// Writes `image` as a one-component (or three-component) JPEG; throws
// std::runtime_error when writing fails.
void EncodeGrayJpeg(const GrayImage& image, int quality, std::FILE* file);
void EncodeRgbJpeg(const RgbImage& image, int quality, std::FILE* file);

}  // namespace photo
