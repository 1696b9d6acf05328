/*
 * Lays out and fills the single block that holds sample positions, weights and scratch rows for
 * one plane resize. The layout function is the one source of the offsets: the builder sizes and
 * fills the block by it, and the bands call it again to find their tables. Both sides must
 * therefore pass the same channels and destination size.
 */
#include <cstdint>
#include <limits>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/resize_plane_band.h"
#include "refocus/resample/resize_sampling.h"

bool ResizeCoefficientsLayoutOf(int32_t channels, int32_t dstWidth, int32_t dstHeight, int32_t bands,
                                ResizeCoefficientsLayout* layout) {
  // With 3 channels, a 4 x 2 destination and 1 band, rowValues is 12, the tables start at 4, 20
  // and 28, and the total is 28 + 96 = 124 bytes. The band count affects only the total, not the
  // offsets.
  const uint64_t rowValues = uint64_t(dstWidth) * uint64_t(channels);
  const uint64_t columnsAt = sizeof(int32_t);
  const uint64_t rowsAt = columnsAt + uint64_t(dstWidth) * sizeof(uint32_t);
  const uint64_t scratchAt = rowsAt + uint64_t(dstHeight) * sizeof(uint32_t);
  const uint64_t bytes = scratchAt + uint64_t(bands) * 2 * rowValues * sizeof(int32_t);
  if (bytes > std::numeric_limits<size_t>::max()) return false;
  *layout = {size_t(columnsAt), size_t(rowsAt), size_t(scratchAt), size_t(rowValues), size_t(bytes)};
  return true;
}

int BuildResizeCoefficients(MemMgr mm, int32_t srcWidth, int32_t srcHeight, int32_t channels, int32_t dstWidth,
                            int32_t dstHeight, int32_t bands, void** block) {
  *block = nullptr;
  ResizeCoefficientsLayout layout;
  if (!ResizeCoefficientsLayoutOf(channels, dstWidth, dstHeight, bands, &layout)) return kRefocusNoMemory;
  void* bytes = NuMemAlloc(mm, layout.bytes);
  if (!bytes) return kRefocusNoMemory;

  int32_t* firstClamped = ResizeCoefficientsTable<int32_t>(bytes, 0);
  uint32_t* columns = ResizeCoefficientsTable<uint32_t>(bytes, layout.columnsAt);
  uint32_t* rows = ResizeCoefficientsTable<uint32_t>(bytes, layout.rowsAt);

  *firstClamped = dstWidth;
  const float ratioX = ResizeRatio(srcWidth, dstWidth);
  for (int32_t x = 0; x < dstWidth; ++x) {
    const ResizeSample s = ResizeSampleAt(x, ratioX);
    // dstWidth doubles as "none found yet", so only the first such column is stored.
    // HorizontalPass treats all later columns as clamped too, which relies on the index not
    // falling as x grows.
    if (s.index >= srcWidth - 1 && *firstClamped == dstWidth) *firstClamped = x;
    const uint32_t x0 = uint32_t(s.index < srcWidth - 1 ? s.index : srcWidth - 1);
    // Index 5 with weight 32 packs to 0x200005. The index must fit 16 bits or it would run into
    // the weight.
    columns[x] = x0 | (ResizeWeightHalfEven(s, srcWidth) << 16);
  }
  const float ratioY = ResizeRatio(srcHeight, dstHeight);
  for (int32_t y = 0; y < dstHeight; ++y) {
    const ResizeSample s = ResizeSampleAt(y, ratioY);
    // The index never passes the last row; the limit only guards the reads.
    const uint32_t y0 = uint32_t(s.index < srcHeight - 1 ? s.index : srcHeight - 1);
    rows[y] = y0 | (ResizeWeightHalfEven(s, srcHeight) << 16);
  }
  *block = bytes;
  return kRefocusOk;
}
