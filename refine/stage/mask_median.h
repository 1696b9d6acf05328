// The median filter of a gray mask in place, through the image library.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// The median size of the refinement stage for a mask of width x height:
// 1 % of the shorter side (single precision, truncated), made odd, at least 7
// and at most 255 (the largest window the library takes).
int32_t RefineMedianSize(int32_t width, int32_t height);

// Replaces plane 0 of the gray `mask` by its medians over size x size windows
// (odd, 7 to 255; edges replicated). kRefocusBadArgument, touching nothing,
// for a null image or plane, another format, a pitch below the width or a
// size the library does not take.
int MedianFilterMask(ImageDescriptor* mask, int32_t size);
