// Guided upsampling of a small mask: the guided filter's coefficients are fit
// between a small mask and a small guide, brought up to the size of a large
// guide and applied to it, so the result has the large guide's detail without
// the small inputs ever being resized.
#pragma once

#include "platform/image_descriptor.h"

// Writes into plane 0 of `dst` (the size of `guide`, which must already hold
// its plane) the filter of `src` (the size of `guideSmall`) against
// `guideSmall`, applied to `guide`: radius 2 for a subject fraction above 0.3,
// else 1, eps 65.025. Planes are read as their format says: BGR three bytes, a
// four-byte working format four, gray and two-plane YUV their first plane,
// 16-bit gray one 16-bit sample; any other format is an empty image, which the
// image library refuses.
// Returns 0, or kRefocusBadArgument, touching nothing, for a missing image or
// plane. The image library's own failed checks (an empty image, sizes that do
// not fit) are reported its way.
int RefineWithGuidedFilter(const ImageDescriptor* guideSmall, const ImageDescriptor* src, const ImageDescriptor* guide,
                           float subjectFraction, ImageDescriptor* dst);
