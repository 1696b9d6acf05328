#include "tools/netconv/layer_graph.h"

namespace netconv {
namespace {

struct TypeInfo {
  uint32_t code;
  const char* name;
};

TypeInfo Info(const LayerParams& params) {
  struct Visitor {
    TypeInfo operator()(const InputLayer&) const { return {0x550a, "Input"}; }
    TypeInfo operator()(const ConvolutionLayer&) const { return {0x5501, "Convolution"}; }
    TypeInfo operator()(const ReluLayer&) const { return {0x5507, "ReLU"}; }
    TypeInfo operator()(const SigmoidLayer&) const { return {0x550e, "Sigmoid"}; }
    TypeInfo operator()(const ScaleLayer&) const { return {0x550c, "Scale"}; }
    TypeInfo operator()(const EltwiseLayer&) const { return {0x5503, "Eltwise"}; }
    TypeInfo operator()(const PoolingLayer&) const { return {0x5506, "Pooling"}; }
    TypeInfo operator()(const ResizeLayer&) const { return {0x551b, "Resize"}; }
    TypeInfo operator()(const DeconvolutionLayer&) const { return {0x5509, "Deconvolution"}; }
    TypeInfo operator()(const ConcatLayer&) const { return {0x550b, "Concat"}; }
    TypeInfo operator()(const InnerProductLayer&) const { return {0x5504, "InnerProduct"}; }
    TypeInfo operator()(const ConvEltSumLayer&) const { return {0x5525, "ConvEltSum"}; }
  };
  return std::visit(Visitor{}, params);
}

}  // namespace

uint32_t LayerTypeCode(const LayerParams& params) { return Info(params).code; }
const char* LayerTypeName(const LayerParams& params) { return Info(params).name; }

int LayerGraph::AddBlob(int channels, int height, int width, std::string name) {
  Blob blob;
  blob.name = std::move(name);
  blob.channels = channels;
  blob.height = height;
  blob.width = width;
  blobs.push_back(std::move(blob));
  return static_cast<int>(blobs.size()) - 1;
}

int LayerGraph::AddLayer(LayerParams params, std::vector<int> layerInputs, int channels, int height, int width) {
  Layer layer;
  layer.params = std::move(params);
  layer.inputs = std::move(layerInputs);
  layer.output = AddBlob(channels, height, width);
  layers.push_back(std::move(layer));
  return layers.back().output;
}

std::vector<int> LayerGraph::Consumers(int blob) const {
  std::vector<int> result;
  for (size_t i = 0; i < layers.size(); ++i) {
    for (int in : layers[i].inputs) {
      if (in == blob) {
        result.push_back(static_cast<int>(i));
        break;
      }
    }
  }
  return result;
}

int LayerGraph::Producer(int blob) const {
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].output == blob) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace netconv
