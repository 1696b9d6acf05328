/*
 * Assembles the layer graph of a segmentation network by wrapping inputs, an optional resize and
 * an output head around a body lowered from a TFLite model. SegmentationNetwork looks up the sizes
 * and names, and BuildSegmentationNetwork uses them to choose the head: an averaged 1x1
 * convolution when there is a previous mask, otherwise a transposed convolution. The head is
 * attached to the blob that the lowering reports as its input. Only then do the graph passes run,
 * since the blob indices kept in local variables have to stay valid until the output is
 * registered.
 */
#include "tools/netconv/segmentation_networks.h"

#include <string>

#include "tools/netconv/conversion_error.h"
#include "tools/netconv/graph_passes.h"
#include "tools/netconv/tflite_lowering.h"

namespace netconv {
namespace {

// SegmentationNetwork returns references into this table, which is possible because it lives as
// long as the program.
constexpr BuiltInNetwork kNetworks[] = {
    {3, 112, 224, true, "topout", 109},
    {4, 192, 256, false, "rftopout", 161},
    {5, 288, 288, false, "topout", 173},
};
constexpr int kDataBlobNumber = 12;
constexpr int kPremaskBlobNumber = 13;
// The previous mask the runner feeds back holds 127 (person) or 0.
constexpr float kPremaskOn = 127.0f;

NetworkInput DataInput(int blob) {
  NetworkInput in;
  in.blob = blob;
  in.pixelFormat = 2;
  in.subtractMean = true;
  // With 128 subtracted, byte values 0 to 255 become -128 to 127.
  in.means[0] = in.means[1] = in.means[2] = 128.0f;
  return in;
}

NetworkInput PremaskInput(int blob) {
  NetworkInput in;
  in.blob = blob;
  // Sets no means of its own: AveragedLogitConvolution derives its weights for mask values of 0 to
  // 127 as they are.
  in.pixelFormat = 4;
  return in;
}

// Both heads read one output channel's weights and only bias[0], so further channels would be
// silently ignored without this check.
void RequireSingleLogit(const TransposedConvolutionHead& head) {
  if (head.outChannels != 1) throw ConversionError("the model's transposed convolution must give one logit channel");
}

// The transposed convolution with its logit negated into channel 0 and a
// constant 0 in channel 1.
DeconvolutionLayer TwoChannelDeconvolution(const TransposedConvolutionHead& head) {
  RequireSingleLogit(head);
  DeconvolutionLayer deconv;
  deconv.kernelH = head.kernelH;
  deconv.kernelW = head.kernelW;
  deconv.strideH = head.strideH;
  deconv.strideW = head.strideW;
  const size_t taps = static_cast<size_t>(head.kernelH) * head.kernelW;
  const size_t in = static_cast<size_t>(head.inChannels);
  // The zero fill is what makes channel 1 constant; the loop writes only channel 0.
  deconv.weights.assign(in * 2 * taps, 0.0f);
  for (size_t i = 0; i < in; ++i) {
    // The head stores weights by tap and then input, the layer by input, output and then tap. With
    // 16 inputs and 4 taps, input 3 at tap 1 moves from 1 * 16 + 3 = 19 to (3 * 2 + 0) * 4 + 1 =
    // 25.
    for (size_t t = 0; t < taps; ++t) deconv.weights[(i * 2 + 0) * taps + t] = -head.weights[t * in + i];
  }
  deconv.bias = {-head.bias[0], 0.0f};
  return deconv;
}

// Where the transposed convolution's kernel equals its stride, each input
// pixel writes one block of logits on its own, and the block's mean is a 1x1
// convolution with the kernel's taps averaged. Model 3 uses that mean at the
// decoder map's size, with the previous mask as one more input channel.
ConvolutionLayer AveragedLogitConvolution(const TransposedConvolutionHead& head, float premaskWeight) {
  RequireSingleLogit(head);
  if (head.kernelH != head.strideH || head.kernelW != head.strideW) {
    throw ConversionError("the averaged head needs a transposed convolution whose kernel equals its stride");
  }
  const size_t taps = static_cast<size_t>(head.kernelH) * head.kernelW;
  const size_t in = static_cast<size_t>(head.inChannels);
  ConvolutionLayer conv;
  // Two output channels of in + 1 weights each; the second half stays 0, and the extra input is
  // the previous mask.
  conv.weights.assign(2 * (in + 1), 0.0f);
  for (size_t i = 0; i < in; ++i) {
    double sum = 0;
    for (size_t t = 0; t < taps; ++t) sum += head.weights[t * in + i];
    conv.weights[i] = static_cast<float>(-sum / static_cast<double>(taps));
  }
  // c0 = -(logit + w * (2 * premask / 127 - 1)).
  conv.weights[in] = -2.0f * premaskWeight / kPremaskOn;
  // The constant part of the formula, -(bias - w). With w = 2, a mask of 127 adds -4 + 2 = -2 to
  // c0, raising the logit by 2, and a mask of 0 lowers it by 2.
  conv.bias = {premaskWeight - head.bias[0], 0.0f};
  return conv;
}

}  // namespace

const BuiltInNetwork& SegmentationNetwork(int modelId) {
  for (const BuiltInNetwork& network : kNetworks) {
    if (network.modelId == modelId) return network;
  }
  throw ConversionError("model " + std::to_string(modelId) + " is not a built-in segmentation network (3, 4 or 5)");
}

// The model is taken by value because FoldDequantize works on it in place, leaving the caller's
// object as it was.
LayerGraph BuildSegmentationNetwork(TfliteModel model, int modelId, const ConversionOptions& options) {
  const BuiltInNetwork& network = SegmentationNetwork(modelId);
  const int side = network.inputSide;
  LayerGraph graph;
  const int data = graph.AddLayer(InputLayer{}, {}, 3, side, side);
  graph.blobs[static_cast<size_t>(data)].name = "data";
  graph.blobs[static_cast<size_t>(data)].number = kDataBlobNumber;
  graph.inputs.push_back(DataInput(data));
  int premask = -1;
  if (network.premask) {
    premask = graph.AddLayer(InputLayer{}, {}, 1, side, side);
    graph.blobs[static_cast<size_t>(premask)].name = "premask";
    graph.blobs[static_cast<size_t>(premask)].number = kPremaskBlobNumber;
    graph.inputs.push_back(PremaskInput(premask));
  }
  // The blob the body will read: the input itself, or its resized copy if the network runs at
  // another size, as for model 4 (192 to 256).
  int x = data;
  if (network.networkSide != side)
    x = graph.AddLayer(ResizeLayer{0}, {data}, 3, network.networkSide, network.networkSide);

  FoldDequantize(model);
  const TransposedConvolutionHead head = LowerSegmentationBody(model, graph, x);
  FoldInputNormalisation(graph, data);

  // A copy, not a reference: the AddLayer calls below may grow the blob list and move its
  // elements.
  const Blob decoder = graph.blobs[static_cast<size_t>(head.input)];
  int out;
  if (network.premask) {
    if (decoder.height != side || decoder.width != side) throw ConversionError("the decoder map is not the input size");
    // The mask goes in as the last channel, where AveragedLogitConvolution puts its weight.
    const int joined = graph.AddLayer(ConcatLayer{0}, {head.input, premask}, decoder.channels + 1, side, side);
    out = graph.AddLayer(AveragedLogitConvolution(head, options.premaskWeight), {joined}, 2, side, side);
  } else {
    // The full size of a transposed convolution without cropping: 144 rows with stride 2 and
    // kernel 2 give 143 * 2 + 2 = 288.
    const int fullH = (decoder.height - 1) * head.strideH + head.kernelH;
    const int fullW = (decoder.width - 1) * head.strideW + head.kernelW;
    out = graph.AddLayer(TwoChannelDeconvolution(head), {head.input}, 2, fullH, fullW);
    if (fullH != side || fullW != side) out = graph.AddLayer(ResizeLayer{0}, {out}, 2, side, side);
  }
  // Whichever layer came last, head or resize, carries the public output name.
  graph.blobs[static_cast<size_t>(out)].name = network.outputName;
  graph.blobs[static_cast<size_t>(out)].number = network.outputBlobNumber;
  graph.outputs.push_back(out);

  // Last of the rewritings that change the graph's layers: it renumbers blobs.
  FoldScaleLayers(graph);
  ScalesBeforeRelusAsConvolutions(graph);
  FoldConvolutionSums(graph);
  OrderLayersForFusion(graph);
  NumberBlobs(graph);
  // Runs last so that the check covers the graph as the passes left it.
  ValidateGraph(graph);
  return graph;
}

}  // namespace netconv
