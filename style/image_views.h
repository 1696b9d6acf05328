// The small questions every routine of the style renderer asks of its images,
// and the views it takes of them, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image_descriptor.h"

// Whether the record holds a block (a failed allocation leaves plane 0 null).
inline bool ImageAllocated(const ImageDescriptor* image) { return image && image->plane[0]; }

inline bool SameImageSize(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a->width == b->width && a->height == b->height;
}

// Row y of plane `plane`.
inline uint8_t* ImageRow(const ImageDescriptor* image, int plane, int32_t y) {
  return image->plane[plane] + static_cast<ptrdiff_t>(y) * image->pitch[plane];
}

// Plane 0 of an image as a gray image of its size and pitch.
inline ImageDescriptor LumaView(const ImageDescriptor* image) {
  return ImageDescriptor{kPixelFormatGray,
                         image->width,
                         image->height,
                         {image->plane[0], nullptr, nullptr, nullptr},
                         {image->pitch[0], 0, 0, 0}};
}
