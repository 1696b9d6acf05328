/*
 * Averages rows of bytes over a window measured in guide-derived coordinates, and writes row y of
 * the source as column y of the destination. A band works through its rows in blocks of 16:
 * coordinates are built in `coords`, the averaged row lands in `block`, and the full block is
 * flushed as columns. Bands with separate row ranges write separate bytes of `dst`, so they can
 * run together as long as they don't share `coords` or `block`. The divisor table must be filled
 * before a band that reads it starts.
 */
#include "refine/smooth/domain_transform_passes.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t* RowOf(const uint8_t* plane, int32_t step, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * step; }

// Writes `rows` rows of `width` bytes, `width` apart in `block`, as the
// columns of `dst` starting at column `first`.
void WriteAsColumns(const uint8_t* block, int32_t rows, int32_t width, uint8_t* dst, int32_t dstStep, int32_t first) {
  if (rows == kDomainTransformBlockRows) {
    // A full block: the same loop with a constant count, unrolled.
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* out = dst + static_cast<ptrdiff_t>(x) * dstStep + first;
      for (int32_t k = 0; k < kDomainTransformBlockRows; ++k) out[k] = block[static_cast<ptrdiff_t>(k) * width + x];
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(x) * dstStep + first;
    // Reached for the short block at the end of a band: rows 32 to 39 of a 40-row band give runs
    // of 8 bytes.
    for (int32_t k = 0; k < rows; ++k) out[k] = block[static_cast<ptrdiff_t>(k) * width + x];
  }
}

}  // namespace

// clang-format off
const int32_t ReciprocalQ15Table[kReciprocalQ15Entries] = {
    32768, 32768, 16384, 10922, 8192, 6553, 5461, 4681, 4096, 3640,
    3276, 2978, 2730, 2520, 2340, 2184, 2048, 1927, 1820, 1724,
    1638, 1560, 1489, 1424, 1365, 1310, 1260, 1213, 1170, 1129,
    1092, 1057, 1024, 992, 963, 936, 910, 885, 862, 840,
    819, 799, 780, 762, 744, 728, 712, 697, 682, 668,
    655, 642, 630, 618, 606, 595, 585, 574, 564, 555,
    546, 537, 528, 520, 512, 504, 496, 489, 481, 474,
    468, 461, 455, 448, 442, 436, 431, 425, 420, 414,
    409, 404, 399, 394, 390, 385, 381, 376, 372, 368,
    364, 360, 356, 352, 348, 344, 341, 337, 334, 330,
    327};
// clang-format on

void FillExactDivisors(uint64_t* table, int32_t count) {
  constexpr uint64_t kOne = uint64_t{1} << 40;
  // Entries below the start index stay unwritten, because DomainTransformMean takes those counts
  // from the Q15 table.
  for (int32_t n = kReciprocalQ15Entries; n < count; ++n) {
    // Adding n - 1 rounds the quotient up. For n = 101 this gives 10886253741; rounded down to
    // 10886253740, the product for a sum of 101 would stay just under 2^40 and the mean would come
    // out as 0 instead of 1.
    table[n] = (kOne + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
  }
}

size_t DomainTransformScratchBytes(int32_t width) {
  const size_t w = static_cast<size_t>(std::max(width, 1));
  // A 4-byte coordinate and 16 block bytes per sample: a width of 640 needs 12800 bytes.
  return w * sizeof(uint32_t) + w * kDomainTransformBlockRows;
}

void DomainTransformCoordinates(const uint8_t* guide, int32_t width, uint32_t ratio, uint32_t* coords) {
  if (width < 1) return;
  coords[0] = 1;
  // The steps first, a loop without a carried value; then their running sum.
  for (int32_t x = 1; x < width; ++x) {
    const int32_t d = static_cast<int32_t>(guide[x]) - static_cast<int32_t>(guide[x - 1]);
    // The added 1 keeps coordinates strictly rising on flat stretches. Guide 10, 10, 14 with ratio
    // 3 gives steps 1 and 13, hence coordinates 1, 2, 15.
    coords[x] = 1u + ratio * static_cast<uint32_t>(d < 0 ? -d : d);
  }
  for (int32_t x = 1; x < width; ++x) coords[x] += coords[x - 1];
}

void DomainTransformBoxRow(const uint8_t* src, const uint32_t* coords, int32_t width, int64_t radius,
                           const uint64_t* divisors, int32_t divisorCount, uint8_t* out) {
  // A radius of 0 would make the window [c, c), which is empty. From 1 on, a sample lies inside
  // its own window, so the count passed to the mean is at least 1.
  if (radius < 1) {
    std::memcpy(out, src, static_cast<size_t>(width));
    return;
  }
  // Both window ends only move forward. Compared in 64 bits: c - radius may
  // lie below 0 and c + radius above 2^32.
  int32_t l = 0, r = 0;
  // With coordinates 1, 2, 15, radius 3 and samples 10, 20, 90, the first two windows hold 10 and
  // 20 (mean 15). At the third, the window is [12, 18): 10 and 20 are dropped, 90 is taken, and
  // the edge is not blurred.
  uint32_t sum = 0;
  for (int32_t x = 0; x < width; ++x) {
    const int64_t lo = static_cast<int64_t>(coords[x]) - radius;
    const int64_t hi = static_cast<int64_t>(coords[x]) + radius;
    // Along flat stretches each end moves by exactly one sample: that first
    // move is taken without a branch, the loops only run across edges.
    const bool dropFirst = l < width - 1 && static_cast<int64_t>(coords[l]) < lo;
    // What is subtracted was added earlier: l stops at x at the latest, and the previous step took
    // samples up to x - 1. The unsigned sum therefore can't go below zero.
    sum -= dropFirst ? src[l] : 0u;
    l += dropFirst;
    while (l < width - 1 && static_cast<int64_t>(coords[l]) < lo) sum -= src[l++];
    const bool takeFirst = r < width && static_cast<int64_t>(coords[r]) < hi;
    sum += takeFirst ? src[r] : 0u;
    r += takeFirst;
    while (r < width && static_cast<int64_t>(coords[r]) < hi) sum += src[r++];
    out[x] = static_cast<uint8_t>(DomainTransformMean(sum, r - l, divisors, divisorCount));
  }
}

void DomainTransformTransposeRows(const DomainTransformBand& band) {
  for (int32_t y0 = band.rowStart; y0 < band.rowEnd; y0 += kDomainTransformBlockRows) {
    const int32_t rows = std::min(kDomainTransformBlockRows, band.rowEnd - y0);
    for (int32_t k = 0; k < rows; ++k) {
      // Packing the rows `width` apart gives WriteAsColumns the same layout as the box pass,
      // whatever the source step is.
      std::memcpy(band.block + static_cast<ptrdiff_t>(k) * band.width, RowOf(band.src, band.srcStep, y0 + k),
                  static_cast<size_t>(band.width));
    }
    WriteAsColumns(band.block, rows, band.width, band.dst, band.dstStep, y0);
  }
}

void DomainTransformBoxRows(const DomainTransformBand& band) {
  for (int32_t y0 = band.rowStart; y0 < band.rowEnd; y0 += kDomainTransformBlockRows) {
    const int32_t rows = std::min(kDomainTransformBlockRows, band.rowEnd - y0);
    for (int32_t k = 0; k < rows; ++k) {
      const int32_t y = y0 + k;
      // `coords` is overwritten for each row, so it must be rebuilt before the averaging call that
      // reads it.
      DomainTransformCoordinates(RowOf(band.guide, band.guideStep, y), band.width, band.ratio, band.coords);
      DomainTransformBoxRow(RowOf(band.src, band.srcStep, y), band.coords, band.width, band.radius, band.divisors,
                            band.divisorCount, band.block + static_cast<ptrdiff_t>(k) * band.width);
    }
    WriteAsColumns(band.block, rows, band.width, band.dst, band.dstStep, y0);
  }
}

void DomainTransformTransposeTask(void* band) {
  DomainTransformTransposeRows(*static_cast<const DomainTransformBand*>(band));
}

void DomainTransformBoxTask(void* band) { DomainTransformBoxRows(*static_cast<const DomainTransformBand*>(band)); }
