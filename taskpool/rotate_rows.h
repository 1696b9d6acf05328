// Row kernels of the plane rotation. A NEON kernel handles a multiple of its
// step; its _Any_NEON wrapper runs it on the bulk and the scalar twin on the
// rest. Strides may be negative (a turn is a transpose read or written upwards).
#pragma once

#include <cstddef>
#include <cstdint>

// dst[x] = src[width - 1 - x].
void MirrorRow_C(const uint8_t* src, uint8_t* dst, int width);
void MirrorRow_NEON(const uint8_t* src, uint8_t* dst, int width);  // width % 32 == 0
void MirrorRow_Any_NEON(const uint8_t* src, uint8_t* dst, int width);

// `rows` source rows become as many destination columns:
// dst[x * dstStride + r] = src[r * srcStride + x], 0 <= r < rows, 0 <= x < width.
void TransposeWxH_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int rows);

// The same for eight rows.
void TransposeWx8_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width);
void TransposeWx8_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int width);  // width % 16 == 0
void TransposeWx8_Any_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width);
