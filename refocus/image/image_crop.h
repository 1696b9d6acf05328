// Views onto a rectangle of an image, without copying.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Makes `view` describe `rect` (left, top, right, bottom; right and bottom
// exclusive) of `src`, clamped to the image, in BGR, gray, NV12, NV21 or I420.
// The view points into `src`'s planes and owns nothing: it must never reach
// ReleaseImage or CreateImage. `view` must be empty. Returns CheckImage's
// result for an invalid `src`; kRefocusBadArgument for a null rectangle or
// view, an empty clamped rectangle, an odd left or right edge of a chroma
// subsampled format, or another format.
int CropImageView(const ImageDescriptor* src, const int32_t rect[4], ImageDescriptor* view);
