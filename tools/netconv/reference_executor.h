// A plain-loop CPU executor of the segmentation runtime's layer semantics, the
// golden model for the converter's output and for the GPU layers. Tensors are
// planar (channel, row, column) floats; sums are accumulated in double and
// stored as float. Where the layer library leaves a kernel's arithmetic open,
// this executor fixes it the way the built-in networks need:
//   Resize mode 0 samples src = (dst + 0.5) * ratio - 0.5 (half-pixel centres),
//     the lower index clamped at 0 and the upper at size - 1;
//   Deconvolution scatters each input value through the kernel unflipped;
//   Scale computes in * scale[c] + bias[c]; ReLU type 3 is min(max(x, 0), 6);
//   Input scaling multiplies by the channel's factor;
//   ConvEltSum's reluType 0 is the ReLU, 3 the ReLU clipped at 6, others none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/netconv/layer_graph.h"

namespace netconv {

struct Tensor {
  int channels = 0, height = 0, width = 0;
  std::vector<float> data;

  Tensor() = default;
  Tensor(int c, int h, int w) : channels(c), height(h), width(w), data(static_cast<size_t>(c) * h * w, 0.0f) {}
  float& at(int c, int y, int x) { return data[(static_cast<size_t>(c) * height + y) * width + x]; }
  float at(int c, int y, int x) const { return data[(static_cast<size_t>(c) * height + y) * width + x]; }
};

// A host tensor given to an Input layer: interleaved 8-bit pixels, rows packed.
struct HostInput {
  std::string name;
  int channels = 0, height = 0, width = 0;
  const uint8_t* bytes = nullptr;
  const float* floats = nullptr;  // pixel format 16: planes of height x width values
};

// The Input layer: the host pixels as planes, then the mean subtraction and
// scaling of the input description.
Tensor RunInputLayer(const NetworkInput& description, const HostInput& host);

// Any other layer on its input tensors. A Resize layer takes its target size
// from its output blob, given here as resizeHeight x resizeWidth. Throws
// ConversionError for parameters or shapes the layer does not accept.
Tensor RunLayer(const LayerParams& params, const std::vector<const Tensor*>& inputs, int resizeHeight = 0,
                int resizeWidth = 0);

// Any layer but Input, with the blobs it writes (a Slice writes several; the
// others one): Resize, Reshape, Slice, DetectionOutput and OutputConvert take
// their output sizes from them. One tensor per output blob.
std::vector<Tensor> RunLayerInto(const LayerParams& params, const std::vector<const Tensor*>& inputs,
                                 const std::vector<const Blob*>& outputs);

// Runs the whole network. Returns one tensor per blob of the graph (indexed
// like LayerGraph::blobs); blobs that are neither outputs nor kept are emptied
// once their last reader has run, unless `keepAll`. Every layer's result is
// checked against the shape its blob declares.
std::vector<Tensor> RunReference(const LayerGraph& graph, const std::vector<HostInput>& inputs, bool keepAll = false);

}  // namespace netconv
