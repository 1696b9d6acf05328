// The three built-in person-segmentation networks, each built from the
// general MediaPipe selfie model (256 x 256, RGB / 255 in, sigmoid out):
//   model 5: "data" 288 -> the network at 288 -> "topout" 288 x 288 x 2;
//   model 4: "data" 192 -> Resize to 256 -> the network -> Resize to 192 -> "rftopout";
//   model 3: "data" 112 and "premask" 112 -> Resize to 224 -> the network up to its
//            last 112 x 112 x 16 decoder map -> Concat with "premask" -> 1x1
//            Convolution -> "topout" 112 x 112 x 2.
// Every output has c0 = -logit and c1 = 0: the runner's two-channel softmax
// exp(c1) / (exp(c0) + exp(c1)) is then the model's sigmoid, and it cannot
// overflow for large positive logits (the obvious c0 = 0, c1 = logit gives
// inf / inf for logits above 88).
#pragma once

#include "tools/netconv/layer_graph.h"
#include "tools/netconv/tflite_model.h"

namespace netconv {

struct BuiltInNetwork {
  int modelId;
  int inputSide;    // model input size ("data" and "premask")
  int networkSide;  // size at which the selfie network runs inside
  bool premask;     // model 3's previous-mask input
  const char* outputName;
  int outputBlobNumber;
};

// Sizes, names and numbers of model 3, 4 or 5; throws ConversionError for any other id.
const BuiltInNetwork& SegmentationNetwork(int modelId);

struct ConversionOptions {
  // Model 3: weight in logits of the previous mask, which adds
  // premaskWeight * (2 * premask / 127 - 1) to the logit; 0 ignores "premask"
  // and reproduces the source model exactly.
  float premaskWeight = 0.0f;
};

// Builds the network of `modelId` from the selfie model. The model is taken
// as read from the file; DEQUANTIZE folding happens here.
LayerGraph BuildSegmentationNetwork(TfliteModel model, int modelId, const ConversionOptions& options);

}  // namespace netconv
