#include "segnet/forward_table.h"

#include "segnet/layer_params.h"
#include "segnet/layers/conv_bsr_layer.h"
#include "segnet/layers/conv_layer.h"
#include "segnet/layers/deconv_layer.h"
#include "segnet/layers/inner_product_layer.h"
#include "segnet/layers/input_layer.h"
#include "segnet/layers/pooling_layer.h"
#include "segnet/layers/relu_layer.h"

namespace {

// Layer types join the table as their layer library arrives: replace the null
// of the type's slot by its forward entry.
constexpr GpuForwardEntry kTable[kLayerForwardSlots] = {
    nullptr,       // 0x5500 BatchNorm: ForwardBatchNorm
    ForwardConvolution,  // 0x5501 Convolution
    nullptr,       // 0x5502 Dropout: ForwardDropout
    nullptr,       // 0x5503 Eltwise: ForwardEltwise
    ForwardInnerProduct,  // 0x5504 InnerProduct
    nullptr,       // 0x5505 LRN: ForwardLRN
    ForwardPooling,  // 0x5506 Pooling
    ForwardReLU,  // 0x5507 ReLU
    nullptr,       // 0x5508 Softmax: ForwardSoftmax
    ForwardDeconvolution,  // 0x5509 Deconvolution
    ForwardInput,  // 0x550a Input
    nullptr,       // 0x550b Concat: ForwardConcat
    nullptr,       // 0x550c Scale: ForwardScale
    nullptr,       // 0x550d (no layer)
    nullptr,       // 0x550e Sigmoid: ForwardSigmoid
    nullptr,       // 0x550f (no layer)
    nullptr,       // 0x5510 Upsample: ForwardUpsample
    nullptr,       // 0x5511 Slice: ForwardSlice
    nullptr,       // 0x5512 Normalize: ForwardNormalize
    nullptr,       // 0x5513 Flatten: ForwardFlatten
    nullptr,       // 0x5514 DetectionOutput: ForwardDetectionOutput
    nullptr,       // 0x5515 Reshape: ForwardReshape
    nullptr,       // 0x5516 Integral: ForwardIntegral
    nullptr,       // 0x5517 PriorBox: ForwardPriorBox
    nullptr,       // 0x5518 ChannelShuffle: ForwardChannelShuffle
    nullptr,       // 0x5519 (no layer)
    nullptr,       // 0x551a Permute: ForwardPermute
    nullptr,       // 0x551b Resize: ForwardResize
    nullptr,       // 0x551c (no layer)
    nullptr,       // 0x551d (no layer)
    nullptr,       // 0x551e (no layer)
    nullptr,       // 0x551f (no layer)
    nullptr,       // 0x5520 InstanceNorm: ForwardInstanceNorm
    nullptr,       // 0x5521 (no layer)
    nullptr,       // 0x5522 (no layer)
    nullptr,       // 0x5523 MVN: ForwardMVN
    nullptr,       // 0x5524 (no layer)
    ForwardConvEltSum,  // 0x5525 ConvEltSum
    nullptr,       // 0x5526 OutputConvert: ForwardOutputConvert
    nullptr,       // 0x5527 Blend: ForwardBlend
};

}  // namespace

const GpuForwardEntry* GpuLayerForwardTable() { return kTable; }

GpuForwardEntry GpuFusedConvReluEntry() { return ForwardConvBSR; }
