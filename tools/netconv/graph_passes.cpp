/*
 * Rewrites a layer graph in place: scales, sums and the input normalisation move into neighbouring
 * convolutions where they can, layers are ordered so that ReLUs follow their convolutions, and
 * blobs are numbered and the result checked. Layers refer to blobs by index, so removing a blob
 * means shifting the higher indices throughout the graph. The order of the passes matters: a scale
 * can no longer be folded into a convolution that pads with -128 or into a sum that is already
 * fused, and ValidateGraph rejects blobs that NumberBlobs has not numbered.
 */
#include "tools/netconv/graph_passes.h"

#include <cstddef>
#include <set>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

constexpr int kFirstFreeBlobNumber = 14;
constexpr int kMaxBlobNumber = 0xfff;

// The readers of a blob that carries per-channel factors, walked to the
// convolutions that absorb them.
class ScaleFolding {
 public:
  explicit ScaleFolding(LayerGraph& graph) : graph_(graph) {}

  // Whether every path from `blob` (carrying `factors`) ends in an absorbing
  // convolution; collects the layers on those paths.
  bool Reaches(int blob, const std::vector<float>& factors) {
    if (graph_.IsOutput(blob)) return false;
    for (int reader : graph_.Consumers(blob)) {
      if (!reached_.insert(reader).second) return false;  // two paths meet: factors would compound
      const Layer& layer = graph_.layers[static_cast<size_t>(reader)];
      if (const auto* conv = std::get_if<ConvolutionLayer>(&layer.params)) {
        // Absorbing multiplies the weights of padded taps too. That changes nothing for zeros, but
        // would scale a non-zero pad constant that never passed through the scale layer.
        if (conv->padEnabled && conv->padMode == 0 && conv->padValue != 0) return false;
        absorbers_.push_back({reader, blob});
        continue;
      }
      const auto* elt = std::get_if<EltwiseLayer>(&layer.params);
      if (elt != nullptr && elt->operation == EltwiseLayer::kSum) {
        // A sum weighs each input by one coefficient: only a uniform factor.
        for (float f : factors) {
          if (f != factors[0]) return false;
        }
        absorbers_.push_back({reader, blob});
        continue;
      }
      if (const auto* pool = std::get_if<PoolingLayer>(&layer.params)) {
        if (pool->padEnabled && pool->padMode == 0) return false;
        // max(f * x) equals f * max(x) for a positive f, while a negative one would turn the
        // maximum into a minimum. The negated test also rejects NaN.
        if (pool->method == PoolingLayer::kMaximum) {
          for (float f : factors) {
            if (!(f > 0.0f)) return false;
          }
        }
      } else if (elt != nullptr) {
        // (f * x) * y = f * (x * y), so one scaled operand passes through a product; the same blob
        // on both sides would give f squared.
        if (elt->operation != EltwiseLayer::kProduct || layer.inputs.size() != 2 ||
            layer.inputs[0] == layer.inputs[1]) {
          return false;
        }
      } else if (!Is<ResizeLayer>(layer)) {
        return false;
      }
      if (!layer.moreOutputs.empty() || !Reaches(layer.output, factors)) return false;
    }
    return true;
  }

  // Multiplies input channel c of every absorbing convolution by factors[c],
  // and the coefficient of the scaled input of every absorbing sum by the
  // (uniform) factor.
  void Absorb(const std::vector<float>& factors) {
    for (const Absorber& a : absorbers_) {
      Layer& layer = graph_.layers[static_cast<size_t>(a.layer)];
      if (auto* sum = std::get_if<EltwiseLayer>(&layer.params)) {
        if (sum->coefficients.empty()) sum->coefficients.assign(layer.inputs.size(), 1.0f);
        for (size_t i = 0; i < layer.inputs.size(); ++i) {
          if (layer.inputs[i] == a.input) sum->coefficients[i] *= factors[0];
        }
        continue;
      }
      auto& conv = std::get<ConvolutionLayer>(layer.params);
      const size_t channels = factors.size();
      const size_t groups = static_cast<size_t>(conv.groups);
      const size_t taps = static_cast<size_t>(conv.kernelH) * conv.kernelW;
      const size_t inPerGroup = channels / groups;
      const size_t outChannels = conv.weights.size() / (inPerGroup * taps);
      const size_t outPerGroup = outChannels / groups;
      for (size_t o = 0; o < outChannels; ++o) {
        for (size_t i = 0; i < inPerGroup; ++i) {
          // With 4 channels, 2 groups and 4 outputs, inPerGroup and outPerGroup are 2, so output 3
          // lies in group 1 and its inputs 0 and 1 take factors[2] and factors[3].
          const float f = factors[o / outPerGroup * inPerGroup + i];
          for (size_t t = 0; t < taps; ++t) conv.weights[(o * inPerGroup + i) * taps + t] *= f;
        }
      }
    }
  }

 private:
  struct Absorber {
    int layer, input;  // the layer and the blob through which the factors reach it
  };
  LayerGraph& graph_;
  std::set<int> reached_;
  std::vector<Absorber> absorbers_;
};

// Removes the layer at `index`, whose output nobody reads any more, with its
// output blob.
void EraseLayerAndItsOutput(LayerGraph& graph, size_t index) {
  // Readers must have been redirected before, because an index equal to the removed one would
  // afterwards name the following blob. With blob 5 removed, 6 becomes 5 and 4 stays.
  const int blob = graph.layers[index].output;
  graph.layers.erase(graph.layers.begin() + static_cast<std::ptrdiff_t>(index));
  graph.blobs.erase(graph.blobs.begin() + blob);
  const auto renumber = [blob](int& b) {
    if (b > blob) b -= 1;
  };
  for (Layer& layer : graph.layers) {
    for (int& in : layer.inputs) renumber(in);
    renumber(layer.output);
    for (int& more : layer.moreOutputs) renumber(more);
  }
  for (NetworkInput& in : graph.inputs) renumber(in.blob);
  for (int& out : graph.outputs) renumber(out);
}

}  // namespace

int FoldScaleLayers(LayerGraph& graph) {
  int removed = 0;
  for (size_t i = 0; i < graph.layers.size();) {
    const Layer& layer = graph.layers[i];
    const auto* scale = std::get_if<ScaleLayer>(&layer.params);
    const int channels = graph.blobs[static_cast<size_t>(layer.output)].channels;
    // The walk needs a fresh object for each layer, since a failed one leaves visited layers and
    // absorbers behind.
    ScaleFolding folding(graph);
    if (scale == nullptr || !scale->bias.empty() || scale->scale.size() != static_cast<size_t>(channels) ||
        layer.inputs.size() != 1 || !folding.Reaches(layer.output, scale->scale)) {
      ++i;
      continue;
    }
    folding.Absorb(scale->scale);
    const int from = layer.output, to = layer.inputs[0];
    // Readers switch to the scale's own input before the erasure makes its output index invalid.
    // Afterwards i stays as it is, because the next layer has moved into its slot.
    for (Layer& reader : graph.layers) {
      for (int& in : reader.inputs) {
        if (in == from) in = to;
      }
    }
    EraseLayerAndItsOutput(graph, i);
    removed += 1;
  }
  return removed;
}

// Turns a scale whose sole reader is a ReLU into a convolution with one group and one weight per
// channel, a form that OrderLayersForFusion can pair with the ReLU. FoldScaleLayers leaves such
// scales alone, as its walk stops at a ReLU.
int ScalesBeforeRelusAsConvolutions(LayerGraph& graph) {
  int rewritten = 0;
  for (Layer& layer : graph.layers) {
    const auto* scale = std::get_if<ScaleLayer>(&layer.params);
    if (scale == nullptr || layer.inputs.size() != 1) continue;
    const Blob& out = graph.blobs[static_cast<size_t>(layer.output)];
    const size_t channels = static_cast<size_t>(out.channels);
    const std::vector<int> readers = graph.Consumers(layer.output);
    if (out.rank != 3 || scale->scale.size() != channels || (!scale->bias.empty() && scale->bias.size() != channels) ||
        readers.size() != 1 || !Is<ReluLayer>(graph.layers[static_cast<size_t>(readers[0])])) {
      continue;
    }
    ConvolutionLayer conv;
    conv.groups = out.channels;
    // scale points into layer.params, so its arrays are copied out before the assignment below
    // replaces them.
    conv.weights = scale->scale;
    conv.bias = scale->bias.empty() ? std::vector<float>(channels, 0.0f) : scale->bias;
    layer.params = std::move(conv);
    rewritten += 1;
  }
  return rewritten;
}

namespace {

bool HasConvSumKernel(const ConvolutionLayer& c) {
  const bool window = (c.kernelH == 1 && c.kernelW == 1) || (c.kernelH == 3 && c.kernelW == 3);
  return window && c.strideH == 1 && c.strideW == 1 && c.dilationH == 1 && c.dilationW == 1 && c.groups == 1 &&
         !c.fullDepth;
}

// The operand of the sum at `index` that a convolution can take in, or -1.
int FoldableOperand(const LayerGraph& graph, size_t index) {
  const Layer& sum = graph.layers[index];
  const auto* elt = std::get_if<EltwiseLayer>(&sum.params);
  if (elt == nullptr || elt->operation != EltwiseLayer::kSum || sum.inputs.size() != 2 ||
      sum.inputs[0] == sum.inputs[1]) {
    return -1;
  }
  // Coefficients other than 1 rule the fusion out, as the fused layer is given none; this includes
  // sums to which Absorb has applied a factor.
  for (float c : elt->coefficients) {
    if (c != 1.0f) return -1;
  }
  for (int i = 0; i < 2; ++i) {
    const int blob = sum.inputs[static_cast<size_t>(i)];
    const int producer = graph.Producer(blob);
    if (producer < 0) continue;
    const auto* conv = std::get_if<ConvolutionLayer>(&graph.layers[static_cast<size_t>(producer)].params);
    // The convolution's own output blob vanishes in the fusion, so nothing else may read it. If
    // both operands qualify, the first is taken.
    if (conv != nullptr && HasConvSumKernel(*conv) && graph.Consumers(blob).size() == 1 && !graph.IsOutput(blob)) {
      return i;
    }
  }
  return -1;
}

}  // namespace

int FoldConvolutionSums(LayerGraph& graph) {
  int folded = 0;
  for (size_t i = 0; i < graph.layers.size(); ++i) {
    const int operand = FoldableOperand(graph, i);
    if (operand < 0) continue;
    Layer& sum = graph.layers[i];
    const int convOut = sum.inputs[static_cast<size_t>(operand)];
    const int addend = sum.inputs[static_cast<size_t>(1 - operand)];
    const size_t producer = static_cast<size_t>(graph.Producer(convOut));
    Layer& conv = graph.layers[producer];
    ConvEltSumLayer fused;
    fused.conv = std::get<ConvolutionLayer>(conv.params);
    fused.reluType = ConvEltSumLayer::kNoActivation;
    // The fused layer takes the sum's place rather than the convolution's, because the addend may
    // be computed between the two.
    sum.params = std::move(fused);
    sum.inputs = {conv.inputs[0], addend};
    EraseLayerAndItsOutput(graph, producer);  // before the sum: `i` now names the next layer
    folded += 1;
  }
  return folded;
}

// The first convolution expects three channels of v / 255; afterwards it reads them in reverse
// order as u = v - 128. Since v / 255 = (u + 128) / 255, the weights are divided by 255 and each
// bias gains the output's weight sum times 128 / 255. Three one-tap weights of 0.255 add 0.765 *
// 128 / 255 = 0.384.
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
    // Zero padding is required because -128 replaces it below, and a single group because the
    // channel swap reaches across channels. A second call on the same graph throws here, as
    // padValue is then -128.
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
    // A padded pixel used to contribute 0, and -128 still does, because it cancels the 128 / 255
    // share in the bias.
    conv->padValue = -128;
    return;
  }
}

// Puts a convolution's sole ReLU reader directly behind it: A, B, relu(A), relu(B) becomes A,
// relu(A), B, relu(B). The ReLU may move forward because its input is written by then and its own
// readers come later anyway.
void OrderLayersForFusion(LayerGraph& graph) {
  const size_t n = graph.layers.size();
  // The pairs are found before the first move, since Consumers looks through graph.layers, whose
  // entries are moved out below.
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

  // A convolution and a ReLU can still end up adjacent without being a pair, for example when the
  // convolution's output has a second reader; such a graph is refused.
  for (size_t i = 0; i + 1 < graph.layers.size(); ++i) {
    const Layer& conv = graph.layers[i];
    const Layer& next = graph.layers[i + 1];
    if (!Is<ConvolutionLayer>(conv) || !Is<ReluLayer>(next)) continue;
    if (next.inputs[0] != conv.output || graph.Consumers(conv.output).size() != 1) {
      throw ConversionError("a ReLU would directly follow a convolution it cannot be fused with");
    }
  }
}

// Blobs that have a number keep it, and 0 means not numbered yet. The rest get free numbers from
// 14 upwards in the order the layers write them; if 14 is taken, the first gets 15. A blob that no
// layer writes stays at 0, which ValidateGraph rejects.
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
    // An Input layer must have no inputs and another layer at least one.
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
      // Marked inside the loop, so that a layer naming one output twice is caught too.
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
