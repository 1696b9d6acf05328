// Moving between an interleaved 8-bit image and one plane per channel.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/mat.h"

namespace qvx {

// out receives the first min(channels, maxChannels) channels of the 8-bit src
// as one-channel planes of its size. A one-channel src is shared, not copied.
void splitChannels(const Mat& src, std::vector<Mat>& out, int32_t maxChannels);

// Interleaves the one-channel 8-bit planes into dst, which the caller has
// created as an 8-bit image of the planes' size with one channel per plane.
void mergeChannels(const std::vector<Mat>& planes, Mat& dst);

}  // namespace qvx
