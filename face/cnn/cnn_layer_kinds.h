// The layer types of the CPU network library, one kind per type (versions
// given where the type differs between them).
#pragma once

#include "face/cnn/cnn_layer_kit.h"

// Declares one accessor per layer type, through which the build reaches the type's read, wire and
// weight operations without seeing its parameter block. Accessors with a version argument choose
// between the kinds of the two versions, and the others return the same kind for either.
const CnnLayerKind& InputLayerKind(CnnVersion version);
const CnnLayerKind& ConvolutionLayerKind();
const CnnLayerKind& DeconvolutionLayerKind();
const CnnLayerKind& DepthwiseConvolutionLayerKind();
const CnnLayerKind& InnerProductLayerKind(CnnVersion version);
const CnnLayerKind& ReluLayerKind();
const CnnLayerKind& PReluLayerKind(CnnVersion version);
const CnnLayerKind& SigmoidLayerKind();
const CnnLayerKind& SoftmaxLayerKind();
const CnnLayerKind& PoolingLayerKind();
const CnnLayerKind& EltwiseLayerKind();
const CnnLayerKind& NormalizeLayerKind();
const CnnLayerKind& ConcatLayerKind(CnnVersion version);
const CnnLayerKind& SliceLayerKind(CnnVersion version);
const CnnLayerKind& PermuteLayerKind();
const CnnLayerKind& FlattenLayerKind(CnnVersion version);
const CnnLayerKind& ReshapeLayerKind(CnnVersion version);
const CnnLayerKind& ChannelShuffleLayerKind(CnnVersion version);
const CnnLayerKind& UpsampleLayerKind();
const CnnLayerKind& ShuffleSplitLayerKind();
const CnnLayerKind& PriorBoxLayerKind(CnnVersion version);
const CnnLayerKind& PriorBoxInnerLayerKind(CnnVersion version);
const CnnLayerKind& PSROIPoolingLayerKind();
const CnnLayerKind& AnchorProposalLayerKind();
// Has no version argument although the type belongs to version B alone, so the caller has to rule
// out version A before asking for it.
const CnnLayerKind& DetectionOutputLayerKind();
