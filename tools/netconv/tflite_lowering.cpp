/*
 * Lowers a parsed TFLite segmentation graph into layers of a LayerGraph by walking the operators
 * once, in list order. The tensor-to-blob map ties the steps together: each lowering step looks up
 * its input blobs there and records its output, so an operator has to come after those that
 * produce its inputs. Shapes come from the blobs, not from the shapes declared in the model, which
 * lets the graph run at another input size. The closing transposed convolution is captured as a
 * description and its sigmoid only sets a flag. DEQUANTIZE operators have to be folded beforehand,
 * because one left in the list stops the lowering with a ConversionError.
 */
#include "tools/netconv/tflite_lowering.h"

#include <algorithm>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

constexpr const char* kTransposedConvolution = "Convolution2DTransposeBias";

// Padding in pixels on either side of one axis, and the output size that results from it.
struct AxisPadding {
  int before, after, out;
};

// TFLite's output size and padding along one axis; SAME puts the odd pixel
// after the data, as TFLite does.
AxisPadding PaddingFor(TflitePadding padding, int in, int kernel, int stride, int dilation) {
  // Span of the dilated kernel in input pixels: a kernel of 3 with dilation 2 covers 5.
  const int effective = (kernel - 1) * dilation + 1;
  if (stride < 1 || dilation < 1 || kernel < 1)
    throw ConversionError("convolution with a non-positive kernel, stride or dilation");
  if (padding == TflitePadding::kValid) {
    if (in < effective) throw ConversionError("VALID convolution window larger than its input");
    // Input pixels left over after the last full step are dropped: in = 10, effective = 3, stride
    // = 2 gives 7 / 2 + 1 = 4.
    return {0, 0, (in - effective) / stride + 1};
  }
  // SAME output is the input divided by the stride, rounded up, whatever the kernel. For in = 256,
  // kernel = 3, stride = 2: out = 128, total = 127 * 2 + 3 - 256 = 1, split as 0 before and 1
  // after.
  const int out = (in + stride - 1) / stride;
  // The lower bound of 0 matters when the stride exceeds the kernel: in = 4, kernel = 1, stride =
  // 2 would otherwise give a padding of -1.
  const int total = std::max((out - 1) * stride + effective - in, 0);
  return {total / 2, total - total / 2, out};
}

// State of one lowering pass, meant for a single Run. It holds references to the model and the
// graph, so both must outlive it.
class Lowering {
 public:
  Lowering(const TfliteModel& model, LayerGraph& graph)
      : model_(model), graph_(graph), blobOf_(model.tensors.size(), -1) {}

  // Binds the model's only input to `inputBlob`, which must already exist in the graph, then
  // lowers the operators in order. The binding comes first because the first operators look it up.
  TransposedConvolutionHead Run(int inputBlob) {
    if (model_.inputs.size() != 1 || model_.outputs.size() != 1) {
      throw ConversionError("expected a model with one input and one output");
    }
    blobOf_[static_cast<size_t>(model_.inputs[0])] = inputBlob;
    for (const TfliteOperator& op : model_.operators) Lower(op);
    // Both marks are needed: the input index shows that a head was captured, the flag that a
    // sigmoid read its result and wrote the model's output.
    if (head_.input < 0 || !finalSigmoid_) {
      throw ConversionError("the model does not end in a transposed convolution followed by a sigmoid");
    }
    return head_;
  }

 private:
  const TfliteTensor& TensorAt(int index) const { return model_.tensors[static_cast<size_t>(index)]; }

  // Constants have no blob, so an operator that expects a feature map and gets a constant fails
  // here. So does one that reads the transposed convolution's output, which is left undefined on
  // purpose.
  int BlobOf(int tensor) const {
    const int blob = blobOf_[static_cast<size_t>(tensor)];
    if (blob < 0) throw ConversionError("tensor '" + TensorAt(tensor).name + "' is not a computed feature map here");
    return blob;
  }

  // Returns a reference into the model, so nothing is copied until the caller stores it. An
  // `expectedCount` of -1, which ElementCount gives for an invalid shape, matches no size and
  // therefore throws.
  const std::vector<float>& Floats(int tensor, int64_t expectedCount) const {
    const TfliteTensor& t = TensorAt(tensor);
    if (!t.constant || t.values.empty())
      throw ConversionError("tensor '" + t.name + "' is not a constant float tensor");
    if (static_cast<int64_t>(t.values.size()) != expectedCount) {
      throw ConversionError("constant '" + t.name + "' has " + std::to_string(t.values.size()) + " values, expected " +
                            std::to_string(expectedCount));
    }
    return t.values;
  }

  // Returned by value, since callers keep the shape across AddLayer calls, which may grow the blob
  // list and would invalidate a reference.
  Blob Shape(int blob) const { return graph_.blobs[static_cast<size_t>(blob)]; }

  void Define(int tensor, int blob) { blobOf_[static_cast<size_t>(tensor)] = blob; }

  static void RequireNoActivation(const TfliteOperator& op) {
    if (op.activation != TfliteActivation::kNone) throw ConversionError("fused activations are not supported");
  }

  // `inputs` is a minimum, because a convolution may carry an optional bias after its weights; the
  // output count must be exactly one.
  static void RequireArity(const TfliteOperator& op, size_t inputs) {
    if (op.inputs.size() < inputs || op.outputs.size() != 1) {
      throw ConversionError("operator " + std::to_string(op.builtin) + " has too few inputs or not one output");
    }
  }

  void Lower(const TfliteOperator& op) {
    switch (op.builtin) {
      case tflite_op::kConv2d:
      case tflite_op::kDepthwiseConv2d:
        LowerConvolution(op);
        break;
      case tflite_op::kHardSwish:
        LowerHardSwish(op);
        break;
      case tflite_op::kRelu:
        LowerUnary(op, ReluLayer{});
        break;
      case tflite_op::kLogistic:
        LowerLogistic(op);
        break;
      case tflite_op::kAveragePool2d:
        LowerAveragePool(op);
        break;
      case tflite_op::kMean:
        LowerMean(op);
        break;
      case tflite_op::kMul:
        LowerMul(op);
        break;
      case tflite_op::kAdd:
        LowerAdd(op);
        break;
      case tflite_op::kResizeBilinear:
        LowerResize(op);
        break;
      case tflite_op::kCustom:
        if (op.customCode != kTransposedConvolution)
          throw ConversionError("unsupported custom operator " + op.customCode);
        // Adds no layer: the head is handed back to the caller of Run.
        CaptureHead(op);
        break;
      case tflite_op::kDequantize:
        throw ConversionError("DEQUANTIZE left in the graph: fold it first");
      default:
        throw ConversionError("unsupported operator " + std::to_string(op.builtin));
    }
  }

  // Handles both convolution kinds; a depthwise one becomes a grouped convolution with one group
  // per channel and one input channel per group.
  void LowerConvolution(const TfliteOperator& op) {
    RequireArity(op, 2);
    RequireNoActivation(op);
    const bool depthwise = op.builtin == tflite_op::kDepthwiseConv2d;
    const int in = BlobOf(op.inputs[0]);
    const Blob x = Shape(in);
    const std::vector<int32_t>& ws = TensorAt(op.inputs[1]).shape;
    // The last weight dimension equals the input channels in both layouts, since a depthwise
    // multiplier other than 1 is refused below.
    if (ws.size() != 4 || ws[3] != x.channels) {
      throw ConversionError("convolution weights do not match the input channels");
    }
    const int kh = ws[1], kw = ws[2];
    const int outChannels = depthwise ? x.channels : ws[0];
    if (depthwise && (ws[0] != 1 || op.depthMultiplier != 1)) {
      throw ConversionError("depthwise convolutions with a channel multiplier are not supported");
    }
    const std::vector<float>& w = Floats(op.inputs[1], ElementCount(ws));

    ConvolutionLayer conv;
    conv.kernelH = kh;
    conv.kernelW = kw;
    conv.strideH = op.strideH;
    conv.strideW = op.strideW;
    conv.dilationH = op.dilationH;
    conv.dilationW = op.dilationW;
    conv.groups = depthwise ? x.channels : 1;
    const int inPerGroup = depthwise ? 1 : x.channels;
    conv.weights.resize(static_cast<size_t>(outChannels) * inPerGroup * kh * kw);
    // TFLite keeps [out][y][x][in] (depthwise: [1][y][x][channel]); the layer wants [out][in][y][x].
    for (int o = 0; o < outChannels; ++o) {
      for (int i = 0; i < inPerGroup; ++i) {
        for (int ky = 0; ky < kh; ++ky) {
          for (int kx = 0; kx < kw; ++kx) {
            // Depthwise example with a 3x3 kernel and 16 channels: for o = 2, ky = 1, kx = 0 the
            // source is (1 * 3 + 0) * 16 + 2 = 50 and the destination is (2 * 3 + 1) * 3 + 0 = 21.
            const size_t src = depthwise ? (static_cast<size_t>(ky) * kw + kx) * x.channels + o
                                         : ((static_cast<size_t>(o) * kh + ky) * kw + kx) * x.channels + i;
            conv.weights[((static_cast<size_t>(o) * inPerGroup + i) * kh + ky) * kw + kx] = w[src];
          }
        }
      }
    }
    // The bias may be missing or marked as omitted by index -1; conv.bias then stays empty.
    if (op.inputs.size() > 2 && op.inputs[2] >= 0) conv.bias = Floats(op.inputs[2], outChannels);

    // Padding follows the size of the actual blob, as SAME depends on it: with kernel 3 and stride
    // 2, a height of 256 pads 0 and 1, while 255 pads 1 and 1.
    const AxisPadding rows = PaddingFor(op.padding, x.height, kh, op.strideH, op.dilationH);
    const AxisPadding cols = PaddingFor(op.padding, x.width, kw, op.strideW, op.dilationW);
    conv.padTop = rows.before;
    conv.padBottom = rows.after;
    conv.padLeft = cols.before;
    conv.padRight = cols.after;
    conv.padEnabled = rows.before + rows.after + cols.before + cols.after > 0;
    Define(op.outputs[0], graph_.AddLayer(std::move(conv), {in}, outChannels, rows.out, cols.out));
  }

  // Builds the product from two branches that both read x. For x = 1 the gate is 4 and the other
  // branch 1/6, giving 2/3; for x = -4 the gate is 0 and so is the result.
  void LowerHardSwish(const TfliteOperator& op) {
    RequireArity(op, 1);
    const int x = BlobOf(op.inputs[0]);
    const Blob s = Shape(x);
    const size_t c = static_cast<size_t>(s.channels);
    const int shifted = graph_.AddLayer(ScaleLayer{std::vector<float>(c, 1.0f), std::vector<float>(c, 3.0f)}, {x},
                                        s.channels, s.height, s.width);
    ReluLayer relu6;
    // The upper clip is what makes large inputs pass unchanged: x = 5 gives a gate of 6 instead of
    // 8, and 5/6 * 6 = 5.
    relu6.reluType = 3;
    const int gate = graph_.AddLayer(relu6, {shifted}, s.channels, s.height, s.width);
    const int sixth =
        graph_.AddLayer(ScaleLayer{std::vector<float>(c, 1.0f / 6.0f), {}}, {x}, s.channels, s.height, s.width);
    Define(op.outputs[0],
           graph_.AddLayer(EltwiseLayer{EltwiseLayer::kProduct, {}}, {sixth, gate}, s.channels, s.height, s.width));
  }

  // For layers that keep the shape of their single input; `params` decides which layer is added.
  void LowerUnary(const TfliteOperator& op, LayerParams params) {
    RequireArity(op, 1);
    const int x = BlobOf(op.inputs[0]);
    const Blob s = Shape(x);
    Define(op.outputs[0], graph_.AddLayer(std::move(params), {x}, s.channels, s.height, s.width));
  }

  // Separates the closing sigmoid from those inside the network. Only one that reads the captured
  // head's output is left out; the others become ordinary layers. This relies on the head being
  // captured earlier in the operator list.
  void LowerLogistic(const TfliteOperator& op) {
    RequireArity(op, 1);
    if (head_.input >= 0 && op.inputs[0] == headOutput_) {
      if (op.outputs[0] != model_.outputs[0])
        throw ConversionError("the transposed convolution feeds more than the output");
      finalSigmoid_ = true;  // the runner's two-channel softmax computes it
      return;
    }
    LowerUnary(op, SigmoidLayer{});
  }

  // Shared by AVERAGE_POOL_2D and MEAN, whose callers have already checked that the whole plane is
  // averaged. Kernel and stride are set to the actual plane size along with the global flag, and
  // the output is 1x1 per channel.
  void AddGlobalAverage(const TfliteOperator& op) {
    const int x = BlobOf(op.inputs[0]);
    const Blob s = Shape(x);
    PoolingLayer pool;
    pool.global = true;
    pool.method = PoolingLayer::kAverage;
    pool.kernelH = pool.strideH = s.height;
    pool.kernelW = pool.strideW = s.width;
    Define(op.outputs[0], graph_.AddLayer(pool, {x}, s.channels, 1, 1));
  }

  void LowerAveragePool(const TfliteOperator& op) {
    RequireArity(op, 1);
    RequireNoActivation(op);
    // The window is compared with the declared shape, not the blob's. A 16x16 window on a tensor
    // declared 16x16 still means the whole plane when the blob is 24x24 at another input size.
    const std::vector<int32_t>& declared = TensorAt(op.inputs[0]).shape;
    if (op.padding != TflitePadding::kValid || declared.size() != 4 || op.filterH != declared[1] ||
        op.filterW != declared[2]) {
      throw ConversionError("only average pools over the whole plane are supported");
    }
    AddGlobalAverage(op);
  }

  void LowerMean(const TfliteOperator& op) {
    RequireArity(op, 2);
    std::vector<int32_t> axes = TensorAt(op.inputs[1]).integers;
    // Sorting accepts the axes in either order, {1, 2} or {2, 1}. Negative axis numbers are not
    // normalised and are refused, as is an axis list without constant values.
    std::sort(axes.begin(), axes.end());
    if (!op.keepDims || axes != std::vector<int32_t>{1, 2}) {
      throw ConversionError("only MEAN over height and width with kept dimensions is supported");
    }
    AddGlobalAverage(op);
  }

  void LowerMul(const TfliteOperator& op) {
    RequireArity(op, 2);
    RequireNoActivation(op);
    int full = BlobOf(op.inputs[0]);
    int other = BlobOf(op.inputs[1]);
    const auto isVector = [this](int blob) { return Shape(blob).height == 1 && Shape(blob).width == 1; };
    // Puts the full-size operand first whichever way the model wrote it. Two 1x1 operands are not
    // swapped and pass as equal shapes.
    if (isVector(full) && !isVector(other)) std::swap(full, other);
    const Blob a = Shape(full), b = Shape(other);
    const bool same = a.height == b.height && a.width == b.width;
    if (a.channels != b.channels || !(same || isVector(other))) {
      throw ConversionError("MUL operands are neither equal in shape nor a per-channel scaling");
    }
    // The runtime takes the per-channel product only for operands that differ
    // in both height and width.
    if (!same && (a.height == 1 || a.width == 1)) {
      throw ConversionError("per-channel scaling of a tensor one row or column wide");
    }
    Define(op.outputs[0],
           graph_.AddLayer(EltwiseLayer{EltwiseLayer::kProduct, {}}, {full, other}, a.channels, a.height, a.width));
  }

  // Only equal shapes are added, with no broadcasting; a constant operand already fails in BlobOf.
  void LowerAdd(const TfliteOperator& op) {
    RequireArity(op, 2);
    RequireNoActivation(op);
    const int a = BlobOf(op.inputs[0]);
    const int b = BlobOf(op.inputs[1]);
    const Blob sa = Shape(a), sb = Shape(b);
    if (sa.channels != sb.channels || sa.height != sb.height || sa.width != sb.width) {
      throw ConversionError("ADD operands differ in shape");
    }
    Define(op.outputs[0],
           graph_.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {a, b}, sa.channels, sa.height, sa.width));
  }

  // The resize target is a constant for the model's own input size; at another
  // size the same scale factor applies.
  static int ScaledTarget(int target, int actualIn, int declaredIn) {
    const int64_t scaled = static_cast<int64_t>(target) * actualIn;
    if (declaredIn <= 0 || scaled % declaredIn != 0)
      throw ConversionError("resize target does not scale to this input size");
    return static_cast<int>(scaled / declaredIn);
  }

  void LowerResize(const TfliteOperator& op) {
    RequireArity(op, 2);
    if (!op.halfPixelCenters || op.alignCorners) {
      throw ConversionError("only bilinear resizes with half-pixel centres are supported");
    }
    const int x = BlobOf(op.inputs[0]);
    const Blob s = Shape(x);
    // Two values, height then width. The list is empty when the size is not an int32 constant, and
    // the check below then throws.
    const std::vector<int32_t>& target = TensorAt(op.inputs[1]).integers;
    const std::vector<int32_t>& declared = TensorAt(op.inputs[0]).shape;
    if (target.size() != 2 || declared.size() != 4) throw ConversionError("resize without a constant 2-value size");
    const int outH = ScaledTarget(target[0], s.height, declared[1]);
    const int outW = ScaledTarget(target[1], s.width, declared[2]);
    Define(op.outputs[0], graph_.AddLayer(ResizeLayer{0}, {x}, s.channels, outH, outW));
  }

  // Records the transposed convolution without defining a blob for its output, so that only the
  // closing sigmoid can follow it. Shapes, strides and padding are checked here because no layer
  // is built from them in this pass.
  void CaptureHead(const TfliteOperator& op) {
    RequireArity(op, 3);
    if (head_.input >= 0) throw ConversionError("more than one transposed convolution");
    if (op.customOptions.size() != 12)
      throw ConversionError("transposed convolution options are not three int32 values");
    int32_t options[3];
    for (int i = 0; i < 3; ++i) {
      const uint8_t* p = op.customOptions.data() + 4 * i;
      // Assembles a little-endian int32 byte by byte, independent of the host's byte order. The
      // top byte is widened to unsigned first so that its shift does not run into the sign bit of
      // an int.
      options[i] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    const int padding = options[0];  // 1 SAME, 2 VALID
    const int in = BlobOf(op.inputs[0]);
    const Blob x = Shape(in);
    const std::vector<int32_t>& ws = TensorAt(op.inputs[1]).shape;
    if (ws.size() != 4 || ws[3] != x.channels)
      throw ConversionError("transposed convolution weights do not match its input");
    head_.input = in;
    head_.outChannels = ws[0];
    head_.kernelH = ws[1];
    head_.kernelW = ws[2];
    head_.inChannels = ws[3];
    head_.strideW = options[1];
    head_.strideH = options[2];
    if (head_.strideH < 1 || head_.strideW < 1) throw ConversionError("transposed convolution with a stride below 1");
    // SAME keeps out = in * stride: nothing to crop only when the kernel does not exceed the stride.
    const bool cropNeeded = padding == 1 && (head_.kernelH > head_.strideH || head_.kernelW > head_.strideW);
    if ((padding != 1 && padding != 2) || cropNeeded)
      throw ConversionError("transposed convolution padding not supported");
    head_.weights = Floats(op.inputs[1], ElementCount(ws));
    head_.bias = Floats(op.inputs[2], head_.outChannels);
    headOutput_ = op.outputs[0];
  }

  const TfliteModel& model_;
  LayerGraph& graph_;
  // Blob index for each tensor index, or -1 while the tensor has no blob.
  std::vector<int> blobOf_;
  TransposedConvolutionHead head_;
  // Tensor index of the captured head's output, compared with the input of each LOGISTIC; -1 until
  // a head is captured.
  int headOutput_ = -1;
  bool finalSigmoid_ = false;
};

}  // namespace

// Moves the constant to the DEQUANTIZE's output tensor, so that consumers keep their input indices
// and find float values there. The other operators keep their order, which the lowering depends
// on.
void FoldDequantize(TfliteModel& model) {
  std::vector<TfliteOperator> kept;
  for (TfliteOperator& op : model.operators) {
    if (op.builtin != tflite_op::kDequantize) {
      kept.push_back(std::move(op));
      continue;
    }
    if (op.inputs.size() != 1 || op.outputs.size() != 1)
      throw ConversionError("DEQUANTIZE without one input and one output");
    const TfliteTensor& source = model.tensors[static_cast<size_t>(op.inputs[0])];
    TfliteTensor& target = model.tensors[static_cast<size_t>(op.outputs[0])];
    // The type still names the stored float16 format even though `values` already holds floats, so
    // it can be tested here.
    if (!source.constant || source.values.empty() || source.type != static_cast<int>(TfliteType::kFloat16)) {
      throw ConversionError("DEQUANTIZE of '" + source.name + "' is not a widening of float16 constants");
    }
    // Copied rather than moved, so that another operator reading the same source still finds its
    // values.
    target.values = source.values;
    target.constant = true;
  }
  model.operators = std::move(kept);
}

// Each call uses a fresh Lowering, so no head or blob mapping carries over between models.
TransposedConvolutionHead LowerSegmentationBody(const TfliteModel& model, LayerGraph& graph, int inputBlob) {
  return Lowering(model, graph).Run(inputBlob);
}

}  // namespace netconv
