/*
 * Builds and queries the layer graph, in which blobs and layers refer to each other by index into
 * two vectors. The Add methods only append, so the blob index one returns stays right as the graph
 * grows and can be passed on as an input of later layers. Consumers, Producer and IsOutput keep no
 * lookup tables but scan the current lists on each call, so they still answer correctly after
 * layers have been moved or rewritten. The type code and type name of a layer come from one shared
 * set of visitor overloads.
 */
#include "tools/netconv/layer_graph.h"

#include <algorithm>

namespace netconv {
namespace {

struct TypeInfo {
  uint32_t code;
  const char* name;
};

// The visitor has an overload for each alternative of LayerParams and no catch-all, so a type
// added to the variant does not compile until it has a code and a name here. The codes have gaps
// (0x5518 is followed by 0x551a) and cannot be computed from the position in the variant.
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
    TypeInfo operator()(const BatchNormLayer&) const { return {0x5500, "BatchNorm"}; }
    TypeInfo operator()(const DropoutLayer&) const { return {0x5502, "Dropout"}; }
    TypeInfo operator()(const LrnLayer&) const { return {0x5505, "LRN"}; }
    TypeInfo operator()(const SoftmaxLayer&) const { return {0x5508, "Softmax"}; }
    TypeInfo operator()(const UpsampleLayer&) const { return {0x5510, "Upsample"}; }
    TypeInfo operator()(const SliceLayer&) const { return {0x5511, "Slice"}; }
    TypeInfo operator()(const NormalizeLayer&) const { return {0x5512, "Normalize"}; }
    TypeInfo operator()(const FlattenLayer&) const { return {0x5513, "Flatten"}; }
    TypeInfo operator()(const DetectionOutputLayer&) const { return {0x5514, "DetectionOutput"}; }
    TypeInfo operator()(const ReshapeLayer&) const { return {0x5515, "Reshape"}; }
    TypeInfo operator()(const IntegralLayer&) const { return {0x5516, "Integral"}; }
    TypeInfo operator()(const PriorBoxLayer&) const { return {0x5517, "PriorBox"}; }
    TypeInfo operator()(const ChannelShuffleLayer&) const { return {0x5518, "ChannelShuffle"}; }
    TypeInfo operator()(const PermuteLayer&) const { return {0x551a, "Permute"}; }
    TypeInfo operator()(const InstanceNormLayer&) const { return {0x5520, "InstanceNorm"}; }
    TypeInfo operator()(const MvnLayer&) const { return {0x5523, "MVN"}; }
    TypeInfo operator()(const OutputConvertLayer&) const { return {0x5526, "OutputConvert"}; }
    TypeInfo operator()(const BlendLayer&) const { return {0x5527, "Blend"}; }
  };
  return std::visit(Visitor{}, params);
}

}  // namespace

uint32_t LayerTypeCode(const LayerParams& params) { return Info(params).code; }
// The name is a string literal, so the pointer outlives the temporary TypeInfo and must not be
// freed.
const char* LayerTypeName(const LayerParams& params) { return Info(params).name; }

// The blob keeps the defaults number 0 and rank 3. Its index is the new size minus one, so 0 in an
// empty graph.
int LayerGraph::AddBlob(int channels, int height, int width, std::string name) {
  Blob blob;
  blob.name = std::move(name);
  blob.channels = channels;
  blob.height = height;
  blob.width = width;
  blobs.push_back(std::move(blob));
  return static_cast<int>(blobs.size()) - 1;
}

// Sets the first output only: moreOutputs stays empty, so a Slice's further blobs have to be added
// and listed by the caller.
int LayerGraph::AddLayer(LayerParams params, std::vector<int> layerInputs, int channels, int height, int width) {
  Layer layer;
  layer.params = std::move(params);
  layer.inputs = std::move(layerInputs);
  layer.output = AddBlob(channels, height, width);
  layers.push_back(std::move(layer));
  return layers.back().output;
}

int LayerGraph::AddRankedLayer(LayerParams params, std::vector<int> layerInputs, int rank, int channels, int height,
                               int width) {
  // AddLayer creates the blob with rank 3, so the rank can only be replaced once its index is
  // known.
  const int blob = AddLayer(std::move(params), std::move(layerInputs), channels, height, width);
  blobs[static_cast<size_t>(blob)].rank = rank;
  return blob;
}

std::vector<int> LayerGraph::Consumers(int blob) const {
  std::vector<int> result;
  for (size_t i = 0; i < layers.size(); ++i) {
    for (int in : layers[i].inputs) {
      if (in == blob) {
        result.push_back(static_cast<int>(i));
        // A layer that reads the blob twice, with inputs {7, 7} for example, is listed once.
        break;
      }
    }
  }
  return result;
}

int LayerGraph::Producer(int blob) const {
  for (size_t i = 0; i < layers.size(); ++i) {
    // The further outputs are searched too, so each blob cut by a Slice leads back to that layer.
    const std::vector<int>& more = layers[i].moreOutputs;
    if (layers[i].output == blob || std::find(more.begin(), more.end(), blob) != more.end()) return static_cast<int>(i);
  }
  return -1;
}

bool LayerGraph::IsOutput(int blob) const { return std::find(outputs.begin(), outputs.end(), blob) != outputs.end(); }

}  // namespace netconv
