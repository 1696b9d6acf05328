#include "face/cnn/kernels/column_convolution.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "face/cnn/kernels/bias_planes.h"
#include "face/cnn/kernels/column_matrix.h"
#include "taskpool/neon.h"

namespace {

constexpr int32_t kLongSide = 1000;

// The value of P[m][n] for the columns a vector step does not cover.
inline void ScalarColumn(const float* a, const float* b, int32_t k, int32_t n, int32_t col, float* p) {
  float s = *p;
  for (int32_t t = 0; t < k; ++t) s += a[t] * b[static_cast<size_t>(t) * n + col];
  *p = s;
}

// C vector columns (2 or 1) of R rows (4 or 1) of P at column col, held in
// registers while the products of k from t0 to t1 - 1 add to them in turn;
// A's values broadcast from av (row r of tap t at av[(t - t0) * R + r]).
template <int R, int C>
inline void RegisterTile(const float32x4_t* av, const float* b, int32_t t0, int32_t t1, int32_t n, int32_t col,
                         float* p) {
  float32x4_t acc[R][C];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
    for (int q = 0; q < C; ++q) acc[r][q] = vld1q_f32(p + static_cast<size_t>(r) * n + col + 4 * q);
  }
  for (int32_t t = t0; t < t1; ++t) {
    const float* bt = b + static_cast<size_t>(t) * n + col;
    float32x4_t bv[C];
#pragma GCC unroll 2
    for (int q = 0; q < C; ++q) bv[q] = vld1q_f32(bt + 4 * q);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const float32x4_t a = av[(t - t0) * R + r];
#pragma GCC unroll 2
      for (int q = 0; q < C; ++q) acc[r][q] = vmlaq_f32(acc[r][q], a, bv[q]);
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
    for (int q = 0; q < C; ++q) vst1q_f32(p + static_cast<size_t>(r) * n + col + 4 * q, acc[r][q]);
  }
}

// A's values of R rows for k from t0 to t1 - 1, broadcast.
template <int R>
void BroadcastRows(const float* a, int32_t k, int32_t t0, int32_t t1, float32x4_t* av) {
  for (int32_t t = t0; t < t1; ++t) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) av[(t - t0) * R + r] = vdupq_n_f32(a[static_cast<size_t>(r) * k + t]);
  }
}

// Blocks of k whose broadcast values of A are held at a time.
constexpr int32_t kDepthChunk = 64;

// R rows (4 or 1) of P, register blocks of four (in pairs) columns, k
// innermost.
template <int R>
void RegisterRows(const float* a, const float* b, int32_t k, int32_t n, float* p) {
  const int32_t pairs = n / 8 * 8, groups = n / 4 * 4;
  float32x4_t av[kDepthChunk * R];
  for (int32_t t0 = 0; t0 < k; t0 += kDepthChunk) {
    const int32_t t1 = std::min(k, t0 + kDepthChunk);
    BroadcastRows<R>(a, k, t0, t1, av);
    for (int32_t col = 0; col < pairs; col += 8) RegisterTile<R, 2>(av, b, t0, t1, n, col, p);
    for (int32_t col = pairs; col < groups; col += 4) RegisterTile<R, 1>(av, b, t0, t1, n, col, p);
  }
  for (int r = 0; r < R; ++r) {
    for (int32_t col = groups; col < n; ++col) {
      ScalarColumn(a + static_cast<size_t>(r) * k, b, k, n, col, p + static_cast<size_t>(r) * n + col);
    }
  }
}

// The rank-one updates run over strips of this many columns, so that the
// rows of P being updated stay in the first-level cache through all of k,
// and take this many k per pass over the strip, each value of P held in a
// register through them (the products still add to it one k at a time).
constexpr int32_t kStripColumns = 256;
constexpr int32_t kStripDepth = 8;

// R rows of P gain A[.][t] * B[t][.] for t = t0 .. t1 - 1 over the vector
// columns begin .. end - 1.
template <int R>
void RankUpdates(const float* a, const float* b, int32_t k, int32_t t0, int32_t t1, int32_t begin, int32_t end,
                 int32_t n, float* p) {
  float32x4_t av[kStripDepth * R];
  BroadcastRows<R>(a, k, t0, t1, av);
  int32_t col = begin;
  for (; col + 8 <= end; col += 8) RegisterTile<R, 2>(av, b, t0, t1, n, col, p);
  for (; col < end; col += 4) RegisterTile<R, 1>(av, b, t0, t1, n, col, p);
}

template <int R>
void StripRows(const float* a, const float* b, int32_t k, int32_t n, float* p) {
  const int32_t groups = n / 4 * 4;
  for (int32_t begin = 0; begin < groups; begin += kStripColumns) {
    const int32_t end = std::min(groups, begin + kStripColumns);
    for (int32_t t = 0; t < k; t += kStripDepth) {
      RankUpdates<R>(a, b, k, t, std::min(k, t + kStripDepth), begin, end, n, p);
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int32_t col = groups; col < n; ++col) {
      ScalarColumn(a + static_cast<size_t>(r) * k, b, k, n, col, p + static_cast<size_t>(r) * n + col);
    }
  }
}

}  // namespace

void ColumnProduct(const float* a, const float* b, int32_t m, int32_t k, int32_t n, float* p) {
  const int32_t blocks = m / 4 * 4;
  if (k < kLongSide && n < kLongSide) {
    for (int32_t r = 0; r < blocks; r += 4)
      RegisterRows<4>(a + static_cast<size_t>(r) * k, b, k, n, p + static_cast<size_t>(r) * n);
    for (int32_t r = blocks; r < m; ++r)
      RegisterRows<1>(a + static_cast<size_t>(r) * k, b, k, n, p + static_cast<size_t>(r) * n);
  } else if (k < kLongSide) {
    for (int32_t r = 0; r < blocks; r += 4)
      StripRows<4>(a + static_cast<size_t>(r) * k, b, k, n, p + static_cast<size_t>(r) * n);
    for (int32_t r = blocks; r < m; ++r)
      StripRows<1>(a + static_cast<size_t>(r) * k, b, k, n, p + static_cast<size_t>(r) * n);
  } else {
    const int32_t groups = n / 4 * 4;
    for (int32_t begin = 0; begin < groups; begin += kStripColumns) {
      const int32_t end = std::min(groups, begin + kStripColumns);
      for (int32_t t = 0; t < k; t += kStripDepth) {
        const int32_t t1 = std::min(k, t + kStripDepth);
        for (int32_t r = 0; r < blocks; r += 4) {
          RankUpdates<4>(a + static_cast<size_t>(r) * k, b, k, t, t1, begin, end, n, p + static_cast<size_t>(r) * n);
        }
        for (int32_t r = blocks; r < m; ++r) {
          RankUpdates<1>(a + static_cast<size_t>(r) * k, b, k, t, t1, begin, end, n, p + static_cast<size_t>(r) * n);
        }
      }
    }
    for (int32_t r = 0; r < m; ++r) {
      for (int32_t col = groups; col < n; ++col) {
        ScalarColumn(a + static_cast<size_t>(r) * k, b, k, n, col, p + static_cast<size_t>(r) * n + col);
      }
    }
  }
}

int32_t ColumnConvolution(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                          const ConvParams* params, const ConvPadding* border, FeatureMap* out) {
  if (in == nullptr || weights == nullptr || bias == nullptr || params == nullptr || border == nullptr ||
      out == nullptr || params->colBuffer == nullptr) {
    return kConvBadRecord;
  }
  if (in->data == nullptr || weights->data == nullptr || out->data == nullptr) return kConvBadRecord;
  if (params->biasTerm == 1 && bias->data == nullptr) return kConvBadRecord;
  const bool enabled = border->enabled == 1;
  const int64_t rows = static_cast<int64_t>(in->height) + (enabled ? int64_t{border->top} + border->bottom : 0);
  const int64_t cols = static_cast<int64_t>(in->width) + (enabled ? int64_t{border->left} + border->right : 0);
  if (out->height != WindowCount(rows, params->kernelH, params->strideH, params->dilationH) ||
      out->width != WindowCount(cols, params->kernelW, params->strideW, params->dilationW) || out->height < 1 ||
      out->width < 1) {
    return kConvBadShape;
  }
  const int32_t columns =
      Im2Col(in->data, in->channels, in->height, in->width, in->planeStride, params->kernelH, params->kernelW,
             params->strideH, params->strideW, border, params->dilationH, params->dilationW, params->colBuffer);
  if (columns != 0) return columns;

  const int32_t m = out->channels;
  const int32_t k = params->kernelH * params->kernelW * in->channels;
  const int32_t n = out->height * out->width;
  std::memset(out->data, 0, static_cast<size_t>(m) * static_cast<size_t>(out->planeStride) * sizeof(float));
  ColumnProduct(weights->data, params->colBuffer, m, k, n, out->data);
  // Rows move from m * n to m * planeStride; from the last one down, so that
  // no row is overwritten before it has moved.
  if (out->planeStride != n) {
    for (int32_t r = m - 1; r > 0; --r) {
      std::memmove(out->data + static_cast<size_t>(r) * out->planeStride, out->data + static_cast<size_t>(r) * n,
                   static_cast<size_t>(n) * sizeof(float));
    }
  }
  if (params->biasTerm == 1) AddBiasPlanes(out->data, m, out->width, out->height, out->planeStride, bias->data);
  return 0;
}
