/*
 * Maps a layer type code from a network description to the record of functions that reads, wires
 * and loads that layer. Accessors that take the version can return different records for the two
 * library versions, while the others return one shared record. BuildLayers calls this once per
 * description entry and turns a null result into kCnnBadDescription.
 */
#include "face/cnn/cnn_layer_kinds.h"

const CnnLayerKind* FindLayerKind(CnnVersion v, int32_t type) {
  const bool a = v == CnnVersion::kA;
  switch (type) {
    case kCnnInput:
      return &InputLayerKind(v);
    case kCnnConvolution:
      return &ConvolutionLayerKind();
    case kCnnReLU:
      return &ReluLayerKind();
    case kCnnSoftmax:
      return &SoftmaxLayerKind();
    case kCnnConcat:
      return &ConcatLayerKind(v);
    case kCnnSlice:
      return &SliceLayerKind(v);
    case kCnnPermute:
      return &PermuteLayerKind();
    case kCnnFlatten:
      return &FlattenLayerKind(v);
    case kCnnReshape:
      return &ReshapeLayerKind(v);
    case kCnnPriorBox:
      return &PriorBoxLayerKind(v);
    case kCnnChannelShuffle:
      return &ChannelShuffleLayerKind(v);
    case kCnnPReLU:
      return &PReluLayerKind(v);
    case kCnnPooling:
      return &PoolingLayerKind();
    case kCnnInnerProduct:
      return &InnerProductLayerKind(v);
    case kCnnEltwise:
      return &EltwiseLayerKind();
    case kCnnSigmoid:
      return &SigmoidLayerKind();
    case kCnnUpsample:
      return &UpsampleLayerKind();
    case kCnnShuffleSplit:
      // Only version A has this type, so a version B description that uses it is rejected.
      return a ? &ShuffleSplitLayerKind() : nullptr;
    case kCnnPriorBoxInner:
      return &PriorBoxInnerLayerKind(v);
    case kCnnDeconvolution:
      return &DeconvolutionLayerKind();
    case kCnnPSROIPooling:
      return &PSROIPoolingLayerKind();
    case kCnnAnchorProposal:
      return &AnchorProposalLayerKind();
    case kCnnDetectionOutput:
      // This type and the two below exist only in version B; for version A they give null, just
      // like an unknown code.
      return a ? nullptr : &DetectionOutputLayerKind();
    case kCnnDepthwiseConvolution:
      return a ? nullptr : &DepthwiseConvolutionLayerKind();
    case kCnnNormalize:
      return a ? nullptr : &NormalizeLayerKind();
    default:
      return nullptr;
  }
}
