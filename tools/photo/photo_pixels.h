// Pixel work on decoded photographs: area resampling and the B, G, R byte
// order of the segmentation input.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/photo/photo_files.h"

namespace photo {

// Area-weighted resampling to width x height: each output pixel is the mean
// of the source area it covers, rounded to the nearest byte.
RgbImage ResizeArea(const RgbImage& image, int width, int height);

// The same pixels in B, G, R order.
std::vector<uint8_t> ToBgr(const RgbImage& image);

}  // namespace photo
