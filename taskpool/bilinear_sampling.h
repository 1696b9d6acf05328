// What the bilinear resizers share: centre-aligned sample positions and the
// cache of the two horizontally interpolated source rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Destination index i at `scale` = source size / destination size, in single
// precision: c = (i + 0.5) x scale, p = c - 0.5. i0 = trunc(p) (0 when p < 0),
// i1 = trunc(c + 0.5) limited to size - 1, weight of i1 = trunc(256 x |p - i0|)
// (0..255).
struct CenteredSample {
  int32_t i0;
  int32_t i1;
  uint16_t weight;
};
CenteredSample CenteredSampleAt(int32_t i, float scale, int32_t size);

// x0, x1 and the weights of every destination column, `dstWidth` entries each.
void BuildCenteredColumns(int32_t srcWidth, int32_t dstWidth, uint16_t* x0, uint16_t* x1, uint16_t* weight);

// Whether the columns are those of an exact 2:1 downscale: x0[i] = 2i,
// x1[i] = 2i + 1 and weight 128 everywhere.
bool IsHalfScale(const uint16_t* x0, const uint16_t* x1, const uint16_t* weight, int32_t count);

// Asks for the source rows of destination row y + 1 ahead of time when the
// scale skips rows (the hardware prefetchers follow rows read one after the
// other, not jumps between them).
void PrefetchNextRows(int32_t y, float scale, int32_t size, int32_t dstSize, const uint8_t* plane, ptrdiff_t pitch,
                      int32_t rowBytes);

// Holds the horizontal passes of the two source rows that the last
// destination row blended. Consecutive destination rows reuse them: the same
// pair is kept, and a pair that starts where the last one ended interpolates
// only its new row, into the buffer of the row that is given up.
class RowPairCache {
 public:
  RowPairCache(uint16_t* a, uint16_t* b) : upper_(a), lower_(b) {}

  // Afterwards upper() holds source row y0 and lower() row y1;
  // interpolate(row, out) runs the horizontal pass of one source row.
  template <typename Interpolate>
  void Load(int32_t y0, int32_t y1, Interpolate&& interpolate) {
    if (y0 == y0_ && y1 == y1_) return;
    if (y0 == y1_) {
      std::swap(upper_, lower_);
      interpolate(y1, lower_);
    } else {
      interpolate(y0, upper_);
      interpolate(y1, lower_);
    }
    y0_ = y0;
    y1_ = y1;
  }
  const uint16_t* upper() const { return upper_; }
  const uint16_t* lower() const { return lower_; }

 private:
  uint16_t* upper_;
  uint16_t* lower_;
  int32_t y0_ = -1;  // no pair yet
  int32_t y1_ = -1;
};
