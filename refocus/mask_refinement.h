// The mask refinement drivers behind RefocusRefineMask: what each kind of
// frame makes of the prepared masks.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/refocus_context.h"
#include "refocus/refocus_records.h"

// The render refinement (refocusType 1) of `frame` (the work source): still
// frames run the chain of `qualityMode` (0 to 5) into quarterMask; preview
// frames smooth fitMask into quarterMask and halfMask (or only resize with
// maskPassThrough), asynchronous preview only resizes it into halfMask. The
// masks the renderers read end with the background as 255. `maskOut`, when
// given, receives the subject mask at the frame's size: written into its
// plane when it already is a gray image of that size, else made on the
// context's manager (the caller checked that it is empty then).
// `faceInfo` is not read.
int RefineMaskType1(RefocusContext* ctx, const ImageDescriptor* frame, const RefocusFaceInfo* faceInfo,
                    int32_t qualityMode, ImageDescriptor* maskOut);

// The mask-blend refinement (refocusType 2): still frames through the
// refinement stage with the switches of the last still render refinement,
// preview frames through a guided filter at the fitted size; quarterMask ends
// box-filtered and inverted. `maskOut` as for RefineMaskType1. `qualityMode`
// is not read.
int RefineMaskType2(RefocusContext* ctx, const ImageDescriptor* frame, const RefocusFaceInfo* faceInfo,
                    int32_t qualityMode, ImageDescriptor* maskOut);
