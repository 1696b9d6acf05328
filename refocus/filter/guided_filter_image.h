// Edge-aware smoothing of an engine mask against a guide image, through the
// image library's guided filters. The planes are handed to the library as
// headers over the descriptors' memory: nothing is copied in or out, and the
// mask is filtered where it lies.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Filters the gray `target` in place so that its edges follow `guide` (gray or
// BGR, the target's size). Scale 1 runs the exact guided filter of `radius`;
// a larger scale the fast filter on the guide reduced by 1 / scale, with the
// radius raised to the next multiple of the scale. `mm` and `reserved` are not
// read. Both filters regularise with eps 65.025, 0.001 of the squared 8-bit
// range.
// kRefocusBadArgument, with nothing changed, for a null image or plane 0,
// differing sizes, a guide that is neither gray nor BGR, a scale of 0 or with
// two adjacent bits set (1, 2, 4, 5, 8 pass; 3, 6, 7 do not), a target that is
// not gray, or a negative radius or one that cannot be raised to a multiple of
// the scale.
// `rect` must be null: the filter has no region of interest. Anything else is
// a programming error, reported as the image library reports its own failed
// checks (three "ZEP" log lines) and thrown as qvx::ErrorCode::AssertionFailed.
// The library's own failed checks inside the filter (an image with no rows or
// columns, memory it cannot have) pass through as its qvx::ErrorCode.
int GuidedFilterImage(MemMgr mm, const ImageDescriptor* guide, ImageDescriptor* target, const int32_t* rect,
                      int32_t radius, int32_t reserved, int32_t scale);
