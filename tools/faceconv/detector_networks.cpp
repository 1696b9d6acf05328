/*
 * Turns a TFLite face detector model into two CpuGraphs, one for a 128 x 128 image and one for a
 * 256 x 256 image that is pooled to 128 first, and emits both after checking that their weights
 * are equal. Lowering::Run undoes the library's input scaling, marks the operators of the output
 * heads and of the widening sums, and then lowers the remaining operators in model order. The
 * marks must exist before that loop, which consults them to skip, split or merge operators.
 * values_ links TFLite tensors to graph values throughout, and the heads are rebuilt last as SSD
 * outputs.
 */
#include "tools/faceconv/detector_networks.h"

#include <algorithm>
#include <map>
#include <set>

#include "face/detector/ssd_net_data.h"
#include "tools/netconv/conversion_error.h"
#include "tools/netconv/tflite_lowering.h"

namespace faceconv {

// NormaliseInput divides by this scale again, so it cancels out apart from rounding as long as the
// Input layer and that convolution read the same constant.
const float kDetectorInputScale = 0.017f;
// In blue, green, red order like the Input layer's planes; NormaliseInput indexes it with 2 - o to
// produce red first.
const float kDetectorInputMeans[3] = {103.94f, 116.78f, 123.68f};

namespace {

using netconv::TfliteModel;
using netconv::TfliteOperator;
using netconv::TfliteTensor;
namespace op = netconv::tflite_op;

constexpr int32_t kModelSide = 128;
// Both the rows ConfidenceHead writes per anchor and the last dimension BuildOutputs reshapes to
// before the softmax.
constexpr int32_t kClasses = 5;
constexpr int32_t kBoxValues = 16;  // per anchor: centre x, y, width, height, then six keypoints
// Used as a bias over zero weights, which makes the logit constant; its exponential is about 4e-44
// and vanishes beside the other terms of the softmax.
constexpr float kNeverClass = -100.0f;

[[noreturn]] void Fail(const std::string& what) { throw netconv::ConversionError("face detector model: " + what); }

// TFLite's SAME padding of one axis: the rows (or columns) added before and after.
struct Pads {
  int32_t before = 0, after = 0;
};
// The output size is the input size over the stride, rounded up, and an odd total puts the extra
// row after. For 128 rows, kernel 5 and stride 2, out is 64 and total is 63 * 2 + 5 - 128 = 3,
// giving 1 before and 2 after. The max keeps the total at zero when the stride exceeds the kernel
// and rows are left over.
Pads SamePads(int32_t in, int32_t kernel, int32_t stride) {
  const int32_t out = (in + stride - 1) / stride;
  const int32_t total = std::max((out - 1) * stride + kernel - in, 0);
  return {total / 2, total - total / 2};
}

class Lowering {
 public:
  // Counts operand slots rather than operators, so a tensor added to itself has two readers.
  // Negative indices stand for absent operands and are skipped. The model and graph are kept by
  // reference and must outlive this object.
  Lowering(const TfliteModel& model, CpuGraph& graph, const DetectorOptions& options)
      : model_(model), graph_(graph), options_(options), readers_(model.tensors.size(), 0) {
    for (const TfliteOperator& o : model_.operators) {
      for (int t : o.inputs) {
        if (t >= 0) ++readers_[static_cast<size_t>(t)];
      }
    }
    // An output of the model counts as read, so a ReLU never works in place on a tensor that is
    // also an output.
    for (int t : model_.outputs) ++readers_[static_cast<size_t>(t)];
  }

  // Appends the network to the graph: `start` is the Input layer's output (or
  // what stands for it), `image` the tensor the prior boxes name as their image.
  void Run(int start, int image, const SsdOutputTensors& outputs) {
    if (model_.inputs.size() != 1 || model_.outputs.size() != 2) Fail("expected one input and two outputs");
    const TfliteTensor& input = Tensor(model_.inputs[0]);
    // TFLite shapes are [batch, height, width, channels], while the graph's are [batch, channels,
    // height, width]; the next check is the same one in the graph's order.
    if (input.shape != std::vector<int32_t>{1, kModelSide, kModelSide, 3}) Fail("expected a 128 x 128 RGB input");
    if (!(graph_.ShapeOf(start) == Planes(3, kModelSide, kModelSide))) Fail("the network starts on 3 x 128 x 128");
    values_[model_.inputs[0]] = NormaliseInput(start);
    // Both searches look only at the model and fill headOps_, paddedSums_ and splitConvs_. They
    // have to finish before the loop, since a convolution is lowered before the sum that decides
    // whether it is split.
    FindHeads();
    FindPaddedSums();
    for (size_t n = 0; n < model_.operators.size(); ++n) {
      if (headOps_.count(n) == 0) LowerBody(n, model_.operators[n]);
    }
    BuildOutputs(image, outputs);
  }

 private:
  struct PaddedSum {
    int shortcut;        // the TFLite tensor that is padded
    bool shortcutFirst;  // the padded tensor is the sum's first operand
  };

  const TfliteTensor& Tensor(int index) const { return model_.tensors.at(static_cast<size_t>(index)); }

  // Only the model's input and tensors passed to Bind are found here. Constants are not, nor is
  // the output of a split convolution, which lives in convParts_.
  int Value(int tensor) const {
    const auto it = values_.find(tensor);
    if (it == values_.end()) Fail("tensor '" + Tensor(tensor).name + "' is read before it is written");
    return it->second;
  }

  const TfliteTensor& Constant(const TfliteOperator& o, size_t k) const {
    if (k >= o.inputs.size() || o.inputs[k] < 0 || !Tensor(o.inputs[k]).constant) Fail("missing constant operand");
    return Tensor(o.inputs[k]);
  }

  // The value now holds what TFLite's output tensor of `o` holds; its shape
  // must be the one the model declares.
  void Bind(const TfliteOperator& o, int value) {
    const std::vector<int32_t>& s = Tensor(o.outputs.at(0)).shape;
    const Shape& got = graph_.ShapeOf(value);
    if (s.size() != 4 || !(got == Planes(s[3], s[1], s[2]))) Fail("shape of '" + Tensor(o.outputs[0]).name + "'");
    values_[o.outputs[0]] = value;
  }

  // The ReLU works in place, which requires a value that nothing else reads. The callers meet this
  // by passing the layer they have just added, before Bind makes it visible to other operators.
  int Activate(int value, netconv::TfliteActivation activation) {
    if (activation == netconv::TfliteActivation::kNone) return value;
    if (activation != netconv::TfliteActivation::kRelu) Fail("a fused activation other than ReLU");
    return graph_.Relu(value);
  }

  // The library's Input gives v = 0.017 (byte - mean) in blue, green, red;
  // the model wants byte / 127.5 - 1 in red, green, blue.
  int NormaliseInput(int start) {
    ConvolutionOp c;
    c.spec.numOutput = 3;
    c.spec.biasTerm = 1;
    c.weights.assign(9, 0.0f);
    c.bias.resize(3);
    // Solving v = 0.017 (byte - mean) for byte gives byte / 127.5 - 1 = v / (0.017 * 127.5) + mean
    // / 127.5 - 1, hence a weight of about 0.4614. A red byte of 255 arrives as v = 2.2324,
    // becomes 1.03, and the bias of about -0.03 brings it to 1.
    const double weight = 1.0 / (static_cast<double>(kDetectorInputScale) * 127.5);
    for (int32_t o = 0; o < 3; ++o) {
      // The weights lie on the antidiagonal, at indices 2, 4 and 6, so output 0 (red) reads plane
      // 2 and the channel order is reversed in the same step.
      c.weights[static_cast<size_t>(o * 3 + (2 - o))] = static_cast<float>(weight);
      c.bias[static_cast<size_t>(o)] = static_cast<float>(kDetectorInputMeans[2 - o] / 127.5 - 1.0);
    }
    return graph_.Convolution(start, std::move(c));
  }

  // A convolution; with `firstRows` above 0 as two convolutions, of its first
  // firstRows outputs and of the others, for the padded sum that reads it.
  void LowerConvolution(const TfliteOperator& o, bool depthwise, int32_t firstRows = 0) {
    const TfliteTensor& w = Constant(o, 1);
    const TfliteTensor& b = Constant(o, 2);
    const int in = Value(o.inputs[0]);
    // This refers into the graph's vector of shapes, which grows with every new value. The sizes
    // needed later are therefore copied out before PaddedCopy or Convolution adds one.
    const Shape& s = graph_.ShapeOf(in);
    if (w.shape.size() != 4 || o.dilationH != 1 || o.dilationW != 1) Fail("convolution weights");
    const int32_t channels = s.dims[1];
    const int32_t kh = w.shape[1], kw = w.shape[2];
    // TFLite stores plain weights as [output][height][width][input] and depthwise weights as
    // [1][height][width][output], so the output count sits at opposite ends.
    const int32_t outputs = depthwise ? w.shape[3] : w.shape[0];
    if ((depthwise && (w.shape[0] != 1 || outputs != channels || o.depthMultiplier != 1)) ||
        (!depthwise && w.shape[3] != channels) || b.values.size() != static_cast<size_t>(outputs)) {
      Fail("convolution weights do not fit their input");
    }
    Pads ph, pw;
    if (o.padding == netconv::TflitePadding::kSame) {
      ph = SamePads(s.dims[2], kh, o.strideH);
      pw = SamePads(s.dims[3], kw, o.strideW);
    }
    // The difference is 1 for an odd total and 0 for an even one. With 1 before and 2 after, a
    // 5-row kernel becomes 6 rows with padding 2 on both sides: it starts at row -2, its zero row
    // covers that, and the first real weight falls on row -1 as in TFLite. On 128 rows with stride
    // 2 the output is (128 + 4 - 6) / 2 + 1 = 64.
    int32_t extH = ph.after - ph.before, extW = pw.after - pw.before;
    if (extH < 0 || extH > 1 || extW < 0 || extW > 1) Fail("a SAME padding the library cannot express");
    int source = in;
    int32_t padH = ph.after, padW = pw.after;
    // The copy already contains the padding, so the convolution keeps its original kernel and pads
    // nothing. A padding that is uneven along just one axis still takes the widened kernel.
    if (options_.depthwisePaddedCopy && depthwise && extH == 1 && extW == 1) {
      source = PaddedCopy(in, ph, pw);
      extH = extW = 0;
      padH = padW = 0;
    }
    // Otherwise a padding one larger after than before becomes the larger
    // padding on both sides, with a zero first row (column) in front of the kernel.
    ConvolutionOp c;
    c.spec.group = depthwise ? channels : 1;
    c.spec.numOutput = outputs;
    c.spec.kernelH = kh + extH;
    c.spec.kernelW = kw + extW;
    c.spec.padH = padH;
    c.spec.padW = padW;
    c.spec.strideH = o.strideH;
    c.spec.strideW = o.strideW;
    c.spec.biasTerm = 1;
    const int32_t perGroup = depthwise ? 1 : channels;
    c.weights.assign(static_cast<size_t>(outputs) * perGroup * c.spec.kernelH * c.spec.kernelW, 0.0f);
    for (int32_t oc = 0; oc < outputs; ++oc) {
      for (int32_t i = 0; i < perGroup; ++i) {
        for (int32_t y = 0; y < kh; ++y) {
          for (int32_t x = 0; x < kw; ++x) {
            // Reorders to [output][input][row][column] and shifts by the extra zero row and
            // column. For a 5x5 depthwise kernel widened to 6x6, the first weight of output 0
            // lands at index 1 * 6 + 1 = 7; the untouched entries stay zero from the assign above.
            const size_t from = depthwise ? (static_cast<size_t>(y) * kw + x) * outputs + oc
                                          : ((static_cast<size_t>(oc) * kh + y) * kw + x) * channels + i;
            const size_t to =
                ((static_cast<size_t>(oc) * perGroup + i) * c.spec.kernelH + y + extH) * c.spec.kernelW + x + extW;
            c.weights[to] = w.values[from];
          }
        }
      }
    }
    c.bias = b.values;
    // The tensor is left out of values_ on purpose, as no single value holds it; LowerPaddedSum
    // picks up the two parts. No activation is applied here because FindPaddedSums accepts only
    // convolutions without one.
    if (firstRows > 0) {
      convParts_[o.outputs[0]] = {graph_.Convolution(source, Rows(c, 0, firstRows)),
                                  graph_.Convolution(source, Rows(c, firstRows, outputs))};
      return;
    }
    Bind(o, Activate(graph_.Convolution(source, std::move(c)), o.activation));
  }

  static ConvolutionOp Rows(const ConvolutionOp& c, int32_t begin, int32_t end) {
    // Outputs are the outermost index of the weights, so a range of outputs is one contiguous run.
    // The group count is copied unchanged, which fits only ungrouped convolutions; FindPaddedSums
    // selects no others.
    const size_t row = c.weights.size() / static_cast<size_t>(c.spec.numOutput);
    ConvolutionOp part = {c.spec, {}, {}};
    part.spec.numOutput = end - begin;
    part.weights.assign(c.weights.begin() + static_cast<ptrdiff_t>(begin * row),
                        c.weights.begin() + static_cast<ptrdiff_t>(end * row));
    if (!c.bias.empty()) part.bias.assign(c.bias.begin() + begin, c.bias.begin() + end);
    return part;
  }

  // The input with TFLite's padding of one row and column before and two
  // after: a depthwise 2x2 convolution with the padding after on both sides
  // that copies each value from its tap (1, 1).
  int PaddedCopy(int in, const Pads& ph, const Pads& pw) {
    const int32_t channels = graph_.ShapeOf(in).dims[1];
    ConvolutionOp c;
    c.spec.group = channels;
    c.spec.numOutput = channels;
    c.spec.kernelH = c.spec.kernelW = 2;
    c.spec.padH = ph.after;
    c.spec.padW = pw.after;
    c.weights.assign(static_cast<size_t>(channels) * 4, 0.0f);
    // Each channel owns four weights and tap (1, 1) is the last, 1 * 2 + 1 = 3. Output row i thus
    // reads input row i - after + 1. The result has in + 2 * after - 1 rows, which equals in +
    // before + after only when after is before + 1: 128 rows padded by 1 and 2 become 131.
    for (int32_t k = 0; k < channels; ++k) c.weights[static_cast<size_t>(k) * 4 + 3] = 1.0f;
    return graph_.Convolution(in, std::move(c));
  }

  // PAD appends zero channels: identity weights with zero rows.
  void LowerChannelPadding(const TfliteOperator& o) {
    const TfliteTensor& pads = Constant(o, 1);
    const std::vector<int32_t>& p = pads.integers;
    // The eight integers are before and after pairs for batch, height, width and channels, so p[7]
    // is the number of channels appended. Zero is accepted and yields a plain copy.
    if (p.size() != 8 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0 || p[4] != 0 || p[5] != 0 || p[6] != 0 ||
        p[7] < 0) {
      Fail("a PAD other than appended channels");
    }
    const int in = Value(o.inputs[0]);
    const int32_t channels = graph_.ShapeOf(in).dims[1];
    ConvolutionOp c;
    c.spec.numOutput = channels + p[7];
    c.weights.assign(static_cast<size_t>(c.spec.numOutput) * channels, 0.0f);
    for (int32_t k = 0; k < channels; ++k) c.weights[static_cast<size_t>(k) * channels + k] = 1.0f;
    Bind(o, graph_.Convolution(in, std::move(c)));
  }

  void LowerMaxPool(const TfliteOperator& o) {
    const int in = Value(o.inputs[0]);
    const Shape& s = graph_.ShapeOf(in);
    const Pads ph = o.padding == netconv::TflitePadding::kSame ? SamePads(s.dims[2], o.filterH, o.strideH) : Pads{};
    const Pads pw = o.padding == netconv::TflitePadding::kSame ? SamePads(s.dims[3], o.filterW, o.strideW) : Pads{};
    // Checks the computed padding, not the mode, so SAME passes where it adds nothing: 2x2 with
    // stride 2 on 128 rows needs 63 * 2 + 2 - 128 = 0.
    if (ph.before + ph.after + pw.before + pw.after != 0) Fail("a padded max pooling");
    cpunetdesc::PoolSpec p;
    p.kernelH = o.filterH;
    p.kernelW = o.filterW;
    p.strideH = o.strideH;
    p.strideW = o.strideW;
    Bind(o, Activate(graph_.Pooling(in, p), o.activation));
  }

  void LowerBody(size_t n, const TfliteOperator& o) {
    switch (o.builtin) {
      case op::kConv2d:
      case op::kDepthwiseConv2d: {
        const auto split = splitConvs_.find(n);
        LowerConvolution(o, o.builtin == op::kDepthwiseConv2d, split == splitConvs_.end() ? 0 : split->second);
        break;
      }
      case op::kRelu: {
        // In place when nothing else reads the tensor before the ReLU.
        const bool alone = readers_[static_cast<size_t>(o.inputs.at(0))] == 1;
        Bind(o, graph_.Relu(Value(o.inputs[0]), alone));
        break;
      }
      case op::kAdd: {
        const auto padded = paddedSums_.find(n);
        if (padded != paddedSums_.end()) {
          LowerPaddedSum(o, padded->second);
        } else {
          Bind(o, Activate(graph_.Eltwise({Value(o.inputs.at(0)), Value(o.inputs.at(1))}, EltwiseOp{}), o.activation));
        }
        break;
      }
      case op::kPad:
        // A PAD absorbed by a padded sum emits no layer and binds no value, since the sum reads
        // the PAD's input directly. When there is no single reader, the -1 turns into the largest
        // size_t, which is no key of the map, and the PAD is lowered.
        if (paddedSums_.count(static_cast<size_t>(OnlyReader(o.outputs.at(0)))) == 0) LowerChannelPadding(o);
        break;
      case op::kMaxPool2d:
        LowerMaxPool(o);
        break;
      default:
        Fail("operator " + std::to_string(o.builtin) + " outside the heads");
    }
  }

  // The operator that reads `tensor` when it is the only reader, else -1.
  int OnlyReader(int tensor) const {
    // A count of one can also come from the model's output list; the search below then finds no
    // operator and the result is -1.
    if (readers_[static_cast<size_t>(tensor)] != 1) return -1;
    for (size_t n = 0; n < model_.operators.size(); ++n) {
      const std::vector<int>& in = model_.operators[n].inputs;
      if (std::find(in.begin(), in.end(), tensor) != in.end()) return static_cast<int>(n);
    }
    return -1;
  }

  // The operator that writes `tensor`, or -1.
  int FindProducer(int tensor) const {
    for (size_t n = 0; n < model_.operators.size(); ++n) {
      if (!model_.operators[n].outputs.empty() && model_.operators[n].outputs[0] == tensor) return static_cast<int>(n);
    }
    return -1;
  }

  // Stricter than LowerChannelPadding in asking for at least one appended channel, because the
  // second part of the split convolution would otherwise have no outputs.
  bool IsChannelPadding(const TfliteOperator& o) const {
    if (o.builtin != op::kPad || o.inputs.size() < 2 || !Tensor(o.inputs[1]).constant) return false;
    const std::vector<int32_t>& p = Tensor(o.inputs[1]).integers;
    return p.size() == 8 && std::count(p.begin(), p.begin() + 7, 0) == 7 && p[7] > 0;
  }

  // The widening shortcuts ADD(PAD(x), CONV_2D(...)) in which the sum is the
  // only reader of the padded tensor and of the convolution's output: the
  // convolution is split into the channels that x reaches and those the
  // padding leaves at zero, and the sum becomes x plus the first part, with
  // the second part appended. The channel padding itself then costs nothing
  // and every value is what TFLite computes.
  void FindPaddedSums() {
    for (size_t n = 0; n < model_.operators.size(); ++n) {
      const TfliteOperator& add = model_.operators[n];
      if (add.builtin != op::kAdd || add.inputs.size() != 2) continue;
      // Either operand may be the padded one, so both orders are tried and the first match wins.
      // If x has 24 channels and the PAD appends 4, the convolution's 28 outputs are split into 24
      // and 4.
      for (int k = 0; k < 2; ++k) {
        const int pad = FindProducer(add.inputs[static_cast<size_t>(k)]);
        const int conv = FindProducer(add.inputs[static_cast<size_t>(1 - k)]);
        if (pad < 0 || conv < 0 || !IsChannelPadding(model_.operators[static_cast<size_t>(pad)])) continue;
        const TfliteOperator& c = model_.operators[static_cast<size_t>(conv)];
        if (c.builtin != op::kConv2d || c.activation != netconv::TfliteActivation::kNone ||
            OnlyReader(add.inputs[0]) != static_cast<int>(n) || OnlyReader(add.inputs[1]) != static_cast<int>(n)) {
          continue;
        }
        const int x = model_.operators[static_cast<size_t>(pad)].inputs[0];
        const std::vector<int32_t>& shape = Tensor(x).shape;
        if (shape.size() != 4) continue;
        paddedSums_[n] = {x, k == 0};
        splitConvs_[static_cast<size_t>(conv)] = shape[3];
        break;
      }
    }
  }

  // Only the first part is added to x; the appended channels would have been added to zeros. The
  // parts are joined along the channel axis with the reached channels first, and the sum's own
  // activation runs after the join so that it covers both.
  void LowerPaddedSum(const TfliteOperator& o, const PaddedSum& sum) {
    const int x = Value(sum.shortcut);
    const int conv = sum.shortcutFirst ? o.inputs[1] : o.inputs[0];
    const auto parts = convParts_.find(conv);
    if (parts == convParts_.end()) Fail("a padded sum before its convolution");
    const auto [reached, appended] = parts->second;
    const int first =
        graph_.Eltwise(sum.shortcutFirst ? std::vector<int>{x, reached} : std::vector<int>{reached, x}, EltwiseOp{});
    Bind(o, Activate(graph_.Concat({first, appended}, 1), o.activation));
  }

  // Unlike FindProducer, a missing producer ends the conversion here, as a head cannot be built
  // without it.
  int Producer(int tensor) const {
    for (size_t n = 0; n < model_.operators.size(); ++n) {
      if (!model_.operators[n].outputs.empty() && model_.operators[n].outputs[0] == tensor) return static_cast<int>(n);
    }
    Fail("tensor '" + Tensor(tensor).name + "' has no producer");
  }

  // The 1x1 convolutions behind one output: CONCATENATION of RESHAPEs of them.
  std::vector<int> HeadConvolutions(int output) {
    const int concat = Producer(output);
    const TfliteOperator& c = model_.operators[static_cast<size_t>(concat)];
    // The outputs have three dimensions, so axis -2 is the same as axis 1, the anchors.
    if (c.builtin != op::kConcatenation || (c.axis != 1 && c.axis != -2)) Fail("an output that is not a concatenation");
    headOps_.insert(static_cast<size_t>(concat));
    std::vector<int> convs;
    for (int t : c.inputs) {
      const int reshape = Producer(t);
      const TfliteOperator& r = model_.operators[static_cast<size_t>(reshape)];
      if (r.builtin != op::kReshape) Fail("a head that is not reshaped");
      const int conv = Producer(r.inputs.at(0));
      const TfliteOperator& h = model_.operators[static_cast<size_t>(conv)];
      const TfliteTensor& w = Constant(h, 1);
      if (h.builtin != op::kConv2d || w.shape.size() != 4 || w.shape[1] != 1 || w.shape[2] != 1 || h.strideH != 1 ||
          h.strideW != 1 || h.activation != netconv::TfliteActivation::kNone) {
        Fail("a head that is not a 1x1 convolution");
      }
      headOps_.insert(static_cast<size_t>(reshape));
      headOps_.insert(static_cast<size_t>(conv));
      // The order of the concatenation is kept: it fixes the order of anchors in the outputs and
      // lets BuildOutputs pair score and box heads by position.
      convs.push_back(conv);
    }
    return convs;
  }

  // The two outputs are told apart by their last dimension, so their order in the model does not
  // matter. Two outputs of the same kind leave the other list empty and fail the final check.
  void FindHeads() {
    for (int out : model_.outputs) {
      const std::vector<int32_t>& s = Tensor(out).shape;
      if (s.size() != 3) Fail("an output that is not [1, anchors, values]");
      if (s[2] == 1) {
        scoreHeads_ = HeadConvolutions(out);
      } else if (s[2] == kBoxValues) {
        boxHeads_ = HeadConvolutions(out);
      } else {
        Fail("an output that is neither scores nor boxes");
      }
    }
    if (scoreHeads_.empty() || scoreHeads_.size() != boxHeads_.size()) Fail("score and box heads do not pair");
  }

  // Five classes per anchor: the background, the model's logit, three that never win.
  int ConfidenceHead(int feature, const TfliteOperator& h, int32_t anchors) {
    const TfliteTensor& w = Constant(h, 1);
    const TfliteTensor& b = Constant(h, 2);
    const int32_t cin = graph_.ShapeOf(feature).dims[1];
    ConvolutionOp c;
    c.spec.numOutput = kClasses * anchors;
    c.spec.biasTerm = 1;
    c.weights.assign(static_cast<size_t>(c.spec.numOutput) * cin, 0.0f);
    c.bias.assign(static_cast<size_t>(c.spec.numOutput), kNeverClass);
    // Only the second of an anchor's five rows has weights; the others are constants from their
    // bias. The softmax of that row is then practically the sigmoid of the logit minus the
    // background logit: a logit of 2 against a background of 0 gives 0.88.
    for (int32_t a = 0; a < anchors; ++a) {
      const size_t row = static_cast<size_t>(kClasses * a);
      c.bias[row] = options_.backgroundLogit;
      c.bias[row + 1] = b.values[static_cast<size_t>(a)];
      // For a 1x1 kernel TFLite's [output][1][1][input] is already the library's order, so an
      // anchor's weights are copied as one run.
      std::copy_n(w.values.begin() + static_cast<ptrdiff_t>(a) * cin, cin, c.weights.begin() + (row + 1) * cin);
    }
    return graph_.Convolution(feature, std::move(c));
  }

  // Per anchor the box corners about its centre, (x - w / 2, y - h / 2,
  // x + w / 2, y + h / 2) / 128, from the model's (x, y, w, h).
  int CornerHead(int feature, const TfliteOperator& h, int32_t anchors) {
    const TfliteTensor& w = Constant(h, 1);
    const TfliteTensor& b = Constant(h, 2);
    const int32_t cin = graph_.ShapeOf(feature).dims[1];
    // Each corner is a linear combination of the convolution's outputs, so it can be folded into
    // the weights and bias without another layer. For x = 4, y = 8, w = 32, h = 64 the rows give
    // -12, -24, 20 and 40, or -0.09375, -0.1875, 0.15625 and 0.3125 after the division by 128. The
    // twelve keypoint values of an anchor are not read.
    static const double kCorners[4][4] = {{1, 0, -0.5, 0}, {0, 1, 0, -0.5}, {1, 0, 0.5, 0}, {0, 1, 0, 0.5}};
    ConvolutionOp c;
    c.spec.numOutput = 4 * anchors;
    c.spec.biasTerm = 1;
    c.weights.assign(static_cast<size_t>(c.spec.numOutput) * cin, 0.0f);
    c.bias.assign(static_cast<size_t>(c.spec.numOutput), 0.0f);
    for (int32_t a = 0; a < anchors; ++a) {
      for (int32_t r = 0; r < 4; ++r) {
        const size_t row = static_cast<size_t>(4 * a + r);
        const size_t first = static_cast<size_t>(kBoxValues * a);
        // Combines four consecutive model outputs, starting at the anchor's first. The bias holds
        // one number per output, hence stride 1; the weights hold cin per output, so stride cin
        // with the pointer moved to input i follows a single input channel.
        const auto combine = [&](const float* v, size_t stride) {
          double sum = 0;
          for (size_t k = 0; k < 4; ++k) sum += kCorners[r][k] * v[(first + k) * stride];
          return static_cast<float>(sum / kModelSide);
        };
        c.bias[row] = combine(b.values.data(), 1);
        for (int32_t i = 0; i < cin; ++i) {
          c.weights[row * static_cast<size_t>(cin) + static_cast<size_t>(i)] =
              combine(w.values.data() + i, static_cast<size_t>(cin));
        }
      }
    }
    return graph_.Convolution(feature, std::move(c));
  }

  // Moves channels last before flattening, which gives TFLite's order: by row, column, anchor and
  // then value. Corner r of anchor a in cell (y, x) lands at ((y * width + x) * anchors + a) * 4 +
  // r within its map.
  int Gathered(int head) { return graph_.Flatten(graph_.Permute(head, {0, 2, 3, 1}), 1, -1); }

  void BuildOutputs(int image, const SsdOutputTensors& outputs) {
    std::vector<int> confidences, corners, priors;
    for (size_t k = 0; k < scoreHeads_.size(); ++k) {
      const TfliteOperator& score = model_.operators[static_cast<size_t>(scoreHeads_[k])];
      const TfliteOperator& box = model_.operators[static_cast<size_t>(boxHeads_[k])];
      if (score.inputs[0] != box.inputs[0]) Fail("score and box heads on different maps");
      const int feature = Value(score.inputs[0]);
      const int32_t anchors = Constant(score, 1).shape[0];
      if (Constant(box, 1).shape[0] != kBoxValues * anchors) Fail("a box head of another anchor count");
      confidences.push_back(Gathered(ConfidenceHead(feature, score, anchors)));
      corners.push_back(Gathered(CornerHead(feature, box, anchors)));
      cpunetdesc::PriorBoxSpec p;
      // One size per anchor gives one prior each, and a size of zero reduces it to the cell's
      // centre; the corner head supplies the whole extent. The image is 128 wide in both networks
      // because the larger one names its pooled image.
      p.minSizes.assign(static_cast<size_t>(anchors), 0);
      p.imageWidth = kModelSide;
      p.imageHeight = kModelSide;
      priors.push_back(graph_.PriorBox(feature, image, p));
    }
    // The softmax needs the classes on an axis of their own. A 16 x 16 map with two anchors
    // contributes 512 anchors, so its 2560 confidences become 512 rows of 5, and are flattened
    // again afterwards.
    const int classes = graph_.Reshape(graph_.Concat(confidences, 1), 0, {0, -1, kClasses});
    const int conf = graph_.Flatten(graph_.Softmax(classes, 2), 1, -1);
    const int d = graph_.Concat(corners, 1);
    // Coefficients 1 and -1 subtract the tensor from itself, giving zeros of the shape of the
    // location output. The boxes travel in the prior output instead.
    const int loc = graph_.Eltwise({d, d}, EltwiseOp{1, {1.0f, -1.0f}});
    // PriorBox yields two rows of four values per anchor, and the sum needs equal shapes, so the
    // corners become a single row that is then stacked twice. Adding them to the centres in the
    // first row gives complete boxes in units of the image side.
    const int rows = graph_.Reshape(d, 0, {0, 1, -1});
    const int prior = graph_.Eltwise({graph_.Concat(priors, 2), graph_.Concat({rows, rows}, 1)}, EltwiseOp{});
    graph_.FixTensor(conf, outputs.conf);
    graph_.FixTensor(loc, outputs.loc);
    graph_.FixTensor(prior, outputs.prior);
  }

  const TfliteModel& model_;
  CpuGraph& graph_;
  DetectorOptions options_;
  std::vector<int> readers_;   // operators (and graph outputs) reading each tensor
  std::map<int, int> values_;  // TFLite tensor -> graph value
  // Operators that the body loop skips because BuildOutputs rebuilds them.
  std::set<size_t> headOps_;
  std::map<size_t, PaddedSum> paddedSums_;        // by ADD operator
  std::map<size_t, int32_t> splitConvs_;          // CONV_2D operator -> outputs its first part takes
  std::map<int, std::pair<int, int>> convParts_;  // TFLite tensor -> the values of the two parts
  std::vector<int> scoreHeads_, boxHeads_;        // operator indices, in the outputs' order
};

InputOp DetectorInput() {
  return {kDetectorInputScale, {kDetectorInputMeans[0], kDetectorInputMeans[1], kDetectorInputMeans[2]}};
}

// Folding changes the model in place, so it works on a copy and the caller's model stays as it
// was. It has to precede Lowering, which looks for constants directly behind an operator and has
// no case for a separate dequantizing step.
TfliteModel Widened(const TfliteModel& model) {
  TfliteModel m = model;
  netconv::FoldDequantize(m);
  return m;
}

}  // namespace

CpuGraph BuildDetectorNet128(const TfliteModel& model, const DetectorOptions& options) {
  const TfliteModel m = Widened(model);
  CpuGraph g;
  const int input = g.Input(DetectorInput(), 3, kModelSide, kModelSide);
  Lowering(m, g, options).Run(input, input, kSsdNet128Outputs);
  return g;
}

// The pooling must bring the image down to 128 x 128, or Run refuses to start. The pooled value
// also serves as the prior boxes' image, so the layers after it are lowered just as in the smaller
// network.
CpuGraph BuildDetectorNet256(const TfliteModel& model, const DetectorOptions& options) {
  const TfliteModel m = Widened(model);
  CpuGraph g;
  const int input = g.Input(DetectorInput(), 3, 2 * kModelSide, 2 * kModelSide);
  cpunetdesc::PoolSpec half;
  half.method = 1;
  const int pooled = g.Pooling(input, half);
  Lowering(m, g, options).Run(pooled, pooled, kSsdNet256Outputs);
  return g;
}

DetectorNetworkData ConvertDetectorNetworks(const TfliteModel& model, const DetectorOptions& options) {
  const CpuGraph g128 = BuildDetectorNet128(model, options);
  const CpuGraph g256 = BuildDetectorNet256(model, options);
  DetectorNetworkData data{EmitNetwork(g128, NumberTensors(g128, true)), EmitNetwork(g256, NumberTensors(g256, true))};
  // An exact comparison of the floats: the pooling in front adds no weights, so both arrays should
  // hold the same numbers in the same order, and one array can then serve both descriptions.
  if (data.net128.weights != data.net256.weights) Fail("the two networks do not share their weights");
  return data;
}

}  // namespace faceconv
