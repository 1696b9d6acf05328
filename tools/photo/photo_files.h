// Photographs on disk for the host programs and the tests: PNG and JPEG
// decoded to 8-bit RGB; gray masks and RGB pictures written as PNG or JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace photo {

// The largest photograph read: 200 million pixels, above the largest phone
// sensors, checked against the file's header before anything is allocated.
constexpr uint64_t kMaxPhotoPixels = 200'000'000;

enum class PhotoFormat { kPng, kJpeg };

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows packed, three bytes per pixel (R, G, B)
};

struct GrayImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows packed
};

// Decodes a PNG or JPEG file, told apart by their content whatever the file
// is called. Grey becomes R = G = B; a JPEG comes upright (its EXIF
// orientation applied), CMYK and YCCK converted to RGB. Throws
// std::runtime_error, its message starting with the path, when the file
// cannot be read, is neither, is larger than kMaxPhotoPixels, or is truncated
// or corrupt (data that the decoder would have to make up is a failure).
RgbImage LoadPhoto(const std::string& path);

// The format that the path's extension names: .png, or .jpg and .jpeg, in
// any case. Throws std::runtime_error for any other.
PhotoFormat OutputFormatOf(const std::string& path);

// Checks, before any work is spent on it, that a photograph can be written to
// `path`: an extension that names a format, a file that can be created there
// or written over, and not the file `input` under any name. Leaves no file
// behind; throws std::runtime_error saying what is wrong.
void CheckOutputPath(const std::string& path, const std::string& input);

// Writes an 8-bit gray image in the format of the path's extension (JPEG at
// quality 95); throws std::runtime_error on failure, leaving no partial file.
void SaveGray(const GrayImage& image, const std::string& path);

// Writes an 8-bit RGB PNG whatever the extension; throws std::runtime_error
// on failure, leaving no partial file.
void SaveRgbPng(const RgbImage& image, const std::string& path);

// Writes an 8-bit RGB picture in the format of the path's extension (JPEG at
// quality 95); throws std::runtime_error on failure, leaving no partial file.
void SaveRgb(const RgbImage& image, const std::string& path);

}  // namespace photo
