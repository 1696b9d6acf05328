// Byte-wise tone operations in place on plane 0 of an image (`width` bytes
// per row). An image with a side below 1 is left as it is.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Bytes below `threshold` become 0, all others 255.
void ThresholdPlane(ImageDescriptor* image, int32_t threshold);

// x becomes 255 - x.
void InvertPlane(ImageDescriptor* image);

// x becomes table[x]. kRefocusBadArgument for a null table, image or plane 0.
int ApplyLut(ImageDescriptor* image, const uint8_t table[256]);
