/*
 * Rebuilds a graph of the CPU network library as an OpenCV DNN network and runs it as the
 * detection pass's forward step. BuildOpenCvPeer visits the graph's layers in order; each visit
 * fills a LayerParams and ends in Builder::Add, which connects the new layer to the recorded
 * producers of its inputs and records it as the producer of its output. A layer must therefore
 * come after the layers it reads from. PeerForward later runs the network and points the SsdNet's
 * outputs into the PeerNetwork's result matrices.
 */
#include "bench/face/opencv_face_peer.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "face/detector/ssd_net_data.h"

namespace facebench {
namespace {

using cv::dnn::DictValue;
using cv::dnn::LayerParams;

// The cv::Mat constructor only wraps the vector's memory, so the clone gives the layer its own
// copy. The size check comes first because the wrap would otherwise read past the end of v: a
// shape of {8, 3, 3, 3} needs exactly 216 values.
cv::Mat Blob(const std::vector<float>& v, std::vector<int> shape) {
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  if (n != v.size()) throw std::runtime_error("a blob of the wrong size");
  return cv::Mat(static_cast<int>(shape.size()), shape.data(), CV_32F, const_cast<float*>(v.data())).clone();
}

DictValue Ints(const int32_t* v, size_t n) { return DictValue::arrayInt(v, static_cast<int>(n)); }

// The window of a convolution or pooling: its kernel, strides and symmetric pads.
void Window(LayerParams& lp, int32_t kh, int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw) {
  lp.set("kernel_h", kh);
  lp.set("kernel_w", kw);
  lp.set("stride_h", sh);
  lp.set("stride_w", sw);
  lp.set("pad_h", ph);
  lp.set("pad_w", pw);
}

struct Builder {
  const faceconv::CpuGraph& graph;
  const std::vector<std::vector<float>>& priorValues;
  PeerNetwork& peer;
  // An entry stays {-1, -1} until a layer writes the value; a later writer of the same value
  // replaces it.
  std::vector<std::pair<int, int>> producer;  // value -> (layer id, output)
  std::vector<std::string> names;             // value -> layer name
  // One counter runs over all layer types, which keeps the names unique.
  int count = 0;
  size_t priorBoxes = 0;  // PriorBox layers so far

  // Inputs are looked up before the output's entry is overwritten, so a layer that reads and
  // writes the same value connects to the previous writer and not to itself. A value index outside
  // the graph makes at() throw std::out_of_range.
  void Add(const std::string& type, LayerParams& lp, const std::vector<int>& inputs, int output) {
    lp.type = type;
    lp.name = type + "_" + std::to_string(count++);
    const int id = peer.net.addLayer(lp.name, type, lp);
    for (size_t k = 0; k < inputs.size(); ++k) {
      const auto [from, out] = producer.at(static_cast<size_t>(inputs[k]));
      peer.net.connect(from, out, id, static_cast<int>(k));
    }
    producer.at(static_cast<size_t>(output)) = {id, 0};
    names.at(static_cast<size_t>(output)) = lp.name;
    peer.layers.push_back(lp.name);
  }

  // The library's Input: 0.017 * (v - mean) per plane.
  void operator()(const faceconv::InputOp& op, const faceconv::CpuLayer& layer) {
    // Layer 0 is OpenCV's own input layer. The value points there just long enough for the Scale
    // layer below to read it, then Add makes the Scale layer its producer.
    producer.at(static_cast<size_t>(layer.output)) = {0, 0};
    std::vector<float> scale(3, op.scale), bias(3);
    // scale * (v - mean) is rewritten as scale * v + bias, with one mean shared by the three
    // planes or one for each. A scale of 0.017 and a mean of 100 give a bias of -1.7.
    for (size_t c = 0; c < 3; ++c) bias[c] = -op.scale * (op.means.size() == 1 ? op.means[0] : op.means.at(c));
    LayerParams lp;
    lp.set("bias_term", true);
    lp.blobs = {Blob(scale, {3}), Blob(bias, {3})};
    Add("Scale", lp, {layer.output}, layer.output);
  }

  void operator()(const faceconv::ConvolutionOp& op, const faceconv::CpuLayer& layer) {
    const cpunetdesc::ConvSpec& c = op.spec;
    const int inChannels = graph.ShapeOf(layer.inputs[0]).dims[1];
    LayerParams lp;
    Window(lp, c.kernelH, c.kernelW, c.strideH, c.strideW, c.padH, c.padW);
    lp.set("dilation", c.dilation);
    lp.set("group", c.group);
    lp.set("num_output", c.numOutput);
    lp.set("bias_term", c.biasTerm != 0);
    // The second dimension is the input channels per group: 32 channels in 32 groups give 1, 32
    // channels in one group give 32.
    lp.blobs.push_back(Blob(op.weights, {c.numOutput, inChannels / c.group, c.kernelH, c.kernelW}));
    if (c.biasTerm != 0) lp.blobs.push_back(Blob(op.bias, {1, c.numOutput}));
    Add("Convolution", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::ReluOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("negative_slope", op.negativeSlope);
    Add("ReLU", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::PoolingOp& op, const faceconv::CpuLayer& layer) {
    const cpunetdesc::PoolSpec& p = op.spec;
    LayerParams lp;
    lp.set("pool", p.method == 1 ? "ave" : "max");
    // Global pooling covers the whole input plane, so no window is set.
    if (p.global != 0) {
      lp.set("global_pooling", true);
    } else {
      Window(lp, p.kernelH, p.kernelW, p.strideH, p.strideW, p.padH, p.padW);
    }
    Add("Pooling", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::EltwiseOp& op, const faceconv::CpuLayer& layer) {
    const char* operations[] = {"prod", "sum", "max"};
    LayerParams lp;
    // 0 selects the product, 1 the sum, and every other value the maximum.
    lp.set("operation", operations[op.operation == 0 ? 0 : op.operation == 1 ? 1 : 2]);
    if (!op.coefficients.empty()) {
      lp.set("coeff", DictValue::arrayReal(op.coefficients.data(), static_cast<int>(op.coefficients.size())));
    }
    Add("Eltwise", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::SoftmaxOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("axis", op.axis);
    Add("Softmax", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::ConcatOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("axis", op.axis);
    Add("Concat", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::PermuteOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("order", Ints(op.order.data(), op.order.size()));
    Add("Permute", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::FlattenOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("axis", op.axis);
    lp.set("end_axis", op.endAxis);
    Add("Flatten", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::ReshapeOp& op, const faceconv::CpuLayer& layer) {
    LayerParams lp;
    lp.set("axis", op.axis);
    lp.set("dim", Ints(op.entries.data(), op.entries.size()));
    Add("Reshape", lp, layer.inputs, layer.output);
  }

  void operator()(const faceconv::PriorBoxOp&, const faceconv::CpuLayer& layer) {
    const faceconv::Shape& s = graph.ShapeOf(layer.output);
    LayerParams lp;
    // The values come from the caller, taken in the order in which PriorBox layers are visited.
    // Blob throws unless each set holds 2 * dims[2] floats, and at() throws when there are fewer
    // sets than PriorBox layers.
    lp.blobs.push_back(Blob(priorValues.at(priorBoxes++), {1, 2, s.dims[2]}));
    Add("Const", lp, {}, layer.output);
  }
};

}  // namespace

PeerNetwork BuildOpenCvPeer(const faceconv::CpuGraph& graph, const std::vector<std::vector<float>>& priorValues) {
  PeerNetwork peer;
  Builder b{graph,
            priorValues,
            peer,
            std::vector<std::pair<int, int>>(graph.ValueCount(), {-1, -1}),
            std::vector<std::string>(graph.ValueCount()),
            0};
  // PeerForward passes the same name to setInput; the two must agree.
  peer.net.setInputsNames({"data"});
  for (const faceconv::CpuLayer& layer : graph.layers()) {
    std::visit([&](const auto& op) { b(op, layer); }, layer.op);
  }
  // The order confidences, offsets, priors is fixed, since PeerForward reads the results by index.
  // An output that is not found stays -1, which becomes a huge index below and makes names.at
  // throw.
  std::vector<int> outputs(3, -1);
  for (const auto& [value, tensor] : graph.fixedTensors()) {
    if (tensor == kSsdNet128Outputs.conf) outputs[0] = value;
    if (tensor == kSsdNet128Outputs.loc) outputs[1] = value;
    if (tensor == kSsdNet128Outputs.prior) outputs[2] = value;
  }
  for (int v : outputs) peer.outputs.push_back(b.names.at(static_cast<size_t>(v)));
  return peer;
}

void PeerForward(MemMgr, SsdNet* net, void* context) {
  auto* peer = static_cast<PeerNetwork*>(context);
  const int shape[4] = {1, 3, net->inputHeight, net->inputWidth};
  peer->net.setInput(cv::Mat(4, shape, CV_32F, net->input), "data");
  peer->net.forward(peer->results, peer->outputs);
  // The pointers refer to memory owned by peer->results, so they hold only until the next run or
  // the end of the PeerNetwork.
  net->confData = peer->results.at(0).ptr<float>();
  net->locData = peer->results.at(1).ptr<float>();
  net->priorData = peer->results.at(2).ptr<float>();
}

}  // namespace facebench
