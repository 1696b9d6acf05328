// Row kernels of the plane resizer: the vertical blend of two horizontally
// interpolated rows (values x 128) and the rows of the exact 2x upscale. Each
// NEON kernel takes any count, its scalar twin finishing the remainder, and
// gives the bytes of the scalar twin.
#pragma once

#include <cstddef>
#include <cstdint>

// dst[i] = ((128 - wy) x a[i] + wy x b[i] + 8192) >> 14, wy in 0..128 and
// a, b in 0..128 x 255.
void BlendResizeRows_C(const int32_t* a, const int32_t* b, int32_t wy, size_t count, uint8_t* dst);
void BlendResizeRows_NEON(const int32_t* a, const int32_t* b, int32_t wy, size_t count, uint8_t* dst);

// dst[i] = (a[i] + 64) >> 7, a in 0..128 x 255.
void NarrowResizeRow_C(const int32_t* a, size_t count, uint8_t* dst);
void NarrowResizeRow_NEON(const int32_t* a, size_t count, uint8_t* dst);

// R(s): out[2x] = s[x], out[2x + 1] = (s[x] + s[x1] ) >> 1 with
// x1 = min(x + 1, width - 1); 2 x width bytes.
void UpscaleRow2x_C(const uint8_t* s, int32_t width, uint8_t* out);
void UpscaleRow2x_NEON(const uint8_t* s, int32_t width, uint8_t* out);

// out[j] = (r[j] + R(s)[j]) >> 1 for the 2 x width bytes of the row.
void MeanWithUpscaledRow_C(const uint8_t* r, const uint8_t* s, int32_t width, uint8_t* out);
void MeanWithUpscaledRow_NEON(const uint8_t* r, const uint8_t* s, int32_t width, uint8_t* out);
