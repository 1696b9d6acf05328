// The row bands of ResizePlane and the one coefficient block they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nu_mem.h"

// One block per ResizePlane call, in order: the first clamped column (i32:
// the first destination column whose source index has reached the last
// source column, or the destination width); one u32 per destination column
// (low 16 bits the source column x0, high 16 bits the weight 0..128 of
// x0 + 1); one u32 per destination row (source row y0, weight of y0 + 1);
// then per band two rows of dstWidth x channels i32 (horizontally
// interpolated source rows, value x 128).
struct ResizeCoefficientsLayout {
  size_t columnsAt;
  size_t rowsAt;
  size_t scratchAt;
  size_t rowValues;  // i32 values of one scratch row
  size_t bytes;
};

// The table of `T` at byte `offset` of a coefficient block. The block comes
// from the memory manager, aligned to NU_MEM_ALIGNMENT, and every table starts
// at a multiple of four bytes, so the cast keeps the table's alignment.
template <typename T>
T* ResizeCoefficientsTable(void* block, size_t offset) {
  return static_cast<T*>(static_cast<void*>(static_cast<uint8_t*>(block) + offset));
}

// False when the block would not fit the address space.
bool ResizeCoefficientsLayoutOf(int32_t channels, int32_t dstWidth, int32_t dstHeight, int32_t bands,
                                ResizeCoefficientsLayout* layout);

// Allocates the block on `mm` and fills positions and weights: kRefocusOk, or
// kRefocusNoMemory with *block null. Sizes are at least 1; source sides below
// 65536. The caller frees the block on `mm`.
int BuildResizeCoefficients(MemMgr mm, int32_t srcWidth, int32_t srcHeight, int32_t channels, int32_t dstWidth,
                            int32_t dstHeight, int32_t bands, void** block);

// Destination rows [firstRow, endRow) of the resize. Equal sizes copy the
// rows; a one-channel exact 2x upscale over even row limits takes
// UpscalePlane2xBand; the rest is bilinear on band `bandIndex`'s scratch rows.
// kRefocusBadArgument without a coefficient block, kRefocusUnsupported for a
// channel count other than 1 to 3.
int ResizePlaneBand(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t channels,
                    uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t firstRow, int32_t endRow,
                    int32_t dstPitch, int32_t bandIndex, const void* coefficients);

// Destination rows [firstRow, endRow) (both even) of an exact 2x upscale of a
// `srcWidth` x `srcHeight` plane: even rows and columns replicate the source,
// the others take the mean (rounded down) of their two neighbours, the last
// column and row repeating the edge.
void UpscalePlane2xBand(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                        int32_t dstPitch, int32_t firstRow, int32_t endRow);

// The argument of one band task.
struct ResizeBandJob {
  const uint8_t* src;
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcPitch;
  int32_t channels;
  uint8_t* dst;  // the plane's first row
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t firstRow;
  int32_t endRow;
  int32_t dstPitch;
  const void* coefficients;
  int32_t bandIndex;  // 0..3: which scratch rows the band owns
};

// Runs ResizePlaneBand on `job` (a ResizeBandJob); a TaskFn.
void ResizePlaneBandTask(void* job);
