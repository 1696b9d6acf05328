// The EXIF orientation of a photograph: read from its EXIF block with libexif,
// and applied, so that the picture comes upright whatever way the camera was
// held.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/photo/photo_files.h"

namespace photo {

// The orientation tag of an EXIF block ("Exif\0\0" and the TIFF structure
// after it), or 1 (as stored) without a block or a tag.
int ExifOrientation(const std::vector<uint8_t>& exifBlock);

// The picture that the stored pixels show when turned as `orientation` says
// (1..8; 5..8 swap width and height); any other value keeps it as stored.
RgbImage ApplyOrientation(const RgbImage& stored, int orientation);

}  // namespace photo
