// The reference executor's layers beyond those the built-in networks use:
// plain loops over planar (channel, row, column) floats, sums in double.
// Layers whose output size the inputs do not fix take it from their output
// blobs. Each throws ConversionError for parameters or shapes it does not take.
#pragma once

#include <vector>

#include "tools/netconv/layer_graph.h"
#include "tools/netconv/reference_executor.h"

namespace netconv::reference {

Tensor BatchNorm(const BatchNormLayer& p, const Tensor& x);
Tensor Dropout(const DropoutLayer& p, const Tensor& x);
Tensor Lrn(const LrnLayer& p, const Tensor& x);
Tensor Softmax(const SoftmaxLayer& p, const Tensor& x);
Tensor Upsample(const UpsampleLayer& p, const Tensor& x);
std::vector<Tensor> Slice(const SliceLayer& p, const Tensor& x, const std::vector<const Blob*>& outputs);
Tensor Normalize(const NormalizeLayer& p, const Tensor& x);
Tensor Flatten(const Tensor& x);
Tensor Reshape(const Tensor& x, const Blob& output);
Tensor Integral(const IntegralLayer& p, const Tensor& x);
Tensor PriorBox(const PriorBoxLayer& p, const Tensor& featureMap, const Tensor& image);
// location, confidence, priors; `rows` rows of six values.
Tensor DetectionOutput(const DetectionOutputLayer& p, const Tensor& location, const Tensor& confidence,
                       const Tensor& priors, int rows);
Tensor ChannelShuffle(const ChannelShuffleLayer& p, const Tensor& x);
Tensor Permute(const PermuteLayer& p, const Tensor& x);
Tensor InstanceNorm(const InstanceNormLayer& p, const Tensor& x);
Tensor Mvn(const MvnLayer& p, const Tensor& x);
Tensor OutputConvert(const OutputConvertLayer& p, const Tensor& x, const Blob& output);
Tensor Blend(const Tensor& source, const Tensor& styled, const Tensor& mask);

}  // namespace netconv::reference
