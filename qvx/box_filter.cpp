#include "qvx/box_filter.h"

#include <algorithm>
#include <cstring>

#include "qvx/auto_buffer.h"
#include "qvx/border.h"
#include "qvx/error.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

// Rows whose window sums run side by side: the running sum along a row is one
// dependent chain per row, and independent chains keep the pipeline busy.
constexpr int kRowsAtOnce = 4;
constexpr size_t kSumStackBytes = 16448;

struct BoxPlan {
  int32_t rows;
  int32_t cols;
  int32_t hx;
  int32_t hy;
  const uint8_t* const* rowTable;  // source row of y at rowTable[y + hy], y in [-hy, rows + hy)
  const int32_t* columnIndex;      // entry k stands in for column -k
  float scale;
  Mat* dst;
};

int32_t marginIndex(int32_t p, int32_t n, int32_t borderType) {
  return borderType == BORDER_REPLICATE ? 0 : borderIndex(p, n, borderType);
}

template <typename T, typename C>
void sumColumns(C* __restrict c, const uint8_t* const* rows, int32_t count, int32_t cols) {
  std::fill(c, c + cols, C(0));
  for (int32_t d = 0; d < count; ++d) {
    const T* __restrict s = reinterpret_cast<const T*>(rows[d]);
    for (int32_t x = 0; x < cols; ++x) c[x] = static_cast<C>(c[x] + s[x]);
  }
}

// The column sums of the next row: (previous - leaving) + entering.
template <typename T, typename C>
void advanceColumns(C* __restrict c, const C* __restrict previous, const T* __restrict entering,
                    const T* __restrict leaving, int32_t cols) {
  for (int32_t x = 0; x < cols; ++x) c[x] = static_cast<C>((previous[x] - leaving[x]) + entering[x]);
}

template <typename C>
void fillColumnMargins(C* c, const BoxPlan& plan) {
  for (int32_t k = 1; k <= plan.hx; ++k) {
    const int32_t t = plan.columnIndex[k];
    c[-k] = c[t];
    c[plan.cols - 1 + k] = c[plan.cols - 1 - t];
  }
}

// Window sums along N rows at once, each its own running sum.
template <int N, typename C, typename S>
void sumAlongRows(C* const* c, float* const* out, const BoxPlan& plan) {
  const int32_t hx = plan.hx;
  const float scale = plan.scale;
  S s[N];
  for (int g = 0; g < N; ++g) {
    S sum = 0;
    for (int32_t i = -hx; i <= hx; ++i) sum = sum + static_cast<S>(c[g][i]);
    s[g] = sum;
    out[g][0] = scale * static_cast<float>(sum);
  }
  for (int32_t x = 1; x < plan.cols; ++x) {
    for (int g = 0; g < N; ++g) {
      s[g] = (s[g] - static_cast<S>(c[g][x - hx - 1])) + static_cast<S>(c[g][x + hx]);
      out[g][x] = scale * static_cast<float>(s[g]);
    }
  }
}

template <typename C, typename S>
void sumAlongRows(int n, C* const* c, float* const* out, const BoxPlan& plan) {
  switch (n) {
    case 1:
      return sumAlongRows<1, C, S>(c, out, plan);
    case 2:
      return sumAlongRows<2, C, S>(c, out, plan);
    case 3:
      return sumAlongRows<3, C, S>(c, out, plan);
    default:
      return sumAlongRows<4, C, S>(c, out, plan);
  }
}

template <typename T, typename C, typename S>
void boxStripe(const BoxPlan& plan, int32_t y0, int32_t y1) {
  const int32_t cols = plan.cols;
  const int32_t hx = plan.hx;
  const int32_t hy = plan.hy;
  const size_t width = static_cast<size_t>(cols) + 2 * static_cast<size_t>(hx);
  AutoBuffer<C, kSumStackBytes / sizeof(C)> sums(width * kRowsAtOnce);
  C* buffers[kRowsAtOnce];
  for (int g = 0; g < kRowsAtOnce; ++g) buffers[g] = sums.data() + g * width + hx;
  const auto sourceRow = [&](int32_t y) { return reinterpret_cast<const T*>(plan.rowTable[y + hy]); };
  const auto outputRow = [&](int32_t y) { return plan.dst->ptr<float>(y); };

  // The stripe's first row sums its whole window; every later row updates the
  // sums of the row before it.
  C* latest = buffers[kRowsAtOnce - 1];
  sumColumns<T>(latest, plan.rowTable + y0, 2 * hy + 1, cols);
  fillColumnMargins(latest, plan);
  float* out[kRowsAtOnce] = {outputRow(y0)};
  sumAlongRows<1, C, S>(&latest, out, plan);

  for (int32_t y = y0 + 1; y < y1; y += kRowsAtOnce) {
    const int n = static_cast<int>(std::min<int32_t>(kRowsAtOnce, y1 - y));
    for (int g = 0; g < n; ++g) {
      const C* previous = g == 0 ? buffers[kRowsAtOnce - 1] : buffers[g - 1];
      advanceColumns(buffers[g], previous, sourceRow(y + g + hy), sourceRow(y + g - hy - 1), cols);
      fillColumnMargins(buffers[g], plan);
      out[g] = outputRow(y + g);
    }
    sumAlongRows<C, S>(n, buffers, out, plan);
  }
}

// Checks the kernel, builds the border tables and runs the stripes with column
// sums of type C and window sums of type S.
template <typename T, typename C, typename S>
void boxFilterWith(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  const Mat source(src);  // keeps the data alive when dst is the same Mat
  dst.create(source.rows, source.cols, QVX_32FC1, 0);
  if (source.empty() || dst.empty()) return;
  const int32_t rows = source.rows;
  const int32_t cols = source.cols;
  const int32_t hx = kw / 2;
  const int32_t hy = kh / 2;

  AutoBuffer<const uint8_t*, 1032> rowTable(static_cast<size_t>(rows) + 2 * static_cast<size_t>(hy));
  const uint8_t** rowAt = rowTable.data() + hy;
  for (int32_t y = 0; y < rows; ++y) rowAt[y] = source.ptr(y);
  if (kh >= 2) {
    for (int32_t p = -hy; p <= -1; ++p) {
      const int32_t i = marginIndex(p, rows, borderType);
      rowAt[p] = rowAt[i];
      rowAt[rows - 1 - p] = rowAt[rows - 1 - i];
    }
  }
  AutoBuffer<int32_t, 1032> columnIndex(static_cast<size_t>(hx) + 1);
  if (kw >= 2) {
    for (int32_t k = 1; k <= hx; ++k) columnIndex[k] = marginIndex(-k, cols, borderType);
  }

  const BoxPlan plan{rows,   cols, hx, hy, rowTable.data(), columnIndex.data(),
                     1.0f / static_cast<float>(static_cast<int64_t>(kw) * kh), &dst};
  forEachRowStripe(rows, cols, [&](int32_t y0, int32_t y1) { boxStripe<T, C, S>(plan, y0, y1); });
}

void checkKernel(int32_t kw, int32_t kh) { QVX_ASSERT(447, kw > 0 && kh > 0 && kw % 2 == 1 && kh % 2 == 1); }

// Integer window sums fit a signed 32-bit word up to this window maximum.
bool fitsInt32(int32_t kw, int32_t kh, int64_t maxValue) {
  return static_cast<int64_t>(kw) * kh <= INT32_MAX / maxValue;
}

}  // namespace

void boxFilter8U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_8UC1);
  checkKernel(kw, kh);
  // 16-bit column sums hold up to 257 rows of 255.
  if (kh <= 257 && fitsInt32(kw, kh, 255)) return boxFilterWith<uint8_t, uint16_t, int32_t>(src, dst, kw, kh, borderType);
  if (fitsInt32(kw, kh, 255)) return boxFilterWith<uint8_t, uint32_t, int32_t>(src, dst, kw, kh, borderType);
  boxFilterWith<uint8_t, uint32_t, int64_t>(src, dst, kw, kh, borderType);
}

void boxFilter16U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_16UC1);
  checkKernel(kw, kh);
  if (fitsInt32(kw, kh, 65535)) return boxFilterWith<uint16_t, uint32_t, int32_t>(src, dst, kw, kh, borderType);
  if (kh <= 65537) return boxFilterWith<uint16_t, uint32_t, int64_t>(src, dst, kw, kh, borderType);
  boxFilterWith<uint16_t, uint64_t, int64_t>(src, dst, kw, kh, borderType);
}

void boxFilter32F(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_32FC1);
  checkKernel(kw, kh);
  boxFilterWith<float, float, float>(src, dst, kw, kh, borderType);
}

void boxFilterByDepthAt(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t failureLine) {
  using BoxFunc = void (*)(const Mat&, Mat&, int32_t, int32_t, int32_t);
  BoxFunc func = nullptr;
  switch (src.depth()) {
    case QVX_8U:
      func = boxFilter8U;
      break;
    case QVX_16U:
      func = boxFilter16U;
      break;
    case QVX_32F:
      func = boxFilter32F;
      break;
    default:
      break;
  }
  QVX_ASSERT(failureLine, func != 0);
  func(src, dst, kw, kh, BORDER_REFLECT);
}

void boxFilterByDepth(const Mat& src, Mat& dst, int32_t kw, int32_t kh) {
  boxFilterByDepthAt(src, dst, kw, kh, 445);
}

}  // namespace qvx
