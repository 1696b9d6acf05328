// The front end's own images (the work image, the shape, the half-size masks
// and temporaries): one block from the general heap per image, owned through
// plane[0], with the other planes following it in plane order.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// The internal pixel kind of a format; 0 for a format without one.
int32_t FormatToPixelKind(uint32_t format);

// Bits per pixel of the single-plane kinds (128 to 150); 0 for the others.
int32_t PixelKindBits(int32_t kind);

// The four pitches of a `width`-pixel image of `kind` in units of `unit`
// bytes: each rounded up to a multiple of `align` when it is positive, all 0
// when it is negative, and all 0 for a kind without a layout.
void ComputePitches(int32_t width, int32_t kind, int32_t pitch[4], int32_t align, int32_t unit);

// Bytes of the block of an image with these pitches; 0 for a kind without a
// layout, a side or pitch below 0, or a block beyond 32 bits.
uint32_t ImageBufferSize(int32_t width, int32_t height, int32_t kind, const int32_t pitch[4]);

// Points the planes of the kind into the block at `base` (the others null).
// 0; 2 for a null base; 3 for a kind without a layout.
int32_t SetPlanePointers(int32_t width, int32_t height, int32_t kind, uint8_t* base, const int32_t pitch[4],
                         uint8_t* plane[4]);

// Allocates the block of an image whose format, width and height are set.
// Pitches with pitch[0] >= 1 are used as they are (each must hold a row of
// its plane); pitches of 0 are computed with `align` and written into the
// descriptor. The block is not cleared. Its size, or 0 with plane[0] null and
// the other fields kept (null descriptor, sides below 1, pitches too short,
// no layout, no memory).
uint32_t AllocImagePlanes(ImageDescriptor* image, uint32_t align);

// Frees the block of plane[0] and clears the whole descriptor; null does
// nothing.
void FreeImagePlanes(ImageDescriptor* image);

// Copies the pixels of `src` into `dst`, row by row in each side's own
// pitches; with `whole` and equal pitches (two images made here) as one
// block. dst's descriptor is never changed. 0; 2 for a null descriptor or
// plane, a different format, width or height, or a pitch that does not hold
// a row of its plane; 3 for a format without a layout. Nothing is written on
// failure.
int32_t CopyImagePlanes(const ImageDescriptor* src, ImageDescriptor* dst, int32_t whole);

// Rows and bytes per row of each plane of an image of this format and size,
// as the copy reads and writes them; false for a format without a layout or
// sides below 1.
struct PlaneExtent {
  int32_t planes;
  int32_t rows[4];
  int32_t rowBytes[4];
};
bool PlaneExtentsOf(uint32_t format, int32_t width, int32_t height, PlaneExtent* out);

// Whether `image` can be read or written as its format says: sides of at
// least 1, the format's planes present, every pitch holding a row of its
// plane and every plane within 2^31 bytes. Nothing about formats beyond that.
bool ImagePlanesUsable(const ImageDescriptor& image);
