// The engine of the box means: window sums of a source over kw x kh with
// mirrored (or replicated, wrapped) borders, row stripes on the thread pool,
// and the means handed row by row to an epilogue, so that the steps that
// follow a mean run while its row is still in the cache.
//
// A source gives the values of its rows as column-sum updates:
//   add(c, y, cols): c[x] += value(y, x)
//   advance(c, previous, entering, leaving, cols):
//     c[x] = (previous[x] - value(leaving, x)) + value(entering, x)
// An epilogue gives the row the means of row y are written to (its own plane,
// or the scratch row offered when its kScratch is true) and then finishes that
// row:
//   float* row(int32_t y, float* scratch); void finish(int32_t y, float* means)
// finish runs once per row, on the stripe's thread, after the row's means.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qvx/auto_buffer.h"
#include "qvx/border.h"
#include "qvx/mat.h"
#include "qvx/row_stripes.h"

namespace qvx {

// The rows of one plane of element type T.
template <typename T>
struct PlaneSource {
  const Mat& plane;
  template <typename C>
  void add(C* __restrict c, int32_t y, int32_t cols) const {
    const T* __restrict s = plane.ptr<T>(y);
    for (int32_t x = 0; x < cols; ++x) c[x] = static_cast<C>(c[x] + s[x]);
  }
  template <typename C>
  void advance(C* __restrict c, const C* __restrict previous, int32_t entering, int32_t leaving, int32_t cols) const {
    const T* __restrict in = plane.ptr<T>(entering);
    const T* __restrict out = plane.ptr<T>(leaving);
    for (int32_t x = 0; x < cols; ++x) c[x] = static_cast<C>((previous[x] - out[x]) + in[x]);
  }
};

// The element products of two 8-bit planes (exact, at most 255 * 255), as
// if they were one 16-bit plane.
struct ProductSource {
  const Mat& a;
  const Mat& b;
  template <typename C>
  void add(C* __restrict c, int32_t y, int32_t cols) const {
    const uint8_t* __restrict p = a.ptr(y);
    const uint8_t* __restrict q = b.ptr(y);
    for (int32_t x = 0; x < cols; ++x) c[x] = static_cast<C>(c[x] + static_cast<uint16_t>(p[x] * q[x]));
  }
  template <typename C>
  void advance(C* __restrict c, const C* __restrict previous, int32_t entering, int32_t leaving, int32_t cols) const {
    const uint8_t* __restrict pi = a.ptr(entering);
    const uint8_t* __restrict qi = b.ptr(entering);
    const uint8_t* __restrict po = a.ptr(leaving);
    const uint8_t* __restrict qo = b.ptr(leaving);
    for (int32_t x = 0; x < cols; ++x) {
      c[x] =
          static_cast<C>((previous[x] - static_cast<uint16_t>(po[x] * qo[x])) + static_cast<uint16_t>(pi[x] * qi[x]));
    }
  }
};

// The means stored as they are into a 32F plane.
struct StoreMeans {
  static constexpr bool kScratch = false;
  Mat& dst;
  float* row(int32_t y, float*) const { return dst.ptr<float>(y); }
  void finish(int32_t, float*) const {}
};

namespace box_detail {

// Rows whose window sums run side by side: the running sum along a row is one
// dependent chain per row, and independent chains keep the pipeline busy.
constexpr int kRowsAtOnce = 4;
constexpr size_t kSumStackBytes = 16448;

struct Geometry {
  int32_t rows;
  int32_t cols;
  int32_t hx;
  int32_t hy;
  const int32_t* rowIndex;     // source row of y at rowIndex[y + hy], y in [-hy, rows + hy)
  const int32_t* columnIndex;  // entry k stands in for column -k
  float scale;
};

inline int32_t marginIndex(int32_t p, int32_t n, int32_t borderType) {
  return borderType == BORDER_REPLICATE ? 0 : borderIndex(p, n, borderType);
}

template <typename C>
void fillColumnMargins(C* c, const Geometry& g) {
  for (int32_t k = 1; k <= g.hx; ++k) {
    const int32_t t = g.columnIndex[k];
    c[-k] = c[t];
    c[g.cols - 1 + k] = c[g.cols - 1 - t];
  }
}

// Window sums along N rows at once, each its own running sum: s = (s -
// leaving) + entering, the mean scale * float(s).
template <int N, typename C, typename S>
void sumAlongRows(C* const* c, float* const* out, const Geometry& g) {
  const int32_t hx = g.hx;
  const float scale = g.scale;
  S s[N];
  for (int i = 0; i < N; ++i) {
    S sum = 0;
    for (int32_t k = -hx; k <= hx; ++k) sum = sum + static_cast<S>(c[i][k]);
    s[i] = sum;
    out[i][0] = scale * static_cast<float>(sum);
  }
  for (int32_t x = 1; x < g.cols; ++x) {
    for (int i = 0; i < N; ++i) {
      s[i] = (s[i] - static_cast<S>(c[i][x - hx - 1])) + static_cast<S>(c[i][x + hx]);
      out[i][x] = scale * static_cast<float>(s[i]);
    }
  }
}

template <typename C, typename S>
void sumAlongRows(int n, C* const* c, float* const* out, const Geometry& g) {
  switch (n) {
    case 1:
      return sumAlongRows<1, C, S>(c, out, g);
    case 2:
      return sumAlongRows<2, C, S>(c, out, g);
    case 3:
      return sumAlongRows<3, C, S>(c, out, g);
    default:
      return sumAlongRows<4, C, S>(c, out, g);
  }
}

template <typename C, typename S, typename Source, typename Epilogue>
void boxStripe(const Source& source, const Epilogue& epilogue, const Geometry& g, int32_t y0, int32_t y1) {
  const int32_t cols = g.cols;
  const int32_t hy = g.hy;
  const size_t width = static_cast<size_t>(cols) + 2 * static_cast<size_t>(g.hx);
  AutoBuffer<C, kSumStackBytes / sizeof(C)> sums(width * kRowsAtOnce);
  AutoBuffer<float, 1> scratch(Epilogue::kScratch ? static_cast<size_t>(cols) * kRowsAtOnce : 0);
  C* buffers[kRowsAtOnce];
  float* scratchRows[kRowsAtOnce];
  for (int i = 0; i < kRowsAtOnce; ++i) {
    buffers[i] = sums.data() + i * width + g.hx;
    scratchRows[i] = scratch.data() + static_cast<size_t>(i) * cols;
  }
  const auto sourceRow = [&](int32_t y) { return g.rowIndex[y + hy]; };

  // The stripe's first row sums its whole window; every later row updates the
  // sums of the row before it.
  C* latest = buffers[kRowsAtOnce - 1];
  std::fill(latest, latest + cols, C(0));
  for (int32_t d = -hy; d <= hy; ++d) source.add(latest, sourceRow(y0 + d), cols);
  fillColumnMargins(latest, g);
  float* out[kRowsAtOnce] = {epilogue.row(y0, scratchRows[0])};
  sumAlongRows<1, C, S>(&latest, out, g);
  epilogue.finish(y0, out[0]);

  for (int32_t y = y0 + 1; y < y1; y += kRowsAtOnce) {
    const int n = static_cast<int>(std::min<int32_t>(kRowsAtOnce, y1 - y));
    for (int i = 0; i < n; ++i) {
      const C* previous = i == 0 ? buffers[kRowsAtOnce - 1] : buffers[i - 1];
      source.advance(buffers[i], previous, sourceRow(y + i + hy), sourceRow(y + i - hy - 1), cols);
      fillColumnMargins(buffers[i], g);
      out[i] = epilogue.row(y + i, scratchRows[i]);
    }
    sumAlongRows<C, S>(n, buffers, out, g);
    for (int i = 0; i < n; ++i) epilogue.finish(y + i, out[i]);
  }
}

}  // namespace box_detail

// Box means of `source` (rows x cols) over kw x kh (odd, positive), with
// column sums of type C and window sums of type S wide enough for the
// source's values, handed to `epilogue`.
template <typename C, typename S, typename Source, typename Epilogue>
void boxMeans(const Source& source, int32_t rows, int32_t cols, int32_t kw, int32_t kh, int32_t borderType,
              const Epilogue& epilogue) {
  if (rows < 1 || cols < 1) return;
  const int32_t hx = kw / 2;
  const int32_t hy = kh / 2;
  AutoBuffer<int32_t, 1032> rowTable(static_cast<size_t>(rows) + 2 * static_cast<size_t>(hy));
  int32_t* rowAt = rowTable.data() + hy;
  for (int32_t y = 0; y < rows; ++y) rowAt[y] = y;
  if (kh >= 2) {
    for (int32_t p = -hy; p <= -1; ++p) {
      const int32_t i = box_detail::marginIndex(p, rows, borderType);
      rowAt[p] = rowAt[i];
      rowAt[rows - 1 - p] = rowAt[rows - 1 - i];
    }
  }
  AutoBuffer<int32_t, 1032> columnIndex(static_cast<size_t>(hx) + 1);
  if (kw >= 2) {
    for (int32_t k = 1; k <= hx; ++k) columnIndex[k] = box_detail::marginIndex(-k, cols, borderType);
  }
  const box_detail::Geometry g{rows,
                               cols,
                               hx,
                               hy,
                               rowTable.data(),
                               columnIndex.data(),
                               1.0f / static_cast<float>(static_cast<int64_t>(kw) * kh)};
  forEachRowStripe(rows, cols,
                   [&](int32_t y0, int32_t y1) { box_detail::boxStripe<C, S>(source, epilogue, g, y0, y1); });
}

// The same with the accumulator types for sources of whole numbers up to
// maxValue: 16-bit column sums while they cannot wrap, 32-bit window sums
// while those cannot.
template <typename Source, typename Epilogue>
void boxMeansOfIntegers(const Source& source, int32_t maxValue, int32_t rows, int32_t cols, int32_t kw, int32_t kh,
                        int32_t borderType, const Epilogue& epilogue) {
  const int64_t windowMax = static_cast<int64_t>(kw) * kh * maxValue;
  const int64_t columnMax = static_cast<int64_t>(kh) * maxValue;
  if (columnMax <= UINT16_MAX && windowMax <= INT32_MAX) {
    return boxMeans<uint16_t, int32_t>(source, rows, cols, kw, kh, borderType, epilogue);
  }
  if (columnMax <= UINT32_MAX) {
    if (windowMax <= INT32_MAX) return boxMeans<uint32_t, int32_t>(source, rows, cols, kw, kh, borderType, epilogue);
    return boxMeans<uint32_t, int64_t>(source, rows, cols, kw, kh, borderType, epilogue);
  }
  boxMeans<uint64_t, int64_t>(source, rows, cols, kw, kh, borderType, epilogue);
}

}  // namespace qvx
