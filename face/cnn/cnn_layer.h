// Layer records of the CPU network library and the layer-type codes of its
// network descriptions.
#pragma once

#include <cstdint>

#include "face/cnn/cnn_tensor.h"
#include "platform/nu_mem.h"

// Results of the network operations and of the layer types.
enum CnnResult : int32_t {
  kCnnOk = 0,
  kCnnBadDescription = 2,  // a bad argument, description, weights array or shape
  kCnnNoMemory = 4,
};

enum CnnLayerType : int32_t {
  kCnnInput = 0,
  kCnnConvolution = 1,
  kCnnReLU = 2,
  kCnnSoftmax = 3,
  kCnnConcat = 4,
  kCnnSlice = 5,
  kCnnPermute = 6,
  kCnnFlatten = 7,
  kCnnReshape = 8,
  kCnnPriorBox = 9,
  kCnnChannelShuffle = 10,
  kCnnPReLU = 11,
  kCnnPooling = 12,
  kCnnInnerProduct = 13,
  kCnnEltwise = 14,
  kCnnSigmoid = 15,
  kCnnUpsample = 16,
  kCnnShuffleSplit = 17,  // version A only
  kCnnPriorBoxInner = 18,
  kCnnDeconvolution = 19,
  kCnnPSROIPooling = 20,
  kCnnAnchorProposal = 21,
  kCnnDetectionOutput = 22,       // version B only
  kCnnDepthwiseConvolution = 23,  // version B only
  kCnnNormalize = 24,             // version B only
};

struct CnnLayer {
  int32_t inputCount;
  int32_t outputCount;
  CnnTensor** inputs;   // into the network's tensor table, or the network's input tensor
  CnnTensor** outputs;  // into the tensor table
  int32_t type;         // CnnLayerType
  void* params;         // the type's parameter block (owned)
  // Recomputes the output shapes from the current input shapes and resizes the outputs.
  int32_t (*reshape)(MemMgr mgr, CnnLayer* layer);
  // Computes the outputs from the inputs.
  int32_t (*forward)(CnnLayer* layer);
};
