// The row kernels of the domain transform filter. Both box passes read rows
// and write columns, so that the vertical pass streams along rows too; the
// coordinates of a row are built from its guide row just before the row is
// averaged, so that no coordinate plane is ever stored.
#pragma once

#include <cstddef>
#include <cstdint>

// Averages of up to this many samples multiply by a Q15 reciprocal; wider
// windows divide.
constexpr int32_t kReciprocalQ15Entries = 101;

// Entry n (1 to 100) is 32768 / n rounded down, entry 0 is 32768.
extern const int32_t ReciprocalQ15Table[kReciprocalQ15Entries];

// Rows a band averages before it writes them out as columns, one run of this
// many bytes per column.
constexpr int32_t kDomainTransformBlockRows = 16;

// Windows up to this many samples divide through ExactDivisors.
constexpr int32_t kExactDivisorLimit = 65535;

// ExactDivisors[n] = ceil(2^40 / n): (x x ExactDivisors[n]) >> 40 is x / n
// rounded down for every x below 256 n and n up to kExactDivisorLimit. Fills
// entries [kReciprocalQ15Entries, count) of `table`.
void FillExactDivisors(uint64_t* table, int32_t count);

// The mean of n samples (at least 1) summing to `sum`: through the Q15 table
// up to 100 samples (rounded down), else (sum + n / 2) / n, by `divisors`
// (ExactDivisors of `divisorCount` entries) where it reaches.
inline uint32_t DomainTransformMean(uint32_t sum, int32_t n, const uint64_t* divisors, int32_t divisorCount) {
  if (n < kReciprocalQ15Entries) return (sum * static_cast<uint32_t>(ReciprocalQ15Table[n])) >> 15;
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t rounded = sum + count / 2;
  if (n < divisorCount) return static_cast<uint32_t>((static_cast<uint64_t>(rounded) * divisors[n]) >> 40);
  return rounded / count;
}

// What one band of either pass works on: rows [rowStart, rowEnd) of `src`,
// `width` samples each, written to the same columns of `dst`. `guide` has
// src's layout and gives the coordinates.
struct DomainTransformBand {
  int32_t index;  // band number, for debugging only
  const uint8_t* src;
  int32_t srcStep;  // bytes
  const uint8_t* guide;
  int32_t guideStep;  // bytes
  int32_t width;      // samples of a source row
  uint8_t* dst;
  int32_t dstStep;  // bytes
  uint32_t ratio;   // the weight of a grey-level step in the coordinates
  int64_t radius;   // the window's half-width in coordinates; below 1 copies
  const uint64_t* divisors;
  int32_t divisorCount;
  uint32_t* coords;  // scratch: `width` coordinates
  uint8_t* block;    // scratch: kDomainTransformBlockRows rows of `width` bytes
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
};

// Bytes of scratch one band needs for rows of `width` samples.
size_t DomainTransformScratchBytes(int32_t width);

// The coordinates of one guide row: 1 for the first sample, then the running
// sum of the steps 1 + ratio x |g[x] - g[x - 1]|.
void DomainTransformCoordinates(const uint8_t* guide, int32_t width, uint32_t ratio, uint32_t* coords);

// Source row averaged over every sample whose coordinate lies in
// [c - radius, c + radius) around each sample's own coordinate c (coordinates
// rise strictly); a radius below 1 copies.
void DomainTransformBoxRow(const uint8_t* src, const uint32_t* coords, int32_t width, int64_t radius,
                           const uint64_t* divisors, int32_t divisorCount, uint8_t* out);

// Transposes rows [rowStart, rowEnd) of `src` into columns of `dst`.
void DomainTransformTransposeRows(const DomainTransformBand& band);

// One box pass over the band's rows, each written to column y of `dst`.
void DomainTransformBoxRows(const DomainTransformBand& band);

// The pool tasks of the two band kernels.
void DomainTransformTransposeTask(void* band);
void DomainTransformBoxTask(void* band);
