// The images every masked frame starts from: the frame scaled so that its
// short side matches the network's side (the fitted frame, in BGR), the
// network's square input, and the frame pyramid.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/refocus_context.h"

// The size of `rect` (left, top, right, bottom) with its short side brought
// down to `side`, both sides then rounded to the nearest integer and up to
// even, and the scale. 1 when scaled; 0 when the short side is already at
// most `side` (size kept, scale 1.0).
int32_t FitSizeToSide(const int32_t rect[4], float side, int32_t* width, int32_t* height, float* scale);

// Rebuilds ctx's fitBgr (fitted size) and netInput (netWidth x netHeight)
// from `frame`, the work source, with the fitted size taken from the running
// network (B for still frames, A otherwise). Still and synchronous preview
// frames also rebuild halfFrame, halfFrameBlurred, quarterFrame and
// quarterBgr, and fitBgr comes from the smallest of them still taller than
// the fitted size; asynchronous preview frames rebuild only halfFrame (none
// with directOutput, which takes fitBgr from the full frame) and make
// fitFrame. kRefocusBadArgument for a null argument, else the first failing
// step's code; images made before it stay in the context.
int PrepareNetworkInput(RefocusContext* ctx, const ImageDescriptor* frame, int32_t netWidth, int32_t netHeight);
