// Separable integer Gaussian blur of YUV images: a nine-tap kernel on luma,
// a five-tap kernel on chroma, in row bands on a task pool. Each band keeps a
// ring of 16-bit row sums so that every source row is filtered horizontally
// once per band.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/image/band_workspace.h"

// One band of a blur plane step; widths of the pair kernel count U, V pairs.
struct BlurBand {
  int32_t index;  // band number, not read by the task
  const uint8_t* src;
  int32_t width;
  int32_t height;
  int32_t srcPitch;
  uint8_t* dst;
  int32_t dstPitch;
  uint16_t* ring;  // this band's share of the workspace scratch
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
  const uint8_t* taps;
};

// Bytes of ring each band of the three kernels needs.
constexpr int32_t kBlur9RingBytesPerSample = 18;    // nine rows of width sums
constexpr int32_t kBlur5PairRingBytesPerPair = 20;  // five rows of 2 x pairs sums
constexpr int32_t kBlur5RingBytesPerSample = 10;    // five rows of width sums

// Blurs plane 0 with the nine-tap kernel t4 t3 t2 t1 t0 t1 t2 t3 t4 (sum 256)
// and the chroma planes with c2 c1 c0 c1 c2 (sum 16), edges repeated, into
// dst's planes (dst has src's size; its format is not read). Each plane step
// runs in `bands` bands on ws->pool, or as one band on the calling thread
// without a pool. ws->scratch must hold `bands` rings of the widest step
// (18 x width bytes each for luma). kRefocusBadArgument for a format other
// than NV12, NV21 or I420 (nothing written), a null pointer, a missing plane,
// an empty image, no scratch or bands below 1; kRefocusNoMemory when the band
// records cannot be had (plane steps already done stay done).
int SeparableBlurImage(BandWorkspace* ws, int32_t bands, const ImageDescriptor* src, ImageDescriptor* dst,
                       const uint8_t lumaTaps[5], const uint8_t chromaTaps[3]);

// Output rows [rowStart, rowEnd) of a width x height plane; source rows and
// columns outside the plane repeat the edge ones.
void Blur9Band(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* lumaTaps);
// The same on a plane of `width` U, V pairs, each channel on its own.
void Blur5PairBand(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                   uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* chromaTaps);
void Blur5Band(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* chromaTaps);

void Blur9BandTask(void* band);
void Blur5PairBandTask(void* band);
void Blur5BandTask(void* band);

// Unscaled horizontal sums of one row (at most 255 x 256, so they fit 16 bits).
void Blur9RowPass(uint16_t* out, const uint8_t* row, int32_t width, const uint8_t* lumaTaps);
void Blur5PairRowPass(uint16_t* out, const uint8_t* row, int32_t pairs, const uint8_t* chromaTaps);
void Blur5RowPass(uint16_t* out, const uint8_t* row, int32_t width, const uint8_t* chromaTaps);

// Vertical pass over the row sums of rows y - 4 .. y + 4, rounded by >> 16.
void Blur9ColumnPass(const uint16_t* const rows[9], uint8_t* out, int32_t width, const uint8_t* lumaTaps);
