/*
 * Resizes packed YUYV images bilinearly in fixed point. ResizeYuyv allocates one block for two row
 * buffers and two lookup tables, fills the tables once, then walks the destination rows. For each
 * it has ResizeRowPair supply the horizontally sampled source rows, running HorizontalPass just
 * for rows not already held, and turns them into bytes with BlendPairs or NarrowPairs. Luma is
 * weighted in both directions, while chroma is a plain mean of the samples picked.
 */
#include <cstddef>
#include <cstdint>
#include <limits>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/resize_row_pair.h"
#include "refocus/resample/resize_sampling.h"

namespace {

constexpr int32_t kMaxSourceWidth = 32767;  // byte offsets up to 2 x width + 1
// Row indices are kept in 16 bits; the highest one is then 65534.
constexpr int32_t kMaxSourceHeight = 65535;

// Per destination pixel: byte offsets of its Y, U and V samples, each
// followed by the weight of the next pixel's Y.
struct YuyvColumn {
  uint16_t y, wy, u, wu, v, wv;
};

// The work block: two horizontally interpolated rows (per pixel pair: Y of
// the first pixel x 128, U sum, Y of the second x 128, V sum), the column
// table and the row table (source row, weight of the next row).
struct YuyvWork {
  int32_t* upper;
  int32_t* lower;
  YuyvColumn* columns;
  uint16_t* rows;
};

bool WorkBytes(int32_t dstWidth, int32_t dstHeight, size_t* bytes) {
  // Has to add up the same parts that LayOut hands out. A 4 x 2 destination needs 64 bytes of
  // rows, 48 of columns and 8 of row entries, 120 in all.
  const uint64_t total = 2 * uint64_t(dstWidth) * 2 * sizeof(int32_t) + uint64_t(dstWidth) * sizeof(YuyvColumn) +
                         uint64_t(dstHeight) * 2 * sizeof(uint16_t);
  if (total > std::numeric_limits<size_t>::max()) return false;
  *bytes = size_t(total);
  return true;
}

YuyvWork LayOut(void* block, int32_t dstWidth) {
  const size_t rowValues = size_t(dstWidth) * 2;
  YuyvWork w;
  w.upper = static_cast<int32_t*>(block);
  // The parts follow each other without padding, which works because the 32-bit rows come first
  // and the 16-bit tables after them.
  w.lower = w.upper + rowValues;
  w.columns = reinterpret_cast<YuyvColumn*>(w.lower + rowValues);
  w.rows = reinterpret_cast<uint16_t*>(w.columns + dstWidth);
  return w;
}

// Fills the column table; returns the first clamped column (the destination
// width when there is none).
int32_t BuildColumns(int32_t srcWidth, int32_t dstWidth, YuyvColumn* columns) {
  int32_t firstClamped = dstWidth;
  const float ratio = ResizeRatio(srcWidth, dstWidth);
  for (int32_t x = 0; x < dstWidth; ++x) {
    const ResizeSample s = ResizeSampleAt(x, ratio);
    // Sample positions grow with x, so from the first clamped column on the rest are clamped too.
    if (s.index >= srcWidth - 1 && firstClamped == dstWidth) firstClamped = x;
    const int32_t i = s.index < srcWidth - 1 ? s.index : srcWidth - 1;
    const uint16_t w = uint16_t(ResizeWeightHalfUp(s, srcWidth));
    // Two pixels share one U and one V. Pixels 2 and 3 have Y at bytes 4 and 6, and both take U
    // from byte 5 and V from byte 7.
    const bool even = i % 2 == 0;
    columns[x] = {
        uint16_t(2 * i), w, uint16_t(even ? 2 * i + 1 : 2 * i - 1), w, uint16_t(even ? 2 * i + 3 : 2 * i + 1), w};
  }
  return firstClamped;
}

void BuildRows(int32_t srcHeight, int32_t dstHeight, uint16_t* rows) {
  const float ratio = ResizeRatio(srcHeight, dstHeight);
  for (int32_t y = 0; y < dstHeight; ++y) {
    // Going from 2 rows to 4 gives (row 0, weight 0), (0, 32), (0, 96) and (1, 0). ResizeRowPair
    // then needs just two horizontal passes, one for each source row.
    const ResizeSample s = ResizeSampleAt(y, ratio);
    rows[2 * y] = uint16_t(s.index < srcHeight - 1 ? s.index : srcHeight - 1);
    rows[2 * y + 1] = uint16_t(ResizeWeightHalfUp(s, srcHeight));
  }
}

int32_t LumaOf(const uint8_t* row, const YuyvColumn& c, bool interpolate) {
  if (!interpolate) return 128 * row[c.y];
  // The next pixel's Y lies two bytes on. For the last source pixel that would be past the row,
  // hence the plain form for clamped columns.
  return (128 - c.wy) * row[c.y] + c.wy * row[c.y + 2];
}

// Pairs from `plainFrom` on take their Y samples alone.
void HorizontalPass(const uint8_t* row, const YuyvColumn* columns, int32_t dstWidth, int32_t plainFrom, int32_t* out) {
  for (int32_t x = 0; x < dstWidth; x += 2) {
    const YuyvColumn& a = columns[x];
    const YuyvColumn& b = columns[x + 1];
    const bool interpolate = x < plainFrom;
    int32_t* o = out + size_t(x) * 2;
    o[0] = LumaOf(row, a, interpolate);
    // Chroma is the sum of the samples chosen for the two destination pixels, without weights or
    // the factor 128 of luma.
    o[1] = row[a.u] + row[b.u];
    o[2] = LumaOf(row, b, interpolate);
    o[3] = row[a.v] + row[b.v];
  }
}

void BlendPairs(const int32_t* a, const int32_t* b, int32_t wy, int32_t dstWidth, uint8_t* dst) {
  for (size_t i = 0; i < size_t(dstWidth) * 2; i += 2) {
    dst[i] = uint8_t(((128 - wy) * a[i] + wy * b[i] + 8192) >> 14);
    // Four samples are summed here, two from each row, so the mean divides by 4 and wy plays no
    // part.
    dst[i + 1] = uint8_t((a[i + 1] + b[i + 1] + 2) >> 2);
  }
}

void NarrowPairs(const int32_t* a, int32_t dstWidth, uint8_t* dst) {
  for (size_t i = 0; i < size_t(dstWidth) * 2; i += 2) {
    dst[i] = uint8_t((a[i] + 64) >> 7);
    // One row holds two chroma samples, so the divisor is 2. The result equals that of BlendPairs
    // with the same row given twice.
    dst[i + 1] = uint8_t((a[i + 1] + 1) >> 1);
  }
}

}  // namespace

int ResizeYuyv(MemMgr mm, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
               int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  // Widths must be even because a U and V sample pair spans two pixels; the passes step by two
  // columns.
  if (!src || !dst || srcWidth < 2 || srcHeight < 1 || dstWidth < 2 || dstHeight < 1 || srcWidth % 2 != 0 ||
      dstWidth % 2 != 0 || srcWidth > kMaxSourceWidth || srcHeight > kMaxSourceHeight) {
    return kRefocusBadArgument;
  }
  size_t bytes = 0;
  if (!WorkBytes(dstWidth, dstHeight, &bytes)) return kRefocusNoMemory;
  void* block = NuMemAlloc(mm, bytes);
  if (!block) return kRefocusNoMemory;
  const YuyvWork w = LayOut(block, dstWidth);
  // Rounded down to a whole pair: if column 5 is the first clamped one, columns 4 and 5 both go
  // without luma interpolation.
  const int32_t plainFrom = BuildColumns(srcWidth, dstWidth, w.columns) & ~1;
  BuildRows(srcHeight, dstHeight, w.rows);

  ResizeRowPair pair(w.upper, w.lower, size_t(dstWidth) * 2 * sizeof(int32_t));
  for (int32_t y = 0; y < dstHeight; ++y) {
    const int32_t y0 = w.rows[2 * y];
    const int32_t wy = w.rows[2 * y + 1];
    // With weight 0 the lower row would add nothing to luma, so a single row is loaded and
    // narrowed.
    const bool twoRows = wy > 0 && y0 < srcHeight - 1;
    pair.Load(y0, twoRows, [&](int32_t r, int32_t* out) {
      HorizontalPass(src + ptrdiff_t(r) * srcPitch, w.columns, dstWidth, plainFrom, out);
    });
    uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
    if (twoRows) {
      // The rows must be fetched from `pair` after Load, which may have swapped the buffers;
      // w.upper need not be the upper row any more.
      BlendPairs(pair.upper(), pair.lower(), wy, dstWidth, out);
    } else {
      NarrowPairs(pair.upper(), dstWidth, out);
    }
  }
  NuMemFree(mm, block);
  return kRefocusOk;
}
