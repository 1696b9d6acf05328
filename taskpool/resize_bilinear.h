// Fixed-point bilinear resizers of bare planes: single-threaded, every scratch
// byte from the caller's work buffer (at least 2-byte aligned), nothing
// allocated. The two sample differently and callers depend on each:
// - ResizeBilinearGray maps pixel centres, (x + 0.5) x src / dst - 0.5, in
//   single precision; a same-size resize is a copy.
// - ResizeBilinearRgb (three bytes per pixel) maps pixel corners, x x step
//   from 0 in 16.16 fixed point; the last source column and row are never
//   reached (a same-size resize repeats the second-to-last ones there).
//
// Results: 0; -1 when work, src or dst is null; -2 when the work buffer is too
// small (10 x dstWidth bytes for gray, 16 x dstWidth for three channels) or
// misaligned, when the source is below 2 x 2 or too wide for the 16-bit column
// tables (65536 pixels for gray, 21847 for three channels), or when a size is
// negative. Nothing is written on failure. A destination without rows or
// columns gives 0.
#pragma once

#include <cstdint>

#include "taskpool/kernel_path.h"

int32_t ResizeBilinearGray(uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                           int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
int32_t ResizeBilinearRgb(uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// The shared row functions (see bilinear_rows.h for the exact values).
void InterpolateRowU8(const uint8_t* srcRow, uint16_t* out, int32_t count, const uint16_t* x0, const uint16_t* x1,
                      const uint16_t* w);
void BlendRowsU16(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int32_t count, uint32_t w);

// The resizers on the chosen row kernels.
int32_t ResizeBilinearGrayOn(KernelPath path, uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                             int32_t dstPitch);
int32_t ResizeBilinearRgbOn(KernelPath path, uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth,
                            int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                            int32_t dstPitch);
