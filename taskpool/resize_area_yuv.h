// Area-averaging downscale of an NV21 image (a luma plane and a half-size
// plane of interleaved V, U pairs): each destination pixel averages the source
// pixels of its box. The source luma plane is stepped by source pitch 0, the
// source chroma plane by source pitch 1, both destination planes by
// destination pitch 0.
//
// The box rule is this kernel's defined output, offsets and truncation
// included, and callers depend on it: with rx = sW / dW in double precision,
// column boundaries are xb[i] = trunc(i x rx) + 1 (i = 0..dW, the last one
// limited to sW), and rows alike; so source column 0 and row 0 never
// contribute. Boxes at most 8 or 16 columns wide (sW <= 8 dW, sW <= 16 dW)
// divide by multiplying with the single-precision reciprocal of the pixel
// count and truncating; wider boxes use the truncated integer quotient. The
// two can differ by one for some sums. Chroma pair j of an even destination
// row y averages the source pairs in byte columns [xb[2j] & ~1, xb[2j+2] & ~1)
// of chroma rows yb[y] / 2 .. yb[y+1] / 2 - 1 (or row yb[y] / 2 alone when that
// range is empty).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "taskpool/kernel_path.h"

// 0; -1 for a null descriptor or plane; -2 unless both formats are NV21 and
// the destination is strictly smaller in both directions with even sides, for
// a source side above 65536 (32-bit box sums), or when the boundary table
// cannot be allocated. A destination without rows or columns gives 0 with
// nothing written.
int32_t ResizeAreaYuv(const ImageDescriptor* src, ImageDescriptor* dst);

// The same on the chosen row kernels.
int32_t ResizeAreaYuvOn(KernelPath path, const ImageDescriptor* src, ImageDescriptor* dst);
