#include "tools/netconv/graph_passes.h"

#include <set>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

constexpr int kFirstFreeBlobNumber = 14;
constexpr int kMaxBlobNumber = 0xfff;

}  // namespace

void FoldInputNormalisation(LayerGraph& graph, int inputBlob) {
  int blob = inputBlob;
  for (;;) {
    const std::vector<int> consumers = graph.Consumers(blob);
    if (consumers.size() != 1) throw ConversionError("the network input must feed exactly one layer");
    Layer& layer = graph.layers[static_cast<size_t>(consumers[0])];
    if (Is<ResizeLayer>(layer)) {
      blob = layer.output;
      continue;
    }
    auto* conv = std::get_if<ConvolutionLayer>(&layer.params);
    const int inChannels = graph.blobs[static_cast<size_t>(blob)].channels;
    if (conv == nullptr || conv->groups != 1 || inChannels != 3 || conv->padMode != 0 || conv->padValue != 0) {
      throw ConversionError("the network input does not reach a zero-padded 3-channel convolution");
    }
    const size_t taps = static_cast<size_t>(conv->kernelH) * conv->kernelW;
    const size_t outChannels = conv->weights.size() / (3 * taps);
    if (conv->bias.empty()) conv->bias.assign(outChannels, 0.0f);
    std::vector<float> folded(conv->weights.size());
    for (size_t o = 0; o < outChannels; ++o) {
      double sum = 0;
      for (size_t c = 0; c < 3; ++c) {
        for (size_t t = 0; t < taps; ++t) {
          const float w = conv->weights[(o * 3 + (2 - c)) * taps + t];
          folded[(o * 3 + c) * taps + t] = static_cast<float>(static_cast<double>(w) / 255.0);
          sum += w;
        }
      }
      conv->bias[o] = static_cast<float>(conv->bias[o] + sum * (128.0 / 255.0));
    }
    conv->weights = std::move(folded);
    conv->padValue = -128;
    return;
  }
}

void OrderLayersForFusion(LayerGraph& graph) {
  const size_t n = graph.layers.size();
  std::vector<int> fusedRelu(n, -1);  // convolution -> the ReLU to place right after it
  for (size_t i = 0; i < n; ++i) {
    if (!Is<ConvolutionLayer>(graph.layers[i])) continue;
    const std::vector<int> consumers = graph.Consumers(graph.layers[i].output);
    if (consumers.size() == 1 && Is<ReluLayer>(graph.layers[static_cast<size_t>(consumers[0])])) {
      fusedRelu[i] = consumers[0];
    }
  }
  std::vector<bool> placed(n, false);
  std::vector<Layer> ordered;
  ordered.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
    ordered.push_back(std::move(graph.layers[i]));
    placed[i] = true;
    if (fusedRelu[i] >= 0) {
      const size_t relu = static_cast<size_t>(fusedRelu[i]);
      ordered.push_back(std::move(graph.layers[relu]));
      placed[relu] = true;
    }
  }
  graph.layers = std::move(ordered);

  for (size_t i = 0; i + 1 < graph.layers.size(); ++i) {
    const Layer& conv = graph.layers[i];
    const Layer& next = graph.layers[i + 1];
    if (!Is<ConvolutionLayer>(conv) || !Is<ReluLayer>(next)) continue;
    if (next.inputs[0] != conv.output || graph.Consumers(conv.output).size() != 1) {
      throw ConversionError("a ReLU would directly follow a convolution it cannot be fused with");
    }
  }
}

void NumberBlobs(LayerGraph& graph) {
  std::set<int> taken;
  for (const Blob& b : graph.blobs) {
    if (b.number != 0) taken.insert(b.number);
  }
  int next = kFirstFreeBlobNumber;
  const auto number = [&](int blob) {
    Blob& b = graph.blobs[static_cast<size_t>(blob)];
    if (b.number != 0) return;
    while (taken.count(next) != 0) ++next;
    if (next > kMaxBlobNumber) throw ConversionError("more blobs than 12-bit blob numbers");
    b.number = next;
    taken.insert(next);
  };
  for (const Layer& layer : graph.layers) {
    number(layer.output);
    for (int more : layer.moreOutputs) number(more);
  }
}

void ValidateGraph(const LayerGraph& graph) {
  std::vector<bool> written(graph.blobs.size(), false);
  bool pastInputs = false;
  for (size_t i = 0; i < graph.layers.size(); ++i) {
    const Layer& layer = graph.layers[i];
    const std::string where = "layer " + std::to_string(i) + " (" + LayerTypeName(layer.params) + ")";
    const bool input = Is<InputLayer>(layer);
    if (input && pastInputs) throw ConversionError(where + ": Input layers must come first");
    pastInputs = pastInputs || !input;
    if (input != layer.inputs.empty()) throw ConversionError(where + ": wrong number of inputs");
    for (int in : layer.inputs) {
      if (in < 0 || static_cast<size_t>(in) >= graph.blobs.size() || !written[static_cast<size_t>(in)]) {
        throw ConversionError(where + ": reads a blob before it is written");
      }
    }
    std::vector<int> outputs{layer.output};
    outputs.insert(outputs.end(), layer.moreOutputs.begin(), layer.moreOutputs.end());
    for (int out : outputs) {
      if (out < 0 || static_cast<size_t>(out) >= graph.blobs.size() || written[static_cast<size_t>(out)]) {
        throw ConversionError(where + ": output missing or written twice");
      }
      written[static_cast<size_t>(out)] = true;
    }
  }
  if (graph.layers.empty() || !Is<InputLayer>(graph.layers[0]))
    throw ConversionError("the network must start with an Input layer");
  std::set<int> numbers;
  for (const Blob& b : graph.blobs) {
    if (b.number < 1 || b.number > kMaxBlobNumber || !numbers.insert(b.number).second) {
      throw ConversionError("blob number " + std::to_string(b.number) + " missing, out of range or used twice");
    }
  }
  for (int out : graph.outputs) {
    if (out < 0 || static_cast<size_t>(out) >= graph.blobs.size() || !written[static_cast<size_t>(out)]) {
      throw ConversionError("a network output is not written by any layer");
    }
  }
}

}  // namespace netconv
