// A plane of `rowBytes` x `rows` bytes inside a margin (bytes after each row
// and one row below) that starts as a marker, so that a test can tell what a
// kernel wrote outside the plane, or left alone inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/random_bytes.h"

class MarkedPlane {
 public:
  static constexpr uint8_t kMarker = 0xA5;
  static constexpr int32_t kMargin = 7;

  MarkedPlane(int32_t rowBytes, int32_t rows)
      : rowBytes_(rowBytes), rows_(rows), bytes_(size_t(rowBytes + kMargin) * (rows + 1), kMarker) {}

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  int32_t pitch() const { return rowBytes_ + kMargin; }
  uint8_t& at(int32_t row, int32_t byte) { return bytes_[size_t(row) * pitch() + byte]; }
  const uint8_t& at(int32_t row, int32_t byte) const { return bytes_[size_t(row) * pitch() + byte]; }

  void FillRandom(uint32_t seed) {
    const std::vector<uint8_t> random = RandomBytes(size_t(rowBytes_) * rows_, seed);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t b = 0; b < rowBytes_; ++b) at(r, b) = random[size_t(r) * rowBytes_ + b];
    }
  }

  // The offset of the first margin byte that is no longer the marker, or -1.
  ptrdiff_t FirstChangedOutside() const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const bool inside = int32_t(i / pitch()) < rows_ && int32_t(i % pitch()) < rowBytes_;
      if (!inside && bytes_[i] != kMarker) return ptrdiff_t(i);
    }
    return -1;
  }

 private:
  int32_t rowBytes_;
  int32_t rows_;
  std::vector<uint8_t> bytes_;
};
