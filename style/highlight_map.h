// The highlight weight map that a GPU pass receives beside the level map:
// small, bright details of the picture get a high weight, flat or dark areas
// the weight 1, and where a mask is given only its high values (the region
// that will be blurred) keep their weight. The tone curve from brightness to
// weight follows the picture's mean brightness and the style parameters p3
// (peak weight) and p4 (curve width in percent).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

class StyleRenderer;

// A gray image with a zero-filled block of pitch up4(width) x height from `mm`.
// A record that already holds a block of this format and size is kept as it is,
// contents included; another block it holds is freed on `mm` first (so the
// record must be zeroed or hold such a block). kStyleOk; kStyleBadArgument for
// a null record or a side below 1; kStyleUnsupported for a format other than
// gray; kStyleNoMemory (the record then zeroed).
int32_t CreateImageZeroed(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* out);
// The same with the size and format of `model` (kStyleBadArgument for null).
int32_t CreateImageZeroedLike(MemMgr mm, const ImageDescriptor* model, ImageDescriptor* out);
// Frees the block on `mm` and zeroes the whole record; an empty one is left.
void ReleaseImageZeroed(MemMgr mm, ImageDescriptor* image);

// The weight map of `guide` (gray, at least 4 pixels) into `out` (gray, the
// guide's size), every value in [1, 255]. Details are the guide minus its box
// mean of radius max(radius / 2, 1), smoothed again with half that radius;
// `mask` (gray, the guide's width, not taller than `out`) keeps the weights
// where it is at least 193 and gives 1 elsewhere. kStyleOk; kStyleBadArgument
// for a missing or mis-sized image; the scratch allocation's or the box
// filter's failure (the output is then untouched).
int32_t FeatherMask(MemMgr mm, TaskPool* pool, const ImageDescriptor* guide, const ImageDescriptor* mask, int32_t p3,
                    int32_t p4, int32_t radius, ImageDescriptor* out);

// FeatherMask of a gray view of the picture's luma, on the renderer's pool,
// with radius min(width, height) >> 5; its result.
int32_t HighlightMapFromImage(StyleRenderer* renderer, const ImageDescriptor* image, const ImageDescriptor* mask,
                              int32_t p3, int32_t p4, ImageDescriptor* out);

// The tone curve from guide value to weight for mean brightness `mean`.
void HighlightToneCurve(int32_t mean, int32_t p3, int32_t p4, uint8_t curve[256]);
