/*
 * Turns a layer graph into a float description and a weight blob by replaying it into a
 * NetDescWriter. EmitNetwork first declares the blobs in number order, which yields a table from
 * graph blob index to writer id, then visits the layers in graph order with a LayerWriter that
 * looks its operands up in that table, and last names the network's inputs and outputs.
 * Description, weights and layer count then come out of the writer. The graph has to be numbered
 * beforehand, since a blob left at number 0 is never declared and keeps id 0.
 */
#include "tools/netconv/description_emitter.h"

#include <algorithm>
#include <string>

#include "tools/netconv/conversion_error.h"
#include "tools/netdesc/net_desc_writer.h"

namespace netconv {
namespace {

constexpr int32_t kRank3 = 3;

netdesc::Shape ShapeOf(const Blob& b) { return {b.rank, b.channels, b.height, b.width}; }

int32_t Flag(bool on) { return on ? 1 : 0; }

// The window fields that convolution and deconvolution records share.
template <typename Record, typename Params>
void CopyWindow(const Params& p, Record& s) {
  s.kernelH = p.kernelH;
  s.kernelW = p.kernelW;
  s.strideH = p.strideH;
  s.strideW = p.strideW;
  s.dilationH = p.dilationH;
  s.dilationW = p.dilationW;
  // The flag follows from the bias array itself, so an empty array means no bias term.
  s.biasTerm = Flag(!p.bias.empty());
  s.groups = p.groups;
}

// The writer numbers blobs 1, 2, 3 ... in the order they are declared, so the
// graph's blobs are declared by number, and every number the graph does not
// use (below 12, and 13 without "premask") gets a placeholder that no record
// refers to and the description therefore never mentions.
std::vector<netdesc::BlobId> DeclareBlobs(const LayerGraph& graph, netdesc::NetDescWriter& writer) {
  int highest = 0;
  for (const Blob& b : graph.blobs) highest = std::max(highest, b.number);
  // -1 marks a number without a blob. With blobs numbered 1, 12 and 14 the table has 15 slots;
  // slot 0 is not visited by the loop below, and 2 to 11 and 13 become placeholders.
  std::vector<int> byNumber(static_cast<size_t>(highest) + 1, -1);
  for (size_t i = 0; i < graph.blobs.size(); ++i)
    byNumber[static_cast<size_t>(graph.blobs[i].number)] = static_cast<int>(i);
  std::vector<bool> isInput(graph.blobs.size(), false);
  for (const NetworkInput& in : graph.inputs) isInput[static_cast<size_t>(in.blob)] = true;

  std::vector<netdesc::BlobId> ids(graph.blobs.size(), 0);
  for (int number = 1; number <= highest; ++number) {
    const int blob = byNumber[static_cast<size_t>(number)];
    netdesc::BlobId id;
    if (blob < 0) {
      id = writer.AddBlob({kRank3, 1, 1, 1});
    } else {
      const Blob& b = graph.blobs[static_cast<size_t>(blob)];
      // Input is tested first, so a blob that is both a network input and an output is declared as
      // an input.
      const uint32_t tensorClass = isInput[static_cast<size_t>(blob)] ? netdesc::kClassInput
                                   : graph.IsOutput(blob)             ? netdesc::kClassOutput
                                                                      : netdesc::kClassPlain;
      id = writer.AddBlob(ShapeOf(b), tensorClass);
      ids[static_cast<size_t>(blob)] = id;
    }
    // Records refer to blobs by id while the graph fixes the numbers, so the two must agree; a
    // writer that counts differently stops here instead of wiring layers to the wrong blobs.
    if (id != static_cast<netdesc::BlobId>(number)) throw ConversionError("the writer numbered a blob differently");
  }
  return ids;
}

// The visitor for one layer: std::visit picks the overload by the parameter type, and that
// overload writes the record. A new layer kind needs its own overload, or the visit does not
// compile. The members are references, so the visitor must not outlive the writer, the id table or
// the layer it was made from.
struct LayerWriter {
  netdesc::NetDescWriter& writer;
  const std::vector<netdesc::BlobId>& ids;
  const Layer& layer;

  // k counts the layer's operands, and the table turns the graph's blob index into the writer's
  // id.
  netdesc::BlobId In(size_t k) const { return ids[static_cast<size_t>(layer.inputs[k])]; }
  netdesc::BlobId Out() const { return ids[static_cast<size_t>(layer.output)]; }
  std::vector<netdesc::BlobId> Ins() const {
    std::vector<netdesc::BlobId> all;
    for (size_t k = 0; k < layer.inputs.size(); ++k) all.push_back(In(k));
    return all;
  }

  void operator()(const InputLayer&) const { writer.Input(Out()); }

  static netdesc::ConvSpec ConvSpecOf(const ConvolutionLayer& p) {
    netdesc::ConvSpec c;
    CopyWindow(p, c);
    c.padTop = p.padTop;
    c.padBottom = p.padBottom;
    c.padLeft = p.padLeft;
    c.padRight = p.padRight;
    c.padMode = p.padMode;
    c.padEnabled = Flag(p.padEnabled);
    c.padValue = p.padValue;
    c.fullDepth = Flag(p.fullDepth);
    return c;
  }

  void operator()(const ConvolutionLayer& p) const {
    writer.Convolution(ConvSpecOf(p), In(0), Out(), {p.weights, p.bias});
  }

  void operator()(const ReluLayer& p) const {
    // Types 0 and 3 carry one ignored slope word.
    const std::vector<float> slopes = p.reluType == 1 || p.reluType == 2 ? p.slopes : std::vector<float>{0.0f};
    writer.ReLU(p.reluType, In(0), Out(), slopes);
  }

  void operator()(const SigmoidLayer&) const { writer.Sigmoid(In(0), Out()); }

  void operator()(const ScaleLayer& p) const { writer.Scale(Flag(!p.bias.empty()), In(0), Out(), p.scale, p.bias); }

  void operator()(const EltwiseLayer& p) const { writer.Eltwise(p.operation, Ins(), Out(), p.coefficients); }

  void operator()(const PoolingLayer& p) const {
    netdesc::PoolSpec s;
    s.strideH = p.strideH;
    s.strideW = p.strideW;
    s.kernelH = p.kernelH;
    s.kernelW = p.kernelW;
    s.global = Flag(p.global);
    s.padTop = p.padTop;
    s.padBottom = p.padBottom;
    s.padLeft = p.padLeft;
    s.padRight = p.padRight;
    s.padMode = p.padMode;
    s.padEnabled = Flag(p.padEnabled);
    s.method = p.method;
    writer.Pooling(s, In(0), Out());
  }

  void operator()(const ResizeLayer& p) const { writer.Resize(p.mode, In(0), Out()); }

  void operator()(const DeconvolutionLayer& p) const {
    netdesc::DeconvSpec d;
    CopyWindow(p, d);
    d.cropTop = p.cropTop;
    d.cropBottom = p.cropBottom;
    d.cropLeft = p.cropLeft;
    d.cropRight = p.cropRight;
    d.cropEnabled = Flag(p.cropEnabled);
    writer.Deconvolution(d, In(0), Out(), {p.weights, p.bias});
  }

  void operator()(const ConcatLayer& p) const { writer.Concat(Ins(), Out(), AxisCode(In(0), p.axis)); }

  void operator()(const InnerProductLayer& p) const {
    writer.InnerProduct(Flag(!p.bias.empty()), In(0), Out(), p.weights, p.bias);
  }

  void operator()(const ConvEltSumLayer& p) const {
    // Operand 0 is the convolution's input and operand 1 the blob added to its result, the order
    // in which FoldConvolutionSums stores them.
    writer.ConvEltSum(ConvSpecOf(p.conv), p.reluType, In(0), In(1), Out(), {p.conv.weights, p.conv.bias});
  }

  // rank x 256 + the axis counted from the outermost dimension of the rank; the
  // graph counts axes of (channels, height, width) whatever the rank.
  int32_t AxisCode(netdesc::BlobId blob, int axis) const {
    const int32_t rank = writer.ShapeOf(blob).rank;
    // A rank-3 blob with axis 0 gives 768. For rank 2 the channel axis falls away, so height, axis
    // 1, gives 512 + 1 - 1 = 512; axis 0 would give 511, so the axis must exist in the blob's
    // rank.
    return rank * 256 + axis - (kRank3 - rank);
  }

  void operator()(const BatchNormLayer& p) const { writer.BatchNorm(In(0), Out(), p.factor, p.offset); }

  void operator()(const DropoutLayer& p) const { writer.Dropout(p.scale, In(0), Out()); }

  void operator()(const LrnLayer& p) const { writer.LRN(p.localSize, p.alpha, p.beta, p.normRegion, In(0), Out()); }

  void operator()(const SoftmaxLayer& p) const { writer.Softmax(AxisCode(In(0), p.axis), In(0), Out()); }

  void operator()(const UpsampleLayer& p) const { writer.Upsample(2, In(0), Out(), p.scales); }

  void operator()(const SliceLayer& p) const {
    // The first output lives in the layer's output field and the others in moreOutputs; the writer
    // gets them as one list in that order.
    std::vector<netdesc::BlobId> outs{Out()};
    for (int more : layer.moreOutputs) outs.push_back(ids[static_cast<size_t>(more)]);
    writer.Slice(In(0), outs, AxisCode(In(0), p.axis));
  }

  void operator()(const NormalizeLayer& p) const {
    writer.Normalize(0, 1, Flag(p.channelShared), p.eps, In(0), Out(), p.scale);
  }

  void operator()(const FlattenLayer&) const { writer.Flatten(0, 2, In(0), Out()); }

  void operator()(const DetectionOutputLayer& p) const {
    netdesc::DetectionSpec d;
    d.numClasses = p.numClasses;
    d.nmsThreshold = p.nmsThreshold;
    d.nmsTopK = p.nmsTopK;
    d.keepTopK = p.keepTopK;
    d.confThreshold = p.confThreshold;
    d.backgroundLabel = p.backgroundLabel;
    writer.DetectionOutput(d, Ins(), Out());
  }

  void operator()(const ReshapeLayer&) const { writer.Reshape(In(0), Out()); }

  void operator()(const IntegralLayer& p) const { writer.Integral(p.stride, In(0), Out()); }

  void operator()(const PriorBoxLayer& p) const {
    netdesc::PriorBoxSpec b;
    b.minSizes = p.minSizes;
    b.maxSizes = p.maxSizes;
    b.aspectRatios = p.aspectRatios;
    b.flip = Flag(p.flip);
    b.clip = Flag(p.clip);
    // Exactly four variances are copied, so both sides must hold that many.
    std::copy(p.variance, p.variance + 4, b.variance);
    b.imageHeight = p.imageHeight;
    b.imageWidth = p.imageWidth;
    b.stepH = p.stepH;
    b.stepW = p.stepW;
    b.offset = p.offset;
    writer.PriorBox(b, Ins(), Out());
  }

  void operator()(const ChannelShuffleLayer& p) const { writer.ChannelShuffle(p.groups, In(0), Out()); }

  void operator()(const PermuteLayer& p) const { writer.Permute(p.permutation, In(0), Out()); }

  // The mean and variance arrays are rewritten at run time; zeros fill them.
  void operator()(const InstanceNormLayer& p) const {
    // The length follows the scale array, so that the record has one mean and one variance slot
    // for each scale value.
    const std::vector<float> zeros(p.scale.size(), 0.0f);
    writer.InstanceNorm(p.eps, In(0), Out(), p.scale, p.shift, zeros, zeros);
  }

  void operator()(const MvnLayer& p) const {
    writer.MVN(Flag(p.normalizeVariance), Flag(p.acrossChannels), p.eps, In(0), Out());
  }

  void operator()(const OutputConvertLayer& p) const { writer.OutputConvert(p.mode, In(0), Out()); }

  void operator()(const BlendLayer&) const { writer.Blend(Ins(), Out()); }
};

}  // namespace

// The graph's layer order becomes the order of the records, so passes that move or remove layers
// must be done before. A numbering failure leaves as a ConversionError, with no partial result
// returned.
NetworkData EmitNetwork(const LayerGraph& graph) {
  // Header word 0 = 1 keeps the transposed deconvolution layout; words 1 to 4
  // are 1, 1, 30, 0 as in the runtime's other networks.
  netdesc::NetDescWriter writer(1, 1, 1, 30, 0);
  // Blobs come before the layers, since the records need their ids and AxisCode asks the writer
  // for the shape of a declared blob.
  const std::vector<netdesc::BlobId> ids = DeclareBlobs(graph, writer);
  for (const Layer& layer : graph.layers) std::visit(LayerWriter{writer, ids, layer}, layer.params);
  for (const NetworkInput& in : graph.inputs) {
    writer.NameInput(ids[static_cast<size_t>(in.blob)], graph.blobs[static_cast<size_t>(in.blob)].name);
  }
  for (int out : graph.outputs)
    writer.NameOutput(ids[static_cast<size_t>(out)], graph.blobs[static_cast<size_t>(out)].name);
  NetworkData data;
  data.description = writer.Description();
  data.weights = writer.Weights();
  data.layerCount = static_cast<int>(writer.LayerCount());
  return data;
}

}  // namespace netconv
