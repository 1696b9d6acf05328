// The CPU steps after a GPU pass: the accumulators turned into pixels, and the
// sharp source put back over the rendered picture by a mask. Both work on a
// band of rows, so that bands can run on different threads (chroma row y / 2
// belongs to the even luma row y).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Rows [rowBegin, rowEnd) of `dst` (NV12 or NV21 like `src`). The accumulators
// hold differences along each row: with the running sums SW of `weight` (one
// i32 per pixel) and SY, S1, S2 of `accum` (three i32 per pixel) from column 0
// to x, pixel x becomes clamp(SY / SW) and, at even rows and columns, its
// chroma pair clamp(S1 / SW), clamp(S2 / SW) (64-bit divisions truncating
// toward zero); where `gate` is 0 or SW is 0 the source pixel (and pair) goes
// through. kStyleOk; kStyleBadArgument for a null image or plane, or when the
// five images do not all have the source's width and height (nothing
// written).
int32_t ComposeAccumulatedRows(const ImageDescriptor* src, const ImageDescriptor* accum, const ImageDescriptor* weight,
                               const ImageDescriptor* gate, ImageDescriptor* dst, int32_t rowBegin, int32_t rowEnd);

// Rows [rowBegin, rowEnd) of `dst` blended with `sharp` by `mask` (gray): luma
// d = ((255 - m) * s + m * d + 128) >> 8, and at even rows each chroma pair the
// same with the mask byte of its first column. kStyleOk; kStyleBadArgument for
// a null image or plane, or images of different sizes (nothing written).
int32_t BlendByMaskRows(const ImageDescriptor* sharp, ImageDescriptor* dst, const ImageDescriptor* mask,
                        int32_t rowBegin, int32_t rowEnd);
