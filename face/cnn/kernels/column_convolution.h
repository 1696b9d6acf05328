// Convolution as a matrix product: the input laid out as a column matrix
// (Im2Col), the weight matrix multiplied by it, the product moved into the
// output planes and the bias added. The engine's path for every shape
// without a direct kernel.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// One convolution slice through the column matrix in params->colBuffer,
// which must hold the larger of K * N and M * N floats (K = kernel area times
// in.channels, M = out.channels, N = out.height * out.width). 0 when done;
// kConvBadRecord for a null record; the code of Im2Col when it fails (the
// output is left as it was); kConvBadShape when the output size does not
// match the column matrix (nothing written).
int32_t ColumnConvolution(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                          const ConvParams* params, const ConvPadding* border, FeatureMap* out);

// P[m][n] += the sum over k < K of A[m][k] * B[k][n], k ascending, for the
// row-major M x K matrix A, K x N matrix B and M x N matrix P. Register
// blocks of 4 x 4 when K and N are below 1000, row strips through memory when
// only N is large, k outermost when K is large; every order adds the products
// to each value in the same sequence.
void ColumnProduct(const float* a, const float* b, int32_t m, int32_t k, int32_t n, float* p);

// Scalar twin of ColumnProduct.
void ColumnProduct_C(const float* a, const float* b, int32_t m, int32_t k, int32_t n, float* p);
