// Highlight weights for the disc renderers: 1 for ordinary pixels, rising to
// `gain` for pixels that are among the brightest of the frame and stand out
// from their local mean. Two builders differ in how they choose the brightness
// threshold; the chroma boost makes strong background highlights more
// saturated.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Weights from plane 0 of `guide` into plane 0 of `out` (same size; gray,
// NV12 or NV21; `out` may be `guide`). The threshold follows the mean luma
// and `percent` (at least 1); the local mean is two box passes of radii
// derived from `radius`. `levelImage` (8-bit, background high, out's size
// divided by a whole factor, or null) drops weights where it is below 150 and
// halves them up to 179. `pool` serves the box passes only.
// kRefocusBadArgument for null images or planes, differing sizes, another
// format, fewer than four pixels, percent below 1 or a levelImage taller than
// `out`; kRefocusNoMemory when the work image cannot be had.
int BuildHighlightMask(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide, const ImageDescriptor* levelImage,
                       int32_t gain, int32_t percent, int32_t radius, ImageDescriptor* out);

// As BuildHighlightMask with one box pass and a threshold from the luminance
// histogram: the level above which 1 / (percent + 1) of the luminance mass
// lies, at least 90. `percent` must be at least 0.
int BuildHighlightMaskByLevel(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide,
                              const ImageDescriptor* levelImage, int32_t gain, int32_t percent, int32_t radius,
                              ImageDescriptor* out);

// Copies `src` into `dst` when they differ, then scales the chroma distance
// from 128 of every U, V sample whose top-left pixel has weight above 1 and a
// mask of 250 or more by 1 + boost * (weight - 1) / (gain - 1). `src` and
// `dst` are NV12, NV21 or I420 (U and V planes apart), one format, of
// `weight`'s size; `mask` and `weight` are 8-bit images of that size. kRefocusBadArgument for null images or planes,
// other formats or sizes, or gain 1; otherwise CopyImage's result or kRefocusOk.
int BoostChromaByLevel(const ImageDescriptor* src, const ImageDescriptor* mask, const ImageDescriptor* weight,
                       ImageDescriptor* dst, int32_t gain, float boost);
