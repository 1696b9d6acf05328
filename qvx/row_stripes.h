// How the image library spreads the rows of a plane, and small sets of planes,
// over its thread pool. Stripes hold about 65536 pixels each, so that images
// below about 98304 pixels stay on the calling thread.
#pragma once

#include <cstdint>

#include "qvx/parallel.h"

namespace qvx {

// Stripes for a rows x cols loop: 1 with fewer than two threads, otherwise
// rows * cols / 65536 rounded half up, at most rows and the thread count, at
// least 1 (an empty plane gets one stripe per row, up to the thread count).
int32_t rowStripeCount(int32_t rows, int32_t cols);

// Rows [begin, end) of stripe i of count: the stripes cover all rows without
// overlap and differ in height by at most one row.
inline void stripeRows(int32_t rows, int32_t i, int32_t count, int32_t* begin, int32_t* end) {
  *begin = static_cast<int32_t>((static_cast<int64_t>(rows) * i + count / 2) / count);
  *end = static_cast<int32_t>((static_cast<int64_t>(rows) * (i + 1) + count / 2) / count);
}

// Calls fn(begin, end) for each of `count` ranges of stripeRows, on the pool
// when there are at least two.
template <typename Fn>
void forEachRowRange(int32_t rows, int32_t count, Fn&& fn) {
  if (count < 2) {
    fn(int32_t{0}, rows);
    return;
  }
  parallel_for_(0, count, [&](int32_t i) {
    int32_t begin, end;
    stripeRows(rows, i, count, &begin, &end);
    fn(begin, end);
  });
}

// Calls fn(begin, end) for each stripe of a rows x cols loop.
template <typename Fn>
void forEachRowStripe(int32_t rows, int32_t cols, Fn&& fn) {
  forEachRowRange(rows, rowStripeCount(rows, cols), fn);
}

// Bands for a rows x cols resize: rows * cols / 65536 rounded half up, at
// most rows and at least 1; 1 with fewer than two threads, or when
// rowStripeCount gives 1, so that small images stay on the calling thread.
// Unlike stripes, bands are not limited to the thread count: the pool hands
// them out as threads free up, so that a thread that starts late or runs slow
// leaves its share to the others.
int32_t rowBandCount(int32_t rows, int32_t cols);

// Calls fn(begin, end) for each band of a rows x cols loop.
template <typename Fn>
void forEachRowBand(int32_t rows, int32_t cols, Fn&& fn) {
  forEachRowRange(rows, rowBandCount(rows, cols), fn);
}

// Calls fn(i) for i in [0, count): one pool item each when there are at least
// two and the pool has two threads, otherwise one after the other.
template <typename Fn>
void forEachItem(int32_t count, Fn&& fn) {
  if (count >= 2 && getNumThreads() >= 2) {
    parallel_for_(0, count, fn);
    return;
  }
  for (int32_t i = 0; i < count; ++i) fn(i);
}

}  // namespace qvx
