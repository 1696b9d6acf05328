// Row kernels of the bilinear resizers: a horizontal pass turns source bytes
// into 16-bit values (pixel x 256, 0..65280), a vertical blend turns two such
// rows into destination bytes. Weights are out of 256. A NEON kernel handles a
// multiple of its step; its _Any_NEON wrapper runs it on the bulk and the
// scalar twin on the rest.
#pragma once

#include <cstdint>

// out[i] = srcRow[x0[i]] * (256 - w[i]) + srcRow[x1[i]] * w[i], w[i] <= 256.
void InterpolateRowU8_C(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* w);
void InterpolateRowU8_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* w);  // count % 8 == 0
void InterpolateRowU8_Any_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* w);

// The same values where every output takes two neighbours at even weight,
// x0[i] = 2i, x1[i] = 2i + 1, w[i] = 128 (an exact 2:1 downscale between pixel
// centres): out[i] = (srcRow[2i] + srcRow[2i + 1]) x 128.
void InterpolateRowHalf_C(const uint8_t* srcRow, uint16_t* out, int count);
void InterpolateRowHalf_NEON(const uint8_t* srcRow, uint16_t* out, int count);  // count % 8 == 0
void InterpolateRowHalf_Any_NEON(const uint8_t* srcRow, uint16_t* out, int count);

// Both passes at once where they are both the exact 2:1 case above (weight
// 128 down as well as across): BlendRowsU16 of the two InterpolateRowHalf
// rows at w = 128 is ((a + b) x 128 x 128 + (c + d) x 128 x 128) >> 16, the
// mean of the 2 x 2 block truncated: dst[i] = (row0[2i] + row0[2i + 1] +
// row1[2i] + row1[2i + 1]) >> 2.
void DownscaleRowsHalf_C(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count);
void DownscaleRowsHalf_NEON(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count);  // count % 16 == 0
void DownscaleRowsHalf_Any_NEON(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count);

// dst[i] = min(255, (row0[i] * (256 - w) + row1[i] * w) >> 16); w (0..256) is
// the weight of row1.
void BlendRowsU16_C(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, uint32_t w);
void BlendRowsU16_NEON(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count,
                       uint32_t w);  // count % 16 == 0
void BlendRowsU16_Any_NEON(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, uint32_t w);

// Three bytes per pixel. Column i takes its left pixel at byte offset
// columns[2i] and gives it the weight wl = columns[2i + 1] (0..256); for
// channel k: out[3i + k] = p0 * wl + p1 * (256 - wl), p0 = srcRow[columns[2i] + k]
// and p1 the byte three further.
void InterpolateRowRgb_C(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* columns);
// The NEON kernel reads eight bytes from each column's offset and writes four
// values at out + 3i; the _Any_ wrapper, given the row's length in bytes, keeps
// both inside their buffers.
void InterpolateRowRgb_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* columns);
void InterpolateRowRgb_Any_NEON(const uint8_t* srcRow, int rowBytes, uint16_t* out, int count, const uint16_t* columns);
