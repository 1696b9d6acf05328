// The order of operations of the direct convolution kernels for one output
// value, shared by the vector kernels (lane by lane, and for the columns left
// over at the end of a row) and their scalar twins, so that both give the
// same bits: per input channel, each kernel row is summed left to right
// starting from its first product, and the row sums are added to the output
// value top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// acc plus the k x k taps of one input channel; `in` points at the window's
// first value, rows `pitch` floats apart, taps d apart; w holds the k * k
// weights row by row.
template <int K, int D>
inline float SpatialTapSum(const float* in, int32_t pitch, const float* w, float acc) {
  for (int i = 0; i < K; ++i) {
    const float* r = in + static_cast<ptrdiff_t>(i) * D * pitch;
    float row = r[0] * w[i * K];
    for (int j = 1; j < K; ++j) row += r[j * D] * w[i * K + j];
    acc += row;
  }
  return acc;
}

// 4x4 stride-4 kernel: one 4-wide product chain per kernel column, the four
// chains added in pairs, then added to the output value.
inline float Patch4x4(float acc, const float* in, int32_t pitch, const float* w) {
  float lane[4];
  for (int l = 0; l < 4; ++l) {
    float v = in[l] * w[l];
    for (int i = 1; i < 4; ++i) v += in[static_cast<ptrdiff_t>(i) * pitch + l] * w[i * 4 + l];
    lane[l] = v;
  }
  return acc + ((lane[0] + lane[1]) + (lane[2] + lane[3]));
}

inline float* PlaneOf(const FeatureMap& m, int32_t c) {
  return m.data + static_cast<size_t>(c) * static_cast<size_t>(m.planeStride);
}

// The bias fill every kernel starts an output plane with.
inline float BiasOf(const ConvBias* bias, int32_t biasTerm, int32_t o) { return biasTerm == 1 ? bias->data[o] : 0.0f; }

// The map CpuConv1x1S2 and its twin convolve: elements 0, 2, 4 ... of rows
// 0, 2, 4 ... of every plane, in a block of AlignedMalloc16 (planes rounded up
// to a multiple of 4 floats); null data when no block was had.
FeatureMap SubsampleByTwo(const FeatureMap& in);
