// Inner product (fully connected) kernel of the network's InnerProduct layers.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// InnerProductKernel(form == 0 ? &input : &inputVector, ...).
int32_t CpuInnerProductForward(InnerProductArgs* args);

// out[o] = b[o] + the sum over the input's values of weights[o][i] * in[i],
// with b[o] = bias.data[o] when biasTerm is 1, else 0. `in` is a CnnVector
// (form 1) or a FeatureMap whose planes count as C * H * W packed values
// (form 0). 0 when done (nothing is written for an empty output);
// kInnerProductBadShape when the counts do not fit (output, bias and weight
// rows must agree, and the input's value count must equal weights.rowLength)
// or for another form.
int32_t InnerProductKernel(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t biasTerm,
                           int32_t form, CnnVector* out);

// Scalar twin of InnerProductKernel: the same sums in the same order.
int32_t InnerProductKernel_C(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t biasTerm,
                             int32_t form, CnnVector* out);

// The checks both forms share; the input's value count is set on success.
int32_t CheckInnerProduct(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t form,
                          const CnnVector* out, int64_t* inputCount);
