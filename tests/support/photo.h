// Photographs for tests: the fixtures of tests/data, decoded to 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows packed, three bytes per pixel (R, G, B)
};

// Path of a file in tests/data.
std::string FixturePath(const std::string& file);

// Decodes a PNG (grey or colour) or a JPEG file; grey becomes R = G = B.
// Throws std::runtime_error when the file cannot be read or decoded.
RgbImage LoadPhoto(const std::string& path);

// Area-weighted resampling to width x height: each output pixel is the mean
// of the source area it covers, rounded to the nearest byte.
RgbImage ResizeArea(const RgbImage& image, int width, int height);

// The same pixels in B, G, R order (the byte order of the segmentation input).
std::vector<uint8_t> ToBgr(const RgbImage& image);

}  // namespace testsupport
