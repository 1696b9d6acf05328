/*
 * Erodes or dilates an 8-bit plane by splitting the 3 x 3 window into a vertical pass, kept in a
 * scratch row, and a horizontal pass into the destination. FilterPlane lays out one heap block
 * with all that the bands need, runs a FilterBandTask per band and frees the block, so the tasks
 * must be finished when RunBandTasks returns. Bands read source rows across their borders but
 * write only their own rows, which is why they need no locks and why dst must not be src.
 */
#include "style/plane_filters.h"

#include <algorithm>
#include <cstddef>

#include "platform/nu_mem.h"
#include "style/row_bands.h"
#include "style/style_result.h"
#include "taskpool/minmax_rows.h"

namespace {

struct FilterBand {
  const uint8_t* src;
  int32_t width, height, srcPitch;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t outWidth;  // columns written
  RowRange rows;
  uint8_t* scratch;  // one row of `width` bytes
};

const uint8_t* SrcRow(const FilterBand& b, int32_t y) { return b.src + static_cast<ptrdiff_t>(y) * b.srcPitch; }

// The vertical extreme of each column goes into the scratch row, then the
// horizontal extreme of three scratch columns into the destination; rows and
// columns outside the picture are left out of their windows.
template <Extremum E>
void FilterBandTask(void* arg) {
  const FilterBand& b = *static_cast<const FilterBand*>(arg);
  const int32_t w = b.width;
  uint8_t* s = b.scratch;
  for (int32_t y = b.rows.begin; y < b.rows.end; ++y) {
    // Clamping repeats the edge row, which cannot change an extreme, so the window is in effect
    // clipped. All w columns are taken, even if fewer are written, because the last written column
    // needs its right neighbour.
    Extreme3Vertical_Any_NEON<E>(SrcRow(b, std::max(y - 1, 0)), SrcRow(b, y), SrcRow(b, std::min(y + 1, b.height - 1)),
                                 s, w);
    uint8_t* d = b.dst + static_cast<ptrdiff_t>(y) * b.dstPitch;
    // A single column has no neighbour; s[1] would lie past the scratch row.
    if (w == 1) {
      d[0] = s[0];
      continue;
    }
    d[0] = Extreme<E>(s[0], s[1]);
    // Interior columns have both neighbours. With w = 8 and outWidth = 8, columns 1 to 6 are done
    // here and column 7 below; with outWidth = 5, columns 1 to 4 finish the row.
    const int32_t interiorEnd = std::min(b.outWidth, w - 1);
    if (interiorEnd > 1) Extreme3Horizontal_Any_NEON<E>(s + 1, d + 1, interiorEnd - 1);
    if (b.outWidth == w) d[w - 1] = Extreme<E>(s[w - 2], s[w - 1]);
  }
}

template <Extremum E>
int32_t FilterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                    uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (!src || !dst || width < 1 || height < 1 || bands < 1) return kStyleBadArgument;
  const int32_t outWidth = std::min(width, dstWidth);
  const int32_t rows = std::min(height, dstHeight);
  if (outWidth < 1 || rows < 1) return kStyleOk;
  const int32_t count = pool ? bands : 1;
  // One block: the band records, their task ids, one scratch row per band.
  const size_t head = (sizeof(FilterBand) + sizeof(int32_t)) * static_cast<size_t>(count);
  // Rounded up so that the scratch rows start at a multiple of the alignment: if that were 16, a
  // head of 100 bytes would become 112.
  const size_t headAligned = (head + NU_MEM_ALIGNMENT - 1) / NU_MEM_ALIGNMENT * NU_MEM_ALIGNMENT;
  uint8_t* block =
      static_cast<uint8_t*>(NuMemAlloc(nullptr, headAligned + static_cast<size_t>(count) * static_cast<size_t>(width)));
  if (!block) return kStyleNoMemory;
  FilterBand* records = static_cast<FilterBand*>(static_cast<void*>(block));
  int32_t* ids = static_cast<int32_t*>(static_cast<void*>(block + sizeof(FilterBand) * static_cast<size_t>(count)));
  for (int32_t k = 0; k < count; ++k) {
    // The height stays that of the source, so with a shorter destination the last written row
    // still sees the source row below it. With 3 rows and 4 bands the first three bands are empty
    // and the last takes all 3.
    records[k] = FilterBand{src,
                            width,
                            height,
                            srcPitch,
                            dst,
                            dstPitch,
                            outWidth,
                            BandRows(k, count, rows),
                            block + headAligned + static_cast<size_t>(k) * static_cast<size_t>(width)};
  }
  RunBandTasks(pool, FilterBandTask<E>, records, count, ids);
  NuMemFree(nullptr, block);
  return kStyleOk;
}

}  // namespace

int32_t MinFilterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t width, int32_t height,
                       int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  return FilterPlane<Extremum::kMin>(pool, bands, src, width, height, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}

int32_t MaxFilterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t width, int32_t height,
                       int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  return FilterPlane<Extremum::kMax>(pool, bands, src, width, height, srcPitch, dst, dstWidth, dstHeight, dstPitch);
}
