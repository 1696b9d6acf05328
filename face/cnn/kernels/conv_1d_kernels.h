// One-dimensional convolutions at stride 1 without dilation (1 x k along the
// rows, k x 1 along the columns), with the contract of the direct kernels:
// every output plane is filled with its bias (biasTerm 1) or 0.0, then each
// input channel's contribution is added: a horizontal kernel adds the sum
// over j < k of w[o][c][j] * in[c][y][x + j], a vertical one the sum over
// i < k of w[o][c][i] * in[c][y + i][x]. `in` is the bordered map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

void CpuConv1x3S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv1x5S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv1x7S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv3x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv5x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv7x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);

// Scalar twins: the same values, bit for bit.
void CpuConv1x3S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv1x5S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv1x7S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x1S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv5x1S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv7x1S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);

// acc plus one channel's taps of a 1-D kernel, in the order both the kernels
// and the twins use: the k products summed from the first one on, then added.
template <int K>
inline float LineTapSum(const float* p, ptrdiff_t step, const float* w, float acc) {
  float s = p[0] * w[0];
  for (int j = 1; j < K; ++j) s += p[j * step] * w[j];
  return acc + s;
}
