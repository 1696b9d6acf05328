// Small photographs made on the spot for the photo reader's tests: JPEGs of
// every colour space with or without an EXIF orientation, PNGs, and the byte
// surgery that makes them truncated, corrupt or lying about their size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/photo/photo_files.h"

namespace phototest {

using Bytes = std::vector<uint8_t>;

struct JpegOptions {
  int orientation = 0;     // the EXIF orientation tag to write; 0 writes no EXIF block
  bool bigEndian = false;  // byte order of the EXIF block
  bool progressive = false;
};

// Quality 100 without chroma subsampling: flat areas come back within a few levels.
Bytes EncodeRgbJpeg(const photo::RgbImage& image, const JpegOptions& options = {});

enum class InkSpace { kCmyk, kYcck };

// Four inks per pixel, stored as given; with `adobeMarker` (what every writer
// of such files adds) the reader takes them as Adobe's inverted inks.
Bytes EncodeInkJpeg(int width, int height, const Bytes& inks, InkSpace space, bool adobeMarker);

Bytes EncodeRgbPng(const photo::RgbImage& image);

// Rewrites the frame header's sides of a JPEG (its first SOF marker).
void SetJpegFrameSize(Bytes& jpeg, uint16_t width, uint16_t height);
// Rewrites the IHDR sides of a PNG, with the chunk's CRC made to match.
void SetPngHeaderSize(Bytes& png, uint32_t width, uint32_t height);
// Where the entropy-coded data of the JPEG's first scan starts.
size_t JpegScanStart(const Bytes& jpeg);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// A picture of flat blocks, `block` pixels square, each a different colour.
photo::RgbImage BlockPicture(int columns, int rows, int block);

}  // namespace phototest
