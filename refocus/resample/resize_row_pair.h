// The two horizontally interpolated source rows that a resizer's last
// destination row used. Destination rows that go on with the same rows, or
// start at the row the last one ended with, reuse them instead of
// interpolating again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/nu_mem.h"

class ResizeRowPair {
 public:
  // Two buffers of `rowBytes` each.
  ResizeRowPair(int32_t* a, int32_t* b, size_t rowBytes) : upper_(a), lower_(b), rowBytes_(rowBytes) {}

  // Afterwards upper() holds source row y0 and lower() row y0 + 1 (with
  // `twoRows`) or y0 again; pass(row, out) interpolates one source row.
  template <typename Pass>
  void Load(int32_t y0, bool twoRows, Pass&& pass) {
    const int32_t y1 = twoRows ? y0 + 1 : y0;
    if (y0 == heldUpper_ && y1 == heldLower_) return;
    if (y0 == heldLower_) {
      std::swap(upper_, lower_);
    } else {
      pass(y0, upper_);
    }
    if (twoRows) {
      pass(y1, lower_);
    } else {
      // The next destination row may start at y0 and find it below.
      NuMemCpy(lower_, upper_, rowBytes_);
    }
    heldUpper_ = y0;
    heldLower_ = y1;
  }
  const int32_t* upper() const { return upper_; }
  const int32_t* lower() const { return lower_; }

 private:
  int32_t* upper_;
  int32_t* lower_;
  size_t rowBytes_;
  int32_t heldUpper_ = -1;  // no rows yet
  int32_t heldLower_ = -1;
};
