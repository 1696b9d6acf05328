/*
 * Resizes bare gray and three-channel planes in two passes: source rows are first interpolated
 * across into 16-bit values, then a pair of such rows is blended down into destination bytes. Both
 * resizers check their arguments, split the caller's work buffer into column tables and two row
 * buffers, and walk the destination from top to bottom. The column tables have to be complete
 * before the first row is loaded, since every row reuses them. The path argument only selects NEON
 * or scalar row kernels.
 */
#include "taskpool/resize_bilinear.h"

#include <cstddef>

#include "taskpool/bilinear_rows.h"
#include "taskpool/bilinear_sampling.h"
#include "taskpool/work_buffer.h"

namespace {

constexpr int32_t kMaxGrayWidth = 65536;  // x0 and x1 are 16-bit
// At this limit the largest entry is 3 x 21845 = 65535; one more column would give 65538, which
// wraps to 2 in the table.
constexpr int32_t kMaxRgbWidth = 21847;   // 3 x (width - 2), the last left offset, is 16-bit

using BlendFn = void (*)(const uint16_t*, const uint16_t*, uint8_t*, int, uint32_t);

// The checks both resizers share; 1 means "nothing to do".
int32_t CheckArguments(const uint8_t* work, uint32_t workBytes, uint32_t workPerColumn, const uint8_t* src,
                       int32_t srcWidth, int32_t srcHeight, const uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                       int32_t maxSrcWidth) {
  if (!work || !src || !dst) return -1;
  if (dstWidth < 0 || dstHeight < 0) return -2;
  // Relies on the sign check above: as unsigned, a width of -1 would become 4294967295. The
  // product is 64-bit because 10 x 500000000 no longer fits in 32 bits.
  if (workBytes < static_cast<uint64_t>(workPerColumn) * static_cast<uint32_t>(dstWidth)) return -2;
  if (!WorkBufferAligned(work)) return -2;
  // Two pixels each way are the minimum because LimitPosition falls back to size - 2 and the
  // resizers read the pixel after it.
  if (srcWidth < 2 || srcHeight < 2 || srcWidth > maxSrcWidth) return -2;
  // Tested last, so an empty destination still reports a bad buffer or source. A result of 0 also
  // guarantees nonzero divisors for the scale computations.
  return dstWidth == 0 || dstHeight == 0 ? 1 : 0;
}

// 16.16 position limited so that the pixel after it still lies in the source:
// at or past the last pixel it falls back to the second-to-last one.
uint64_t LimitPosition(uint64_t position, int32_t size) {
  // With size 4 the limit is 3.0: position 3.2 becomes exactly 2.0, fraction dropped, so pixel 2
  // gets the full weight and pixel 3 none.
  const uint64_t last = static_cast<uint64_t>(size - 1) << 16;
  return position >= last ? static_cast<uint64_t>(size - 2) << 16 : position;
}

// Weight (0..256) of the pixel at the integer part of `position`.
uint16_t LeadingWeight(uint64_t position) {
  // Position 2.25 is 0x24000; 0x30000 - 0x24000 = 0xC000, shifted down gives 192, leaving 64 for
  // the next pixel. A whole position gives 256, which does not fit in a byte.
  return static_cast<uint16_t>(((((position >> 16) + 1) << 16) - position) >> 8);
}

}  // namespace

int32_t ResizeBilinearGrayOn(KernelPath path, uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                             int32_t dstPitch) {
  // Ten bytes per destination column: the two row buffers and the three column tables below each
  // hold one 16-bit entry per column.
  const int32_t check =
      CheckArguments(work, workBytes, 10, src, srcWidth, srcHeight, dst, dstWidth, dstHeight, kMaxGrayWidth);
  if (check != 0) return check < 0 ? check : 0;
  const bool neon = path == KernelPath::kNeon;
  const auto interpolate = neon ? InterpolateRowU8_Any_NEON : InterpolateRowU8_C;
  const BlendFn blend = neon ? BlendRowsU16_Any_NEON : BlendRowsU16_C;

  uint16_t* rowA = WorkArray<uint16_t>(work, 0);
  uint16_t* rowB = rowA + dstWidth;
  uint16_t* weight = rowB + dstWidth;
  uint16_t* x0 = weight + dstWidth;
  uint16_t* x1 = x0 + dstWidth;
  // Must run before IsHalfScale, which decides from the finished tables whether the 2:1 kernels
  // apply.
  BuildCenteredColumns(srcWidth, dstWidth, x0, x1, weight);

  const float scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  // An exact 2:1 downscale across has its own NEON kernel (same values).
  const bool half = neon && IsHalfScale(x0, x1, weight, dstWidth);
  RowPairCache rows(rowA, rowB);
  const auto interpolateRow = [&](int32_t y, uint16_t* out) {
    // Widened before multiplying so that the offset of a far row in a large plane does not
    // overflow 32 bits.
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcPitch;
    if (half) {
      InterpolateRowHalf_Any_NEON(row, out, dstWidth);
    } else {
      interpolate(row, out, dstWidth, x0, x1, weight);
    }
  };
  for (int32_t y = 0; y < dstHeight; ++y) {
    const CenteredSample s = CenteredSampleAt(y, scaleY, srcHeight);
    PrefetchNextRows(y, scaleY, srcHeight, dstHeight, src, srcPitch, srcWidth);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // Weight 128 of 256 means both source rows count equally. At 2:1 down, row 3 is centred at 3.5
    // x 2 - 0.5 = 6.5, so rows 6 and 7 are averaged straight from the source, bypassing the row
    // buffers. Other vertical positions still take the two-pass route.
    if (half && s.weight == 128) {
      DownscaleRowsHalf_Any_NEON(src + static_cast<ptrdiff_t>(s.i0) * srcPitch,
                                 src + static_cast<ptrdiff_t>(s.i1) * srcPitch, out, dstWidth);
      continue;
    }
    // Which buffer holds which row is left to the cache, so the blend asks for upper() and lower()
    // instead of naming rowA and rowB.
    rows.Load(s.i0, s.i1, interpolateRow);
    blend(rows.upper(), rows.lower(), out, dstWidth, s.weight);
  }
  return 0;
}

int32_t ResizeBilinearRgbOn(KernelPath path, uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth,
                            int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                            int32_t dstPitch) {
  // Sixteen bytes per destination column: two 16-bit table entries plus three 16-bit channel
  // values in each of the two rows.
  const int32_t check =
      CheckArguments(work, workBytes, 16, src, srcWidth, srcHeight, dst, dstWidth, dstHeight, kMaxRgbWidth);
  if (check != 0) return check < 0 ? check : 0;
  const bool neon = path == KernelPath::kNeon;
  const BlendFn blend = neon ? BlendRowsU16_Any_NEON : BlendRowsU16_C;

  // Column table {3 x x0, weight of x0}, then the two rows.
  uint16_t* columns = WorkArray<uint16_t>(work, 0);
  uint16_t* rowA = columns + 2 * dstWidth;
  uint16_t* rowB = rowA + 3 * dstWidth;
  const uint64_t stepX = (static_cast<uint64_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth);
  // The height has no upper limit here, so the shift needs 64 bits: 65536 rows already give 2^32.
  const uint64_t stepY = (static_cast<uint64_t>(srcHeight) << 16) / static_cast<uint32_t>(dstHeight);
  uint64_t position = 0;
  for (int32_t x = 0; x < dstWidth; ++x) {
    // The limited value goes back into the running position, and the next step is added to it.
    // Going from 4 to 8 columns, the positions are 0, 0.5, 1, 1.5, 2, 2.5, 2, 2.5.
    position = LimitPosition(position, srcWidth);
    columns[2 * x] = static_cast<uint16_t>(3 * (position >> 16));
    columns[2 * x + 1] = LeadingWeight(position);
    position += stepX;
  }

  RowPairCache rows(rowA, rowB);
  const auto interpolateRow = [&](int32_t y, uint16_t* out) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcPitch;
    if (neon) {
      InterpolateRowRgb_Any_NEON(row, 3 * srcWidth, out, dstWidth, columns);
    } else {
      InterpolateRowRgb_C(row, out, dstWidth, columns);
    }
  };
  position = 0;
  for (int32_t y = 0; y < dstHeight; ++y) {
    position = LimitPosition(position, srcHeight);
    const int32_t y0 = static_cast<int32_t>(position >> 16);
    // y0 + 1 is a valid row because the limit keeps y0 at or below srcHeight - 2.
    rows.Load(y0, y0 + 1, interpolateRow);
    // The upper row has the leading weight; BlendRowsU16 takes the lower one's.
    blend(rows.upper(), rows.lower(), dst + static_cast<ptrdiff_t>(y) * dstPitch, 3 * dstWidth,
          256u - LeadingWeight(position));
    position += stepY;
  }
  return 0;
}

int32_t ResizeBilinearGray(uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                           int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  return ResizeBilinearGrayOn(KernelPath::kNeon, work, workBytes, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                              dstHeight, dstPitch);
}

int32_t ResizeBilinearRgb(uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  return ResizeBilinearRgbOn(KernelPath::kNeon, work, workBytes, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                             dstHeight, dstPitch);
}

void InterpolateRowU8(const uint8_t* srcRow, uint16_t* out, int32_t count, const uint16_t* x0, const uint16_t* x1,
                      const uint16_t* w) {
  InterpolateRowU8_Any_NEON(srcRow, out, count, x0, x1, w);
}

void BlendRowsU16(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int32_t count, uint32_t w) {
  BlendRowsU16_Any_NEON(row0, row1, dst, count, w);
}
