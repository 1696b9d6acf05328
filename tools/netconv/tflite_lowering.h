// Rewriting of a TFLite selfie-segmentation graph into GPU layers.
//
// FoldDequantize drops the DEQUANTIZE operators of constant weights (their
// float16 data was already widened exactly when the model was read).
// LowerSegmentationBody then maps every operator up to the final transposed
// convolution onto the layer set:
//   CONV_2D / DEPTHWISE_CONV_2D -> Convolution with SAME padding made explicit
//                                  (top, bottom, left, right);
//   HARD_SWISH x                -> Scale(x; 1, 3), ReLU clipped at 6, Scale(x; 1/6, 0),
//                                  Eltwise product: x * relu6(x + 3) / 6;
//   MUL of a 1x1xC operand      -> Eltwise product with the full-size tensor first,
//                                  since the runtime sizes the output by the first input;
//   ADD / RELU / LOGISTIC       -> Eltwise sum / ReLU / Sigmoid;
//   AVERAGE_POOL_2D, MEAN       -> global average Pooling (both cover the whole plane);
//   RESIZE_BILINEAR (half-pixel)-> Resize mode 0.
// The graph's input is the model's own input (RGB / 255); shapes follow the
// size of `inputBlob`, so the fully convolutional network can run at any size
// its strides divide. The transposed convolution and the sigmoid after it are
// returned, not lowered: each network variant builds its own output head.
#pragma once

#include <vector>

#include "tools/netconv/layer_graph.h"
#include "tools/netconv/tflite_model.h"

namespace netconv {

void FoldDequantize(TfliteModel& model);

// The model's closing 2D transposed convolution (logits before the sigmoid).
struct TransposedConvolutionHead {
  int input = -1;  // blob index of the decoder map it reads
  int kernelH = 0, kernelW = 0, strideH = 0, strideW = 0;
  int outChannels = 0, inChannels = 0;
  std::vector<float> weights;  // TFLite layout [out][kernelH][kernelW][in]
  std::vector<float> bias;     // [out]
};

TransposedConvolutionHead LowerSegmentationBody(const TfliteModel& model, LayerGraph& graph, int inputBlob);

}  // namespace netconv
