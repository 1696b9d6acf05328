// The style renderer's working images: one block per image, holding every
// plane, owned through plane 0. Besides the shared pixel formats the renderer
// knows its own working formats, listed here.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

enum StyleWorkFormat : uint32_t {
  kStyleFormatRgba = 0x302,     // 4 bytes per pixel
  kStyleFormatBgra = 0x305,     // 4 bytes per pixel, the second order
  kStyleFormatInt32 = 0x710,    // one 32-bit integer per pixel: the weight accumulator
  kStyleFormatInt16 = 0x711,    // one 16-bit integer per pixel
  kStyleFormatInt32x3 = 0xF10,  // three 32-bit integers per pixel: the colour accumulator
};

// Fills `out` for a `width` x `height` image of `format` with one block from
// `mm` (not cleared). With `evenSize` both sides are rounded down to even.
// kStyleOk; kStyleBadArgument for a null record, a side below 1, or a side of 1
// with `evenSize` (it cannot be made even without becoming empty);
// kStyleUnsupported for a format this allocator does not know (the record is
// untouched in these cases); kStyleNoMemory when the block cannot be had
// (plane 0 is then null, the rest of the record as it was). What the record
// held before is neither checked nor freed. Planes and pitches that a format
// does not use are cleared, except planes 1 and 2 of the packed 4:2:2 formats
// and plane 2 of the two-plane YUV formats, which keep what they held.
int32_t ImageAlloc(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* out, int32_t evenSize);

// Frees the block of plane 0 on `mm` and clears plane 0; format, size and
// pitches stay. A null record or an empty image is left alone, so freeing twice
// is harmless.
void ImageFree(MemMgr mm, ImageDescriptor* image);
