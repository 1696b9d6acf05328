// Photographs on disk for the host programs and the tests: PNG (grey or
// colour) and JPEG decoded to 8-bit RGB, written as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace photo {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows packed, three bytes per pixel (R, G, B)
};

struct GrayImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows packed
};

// Decodes a .png or a .jpg / .jpeg file; grey becomes R = G = B. Throws
// std::runtime_error when the file cannot be read or decoded.
RgbImage LoadPhoto(const std::string& path);

// Writes an 8-bit gray PNG; throws std::runtime_error on failure.
void SaveGrayPng(const GrayImage& image, const std::string& path);

// Writes an 8-bit RGB PNG; throws std::runtime_error on failure.
void SaveRgbPng(const RgbImage& image, const std::string& path);

}  // namespace photo
