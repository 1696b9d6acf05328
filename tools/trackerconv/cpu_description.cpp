/*
 * Translates a network's layers, in list order, into calls on a description writer and returns the
 * words and weights it has gathered. Shapes are inferred first, because the size of a layer's
 * weights depends on its input tensor. Each bound run is checked against that size before it is
 * split or passed on, so a mismatch ends in an exception. The resulting words can then be printed
 * as source text.
 */
#include "tools/trackerconv/cpu_description.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/cpunetdesc/cpu_net_desc_writer.h"
#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {

CpuNetworkData CpuDescriptionOf(const NetworkSpec& net) {
  const std::vector<TensorShape> shapes = InferShapes(net);
  cpunetdesc::CpuNetDescWriter writer(cpunetdesc::Version::kB);
  // The tensors are made before the layers, so that the indices in the layer list refer to tensors
  // the writer already has.
  for (int t = 0; t < net.tensorCount; ++t) writer.NewTensor();
  for (const LayerSpec& l : net.layers) {
    const int32_t in = l.inputs.empty() ? -1 : l.inputs[0];
    const int32_t out = l.outputs[0];
    // An Input layer reads no tensor, so it gets index -1 and zero channels instead of a lookup in
    // shapes.
    const size_t channels = in < 0 ? 0 : static_cast<size_t>(shapes[static_cast<size_t>(in)].c);
    // A run holds all weights first and then one bias per output, and its length must match
    // exactly. A 3x3 convolution from 10 to 16 channels needs 16 * 10 * 9 = 1440 weights plus 16
    // biases, 1456 values.
    const auto split = [&](size_t weightCount) {
      if (l.run.size() != weightCount + static_cast<size_t>(l.numOutput)) {
        throw std::runtime_error(net.name + ": a layer's run does not fit its shapes");
      }
      return std::make_pair(std::vector<float>(l.run.begin(), l.run.begin() + static_cast<std::ptrdiff_t>(weightCount)),
                            std::vector<float>(l.run.begin() + static_cast<std::ptrdiff_t>(weightCount), l.run.end()));
    };
    switch (l.kind) {
      case LayerKind::kInput:
        writer.Input(l.scale, l.means, out);
        break;
      case LayerKind::kConvolution: {
        cpunetdesc::ConvSpec c;
        c.group = l.group;
        c.numOutput = l.numOutput;
        c.kernelW = c.kernelH = l.kernel;
        c.padW = c.padH = l.pad;
        c.strideW = c.strideH = l.stride;
        c.biasTerm = 1;
        // Each output reads only its own group's share of the input channels: with 24 channels in
        // 24 groups, a 3x3 kernel takes 24 * 1 * 9 = 216 weights.
        const auto [weights, bias] =
            split(static_cast<size_t>(l.numOutput) * (channels / static_cast<size_t>(l.group)) *
                  static_cast<size_t>(l.kernel * l.kernel));
        writer.Convolution(c, in, out, weights, bias);
        break;
      }
      case LayerKind::kInnerProduct: {
        // An inner product sees its input flattened, so each output has one weight per element of
        // the whole tensor.
        const auto [weights, bias] =
            split(static_cast<size_t>(l.numOutput) * static_cast<size_t>(shapes[static_cast<size_t>(in)].count()));
        writer.InnerProduct(l.numOutput, 1, in, out, weights, bias);
        break;
      }
      case LayerKind::kPRelu:
        if (l.run.size() != channels) throw std::runtime_error(net.name + ": a PReLU without one slope per channel");
        writer.PReLU(0, in, out, l.run);
        break;
      case LayerKind::kRelu:
        writer.ReLU(0.0f, in, out);
        break;
      case LayerKind::kPooling: {
        cpunetdesc::PoolSpec p;
        p.kernelW = p.kernelH = l.kernel;
        p.padW = p.padH = l.pad;
        p.strideW = p.strideH = l.stride;
        p.global = l.global ? 1 : 0;
        p.method = l.average ? 1 : 0;
        writer.Pooling(p, in, out);
        break;
      }
      case LayerKind::kEltwiseSum:
        writer.Eltwise(1, {l.inputs.begin(), l.inputs.end()}, out);
        break;
      case LayerKind::kSoftmax:
        writer.Softmax(1, in, out);
        break;
    }
  }
  return {writer.Description(), writer.Weights()};
}

std::string DescriptionText(const std::vector<float>& words, int perLine) {
  std::string out;
  char literal[64];
  for (size_t i = 0; i < words.size(); ++i) {
    const float v = words[i];
    if (!std::isfinite(v)) throw std::runtime_error("a description word that is not finite");
    // Below 2^24 in magnitude a float holds every integer exactly and the cast to int cannot
    // overflow. Larger whole numbers take the hexadecimal form, as fractions do.
    if (v == std::trunc(v) && std::fabs(v) < 16777216.0f) {
      std::snprintf(literal, sizeof(literal), "%d,", static_cast<int>(v));
    } else {
      std::snprintf(literal, sizeof(literal), "%af,", static_cast<double>(v));
    }
    out += literal;
    out += (i + 1) % static_cast<size_t>(perLine) == 0 || i + 1 == words.size() ? "\n" : " ";
  }
  return out;
}

}  // namespace trackerconv
