// Pixel copies between images of one size and format, and between planes.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Copies the pixels of every plane of `src` into `dst` (plane 0, 1, 2 in
// turn; a plane that both share is skipped). Returns kRefocusBadArgument for
// a null pointer, a size or format mismatch, or a missing plane (planes copied
// before it stay copied); kRefocusUnsupported for a format it does not know.
// Chroma rows of 4:2:0 formats are copied for height / 2 rows.
int CopyImage(const ImageDescriptor* src, ImageDescriptor* dst);

// Copies `height` rows of `width` x `bytesPerPixel` bytes. kRefocusBadArgument
// for a null plane; nothing is copied when `src` is `dst`.
int CopyPlane(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t bytesPerPixel, uint8_t* dst,
              int32_t dstPitch);
