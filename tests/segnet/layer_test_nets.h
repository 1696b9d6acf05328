// Helpers of the layer tests: convolutions with random weights for a window
// and a channel grouping, and the networks around them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/layer_oracle.h"
#include "tools/netconv/layer_graph.h"

namespace segtest {

struct Window {
  int kernelH, kernelW, strideH, strideW, dilationH, dilationW;
};

inline std::string Describe(const Window& w) {
  return std::to_string(w.kernelH) + "x" + std::to_string(w.kernelW) + " stride " + std::to_string(w.strideH) + "," +
         std::to_string(w.strideW) + " dilation " + std::to_string(w.dilationH) + "," + std::to_string(w.dilationW);
}

// Output side of a padded window.
inline int ConvOutSide(int in, int pads, int kernel, int stride, int dilation) {
  return (in + pads - dilation * (kernel - 1) - 1) / stride + 1;
}

// Weights in [-1, 1] / sqrt(fan-in), so that outputs stay near the inputs'
// magnitude; a bias in [-0.5, 0.5].
inline netconv::ConvolutionLayer RandomConv(const Window& w, int groups, int inChannels, int outChannels,
                                            uint32_t seed) {
  netconv::ConvolutionLayer c;
  c.kernelH = w.kernelH;
  c.kernelW = w.kernelW;
  c.strideH = w.strideH;
  c.strideW = w.strideW;
  c.dilationH = w.dilationH;
  c.dilationW = w.dilationW;
  c.groups = groups;
  const int fanIn = inChannels / groups * w.kernelH * w.kernelW;
  c.weights = RandomValues(static_cast<size_t>(outChannels) * fanIn, seed, 1.0f / std::sqrt(static_cast<float>(fanIn)));
  c.bias = RandomValues(static_cast<size_t>(outChannels), seed + 1, 0.5f);
  return c;
}

// Pads that keep the output near the input's size: (extent - 1) / 2 before,
// the rest after.
inline void PadAround(netconv::ConvolutionLayer& c, int mode, int value) {
  const int extentH = c.dilationH * (c.kernelH - 1), extentW = c.dilationW * (c.kernelW - 1);
  c.padTop = extentH / 2;
  c.padBottom = extentH - extentH / 2;
  c.padLeft = extentW / 2;
  c.padRight = extentW - extentW / 2;
  c.padMode = mode;
  c.padValue = value;
  c.padEnabled = true;
}

// Input -> the convolution -> output, with the output size the window gives.
inline LayerNet ConvNet(const netconv::ConvolutionLayer& c, int inChannels, int height, int width, int outChannels) {
  LayerNet net;
  const int in = net.Input(inChannels, height, width);
  const int padH = c.padEnabled ? c.padTop + c.padBottom : 0;
  const int padW = c.padEnabled ? c.padLeft + c.padRight : 0;
  net.Output(net.Add(c, {in}, outChannels, ConvOutSide(height, padH, c.kernelH, c.strideH, c.dilationH),
                     ConvOutSide(width, padW, c.kernelW, c.strideW, c.dilationW)));
  return net;
}

// The network's only output feeds one more layer of its shape, which becomes
// the output (a ReLU after a convolution, say).
inline void AppendToOutput(LayerNet& net, netconv::LayerParams params) {
  const int last = net.graph.outputs.at(0);
  net.graph.outputs.clear();
  net.graph.blobs[static_cast<size_t>(last)].name.clear();
  const netconv::Blob b = net.graph.blobs[static_cast<size_t>(last)];
  net.Output(net.Add(std::move(params), {last}, b.channels, b.height, b.width, b.rank));
}

}  // namespace segtest
