#include "segnet/forward_table.h"

#include "segnet/layer_params.h"
#include "segnet/layers/blend_layer.h"
#include "segnet/layers/channel_affine_layers.h"
#include "segnet/layers/concat_slice_layers.h"
#include "segnet/layers/conv_bsr_layer.h"
#include "segnet/layers/conv_layer.h"
#include "segnet/layers/deconv_layer.h"
#include "segnet/layers/detection_layers.h"
#include "segnet/layers/eltwise_layer.h"
#include "segnet/layers/inner_product_layer.h"
#include "segnet/layers/input_layer.h"
#include "segnet/layers/lrn_layer.h"
#include "segnet/layers/normalization_layers.h"
#include "segnet/layers/pooling_layer.h"
#include "segnet/layers/relu_layer.h"
#include "segnet/layers/resize_layer.h"
#include "segnet/layers/shape_layers.h"
#include "segnet/layers/small_layers.h"
#include "segnet/layers/softmax_layer.h"

namespace {

// Layer types join the table as their layer library arrives: replace the null
// of the type's slot by its forward entry.
constexpr GpuForwardEntry kTable[kLayerForwardSlots] = {
    ForwardBatchNorm,        // 0x5500 BatchNorm
    ForwardConvolution,      // 0x5501 Convolution
    ForwardDropout,          // 0x5502 Dropout
    ForwardEltwise,          // 0x5503 Eltwise
    ForwardInnerProduct,     // 0x5504 InnerProduct
    ForwardLRN,              // 0x5505 LRN
    ForwardPooling,          // 0x5506 Pooling
    ForwardReLU,             // 0x5507 ReLU
    ForwardSoftmax,          // 0x5508 Softmax
    ForwardDeconvolution,    // 0x5509 Deconvolution
    ForwardInput,            // 0x550a Input
    ForwardConcat,           // 0x550b Concat
    ForwardScale,            // 0x550c Scale
    nullptr,                 // 0x550d (no layer)
    ForwardSigmoid,          // 0x550e Sigmoid
    nullptr,                 // 0x550f (no layer)
    ForwardUpsample,         // 0x5510 Upsample
    ForwardSlice,            // 0x5511 Slice
    ForwardNormalize,        // 0x5512 Normalize
    ForwardFlatten,          // 0x5513 Flatten
    ForwardDetectionOutput,  // 0x5514 DetectionOutput
    ForwardReshape,          // 0x5515 Reshape
    ForwardIntegral,         // 0x5516 Integral
    ForwardPriorBox,         // 0x5517 PriorBox
    ForwardChannelShuffle,   // 0x5518 ChannelShuffle
    nullptr,                 // 0x5519 (no layer)
    ForwardPermute,          // 0x551a Permute
    ForwardResize,           // 0x551b Resize
    nullptr,                 // 0x551c (no layer)
    nullptr,                 // 0x551d (no layer)
    nullptr,                 // 0x551e (no layer)
    nullptr,                 // 0x551f (no layer)
    ForwardInstanceNorm,     // 0x5520 InstanceNorm
    nullptr,                 // 0x5521 (no layer)
    nullptr,                 // 0x5522 (no layer)
    ForwardMVN,              // 0x5523 MVN
    nullptr,                 // 0x5524 (no layer)
    ForwardConvEltSum,       // 0x5525 ConvEltSum
    ForwardOutputConvert,    // 0x5526 OutputConvert
    ForwardBlend,            // 0x5527 Blend
};

}  // namespace

const GpuForwardEntry* GpuLayerForwardTable() { return kTable; }

GpuForwardEntry GpuFusedConvReluEntry() { return ForwardConvBSR; }
