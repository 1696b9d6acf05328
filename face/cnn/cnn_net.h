// The CPU network library in its two versions: version A (namespace cnn_a)
// runs the still-image face detector's networks, version B (namespace cnn_b)
// the video tracker's. Both read the same description format: float32 words,
// integers stored as floats and read by conversion toward zero. Word 0 is the
// layer count L, word 1 the tensor count T (at most 10000), then L layer
// entries in execution order: the type code (CnnLayerType), the type's
// parameter words, inputCount n, n input ids (10000 + tensor index),
// outputCount m, m output ids (20000 + tensor index). The Input layer has one
// unread word, then m (1) and its output id; its input is the network's input
// tensor. The weighted layers take consecutive runs of the weights array in
// layer order; floats after the last run are not read.
//
// The build checks every count, id, parameter and shape against the
// description and weights lengths: a bad description gives 2, never a read
// past either array.
#pragma once

#include <cstdint>

#include "face/cnn/cnn_layer.h"
#include "face/cnn/cnn_tensor.h"
#include "platform/nu_mem.h"

namespace cnn_a {

struct CnnNet {
  CnnLayer* layers;
  int32_t layerCount;
  CnnTensor* tensors;  // the tensor table
  int32_t tensorCount;
  CnnTensor* input;           // the network's input tensor: dense planes, rowStride not set
  CnnTensor* convScratch;     // shared by the Convolution and Deconvolution layers
  CnnTensor* softmaxScratch;  // shared by the Softmax layers
};

// Builds the network of desc (descWords floats) over weights (weightCount
// floats, which must outlive the network) for an input of channels planes of
// height rows by width columns. 0 with *out set; 2 (bad arguments,
// description, weights or shapes) or 4 (no memory) with *out not written and
// nothing left allocated.
int32_t CnnNetBuild(MemMgr mgr, CnnNet** out, const float* desc, int32_t descWords, const float* weights,
                    int32_t weightCount, int32_t channels, int32_t width, int32_t height);

// One forward pass on channels x height x width floats (dense planes). With
// reshape non-zero every layer first recomputes its output shapes for this
// size. The input tensor is not grown: 2 (nothing done) when the input holds
// more floats than the build's, or for bad arguments; otherwise 0. A layer
// whose tensors do not fit its shapes keeps its outputs as they were.
int32_t CnnNetForward(MemMgr mgr, CnnNet* net, const float* input, int32_t channels, int32_t width, int32_t height,
                      int32_t reshape);

// Releases the network and everything it owns; null is ignored.
void CnnNetRelease(MemMgr mgr, CnnNet* net);

// The tensor of that table index, or null outside 0 .. tensorCount - 1.
CnnTensor* CnnNetGetTensor(CnnNet* net, int32_t index);

}  // namespace cnn_a

namespace cnn_b {

struct CnnNet {
  CnnLayer* layers;
  int32_t layerCount;
  CnnTensor* tensors;
  int32_t tensorCount;
  CnnTensor* input;
  CnnTensor* convScratch;
  CnnTensor* softmaxScratch;
  CnnTensor* normBuffer;  // shared by the Normalize layers
  CnnTensor* normValues;  // second scratch of the Normalize layers
};

// As cnn_a::CnnNetBuild.
int32_t CnnNetBuild(MemMgr mgr, CnnNet** out, const float* desc, int32_t descWords, const float* weights,
                    int32_t weightCount, int32_t channels, int32_t width, int32_t height);

// As cnn_a::CnnNetForward, except that the first layer must be Input (else 2,
// nothing done) and a reshaping pass grows the input tensor when it is too
// small (4 when it cannot). 0, 2 or 4.
int32_t CnnNetForward(MemMgr mgr, CnnNet* net, const float* input, int32_t channels, int32_t width, int32_t height,
                      int32_t reshape);

void CnnNetRelease(MemMgr mgr, CnnNet* net);

CnnTensor* CnnNetGetTensor(CnnNet* net, int32_t index);

}  // namespace cnn_b
