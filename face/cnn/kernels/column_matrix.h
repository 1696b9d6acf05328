// Column matrices for the matrix-product convolution: every kernel tap of
// every input channel becomes one row that holds, for each output position in
// row-major order, the (bordered) input value under that tap.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// Writes kernelH * kernelW * channels rows of outH * outW floats, densely, to
// dst; row (c * kernelH + i) * kernelW + j holds input row oy * strideH +
// i * dilationH and column ox * strideW + j * dilationW of channel c for
// every output position (oy, ox). With `pad` enabled the planes are bordered
// first (a copy from the C heap, released before returning); otherwise the
// margins count as zero. outH = (bordered height - dilationH * (kernelH - 1) -
// 1) / strideH + 1, outW likewise; nothing is written when the kernel does not
// fit. Strides (1, 1) and (2, 2) take copying fast paths, other strides go to
// Im2ColGeneral. 0 when done; kColumnsNoData for a null src, dst or pad;
// kColumnsNoMemory when the bordered copy cannot be had; kPadBadBorder for a
// bad border record.
int32_t Im2Col(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
               int32_t kernelH, int32_t kernelW, int32_t strideH, int32_t strideW, const ConvPadding* pad,
               int32_t dilationH, int32_t dilationW, float* dst);

// The same matrix for any strides and dilations, one value at a time.
int32_t Im2ColGeneral(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
                      int32_t kernelH, int32_t kernelW, int32_t strideH, int32_t strideW, const ConvPadding* pad,
                      int32_t dilationH, int32_t dilationW, float* dst);

// Output positions along one axis of a window sweep: (size - dilation *
// (kernel - 1) - 1) / stride + 1, or 0 when the window does not fit or an
// argument is below 1.
int32_t WindowCount(int64_t size, int32_t kernel, int32_t stride, int32_t dilation);
