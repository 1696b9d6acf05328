// The layer lists of the tracker's four trained networks (the 12-, 24- and
// 48-net of the cascade and the orientation network), with the tensors each
// layer reads and writes and the manifest tensors each weighted layer
// consumes, in the order the weights are stored.
#pragma once

#include <string>
#include <vector>

namespace trackerconv {

enum class LayerKind { kInput, kConvolution, kPRelu, kRelu, kPooling, kInnerProduct, kEltwiseSum, kSoftmax };

struct LayerSpec {
  LayerKind kind = LayerKind::kInput;
  std::vector<int> inputs;   // tensor indices
  std::vector<int> outputs;  // tensor indices
  // Input: v -> scale * (v - mean of the plane), one mean for all planes or one each.
  float scale = 1.0f;
  std::vector<float> means;
  // Convolution (square kernels; group = channels for a grouped layer),
  // InnerProduct (numOutput only) and Pooling (kernel, stride).
  int numOutput = 0;
  int kernel = 0;
  int pad = 0;
  int stride = 1;
  int group = 1;
  bool global = false;   // Pooling over the whole plane
  bool average = false;  // Pooling method
  // The manifest tensors the layer's weights run is made of, and the run
  // itself once bound (weights, then biases).
  std::vector<std::string> weights;
  std::vector<float> run;
};

struct NetworkSpec {
  std::string name;  // the manifest's key
  int channels = 3;
  int height = 0;  // the input size the network is built for
  int width = 0;
  int tensorCount = 0;
  std::vector<LayerSpec> layers;
  int scoreTensor = -1;       // softmax output
  int regressionTensor = -1;  // -1 for a network without one
  // Runs over inputs of any size (the 12-net over the pyramid levels), not
  // only the size it is built for.
  bool anySize = false;
};

// The 12-net, the 24-net, the 48-net and OrientNet, in that order.
const std::vector<NetworkSpec>& TrackerNetworks();

// The network of that manifest key; throws std::runtime_error when unknown.
const NetworkSpec& TrackerNetwork(const std::string& name);

}  // namespace trackerconv
