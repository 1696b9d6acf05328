// Hand-vectorised direct convolutions of square kernels on bordered maps, and
// the table the convolution engine finds them in. Every kernel overwrites
// every output plane: first the whole plane (planeStride floats) with its
// bias (biasTerm 1) or 0.0, then it adds the contribution of each input
// channel in turn: out[o][y][x] = b[o] + the sum over c, i, j of
// w[o][c][i][j] * in[c][y * s + i * d][x * s + j * d]. The caller guarantees
// out.height = (in.height - d * (k - 1) - 1) / s + 1 and out.width likewise;
// in.channels is the input channels the weights hold per output channel.
#pragma once

#include <array>
#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

using DirectConvKernel = void (*)(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                                  int32_t biasTerm, FeatureMap* out);

// Kernel size k (1..7), stride s (1..4) and dilation d (1..8) at index
// (k - 1) * 32 + (s - 1) * 8 + (d - 1); 13 entries are filled, the rest null.
constexpr int32_t kDirectConvTableSize = 224;
extern const std::array<DirectConvKernel, kDirectConvTableSize> DirectConvTable;

// Index into DirectConvTable, or -1 outside the table's ranges.
int32_t DirectConvIndex(int32_t kernel, int32_t stride, int32_t dilation);

void CpuConv1x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
// Keeps every second row and column into a temporary map, then CpuConv1x1S1;
// without a block for that map it returns leaving the output as it was.
void CpuConv1x1S2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv2x2S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv3x3S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv3x3S1D2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x3S1D4(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x3S1D8(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x3S2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv4x4S4(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv5x5S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv5x5S2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv7x7S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);
void CpuConv7x7S2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out);

// Scalar twins: the same values, bit for bit, one output value at a time.
void CpuConv1x1S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv1x1S2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv2x2S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x3S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv3x3S1D2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                      FeatureMap* out);
void CpuConv3x3S1D4_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                      FeatureMap* out);
void CpuConv3x3S1D8_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                      FeatureMap* out);
void CpuConv3x3S2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv4x4S4_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv5x5S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv5x5S2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv7x7S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
void CpuConv7x7S2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out);
