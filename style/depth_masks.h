// Masks made from a person mask or a depth map: thresholded, ramped across a
// band around the threshold, and smoothed with box means whose radii follow
// the picture's short side. The renderer's work images 4 and 5 are scratch.
// Every routine returns kStyleBadArgument for a missing image or plane and
// kStyleNoMemory when a work image cannot be had (the outputs are then not
// written).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

class StyleRenderer;

// From depth map D and threshold t: the soft mask (255 beyond t, a ramp over
// (4t / 5, t + (max - t) / 16), smoothed) into `softOut`, and the hard mask
// (255 where the soft mask exceeds 1, dilated by one pixel) into `hardOut`.
// `hardOut` and `softOut` have one size, with even sides (as work images do).
int32_t BuildDepthMasks(StyleRenderer* renderer, const ImageDescriptor* depth, int32_t threshold,
                        ImageDescriptor* hardOut, ImageDescriptor* softOut);

// 255 where src > t, smoothed with radius min(w, h) >> 8 and brought to
// `dst`'s size.
int32_t BinarizeAndSmoothFine(StyleRenderer* renderer, const ImageDescriptor* src, int32_t threshold,
                              ImageDescriptor* dst);

// `src` brought to `dst`'s size, 255 where it exceeds t, smoothed with radius
// min(dst width, dst height) >> 5. `dst` has even sides (as work images do).
int32_t BinarizeAndSmooth(StyleRenderer* renderer, const ImageDescriptor* src, int32_t threshold, ImageDescriptor* dst);
