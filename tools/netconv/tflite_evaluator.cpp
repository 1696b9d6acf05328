/*
 * Runs a TFLite graph operator by operator with plain float loops and returns chosen tensors.
 * EvaluateTflite keeps a table of values indexed by tensor number, fills in the constants and the
 * input, then walks the operators in list order, so producers must be listed before their readers.
 * Each operator reads from the table, usually through AsMap, and its single result goes back into
 * it. A computed tensor is dropped after its last reader unless it was asked for or is a graph
 * output. Unsupported operators, options and shapes throw ConversionError.
 */
#include "tools/netconv/tflite_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

void Fail(const std::string& what) { throw ConversionError("tflite evaluator: " + what); }

// Every tensor value during evaluation: a feature map or a constant, with its shape.
struct Value {
  std::vector<int32_t> shape;
  std::vector<float> data;
  // False until the tensor is computed, and false again after its storage is released, so a read
  // at the wrong time is reported instead of returning an empty tensor.
  bool present = false;
};

// Copies the data, so operators can work on the map without changing the table entry.
HwcTensor AsMap(const Value& v) {
  if (v.shape.size() != 4 || v.shape[0] != 1) Fail("expected a batch-1 NHWC tensor");
  HwcTensor t;
  t.height = v.shape[1];
  t.width = v.shape[2];
  t.channels = v.shape[3];
  t.data = v.data;
  return t;
}

// A kept tensor: a batch-1 NHWC map, or a [1, rows, values] table as a map of
// one row.
HwcTensor AsOutput(const Value& v) {
  if (v.shape.size() != 3) return AsMap(v);
  if (v.shape[0] != 1) Fail("expected a batch-1 tensor");
  HwcTensor t;
  t.height = 1;
  // A [1, 10, 4] table becomes 1 x 10 x 4: the rows lie along the width and each row's values are
  // the channels.
  t.width = v.shape[1];
  t.channels = v.shape[2];
  t.data = v.data;
  return t;
}

// Takes the map by value and moves its data out, so a temporary result enters the table without a
// copy of its values.
Value FromMap(HwcTensor t) {
  Value v;
  v.shape = {1, t.height, t.width, t.channels};
  v.data = std::move(t.data);
  v.present = true;
  return v;
}

float Activate(float v, TfliteActivation activation) {
  switch (activation) {
    case TfliteActivation::kNone:
      return v;
    case TfliteActivation::kRelu:
      return std::max(v, 0.0f);
    case TfliteActivation::kRelu6:
      return std::min(std::max(v, 0.0f), 6.0f);
    default:
      // An activation that is not handled stops the evaluation; passing the value through would
      // give a wrong reference result.
      Fail("unsupported fused activation");
  }
  return v;
}

// Output size and leading padding of one axis, as TFLite computes them.
void Window(TflitePadding padding, int in, int filter, int stride, int dilation, int* out, int* before) {
  // The span a dilated filter covers: 3 taps with dilation 2 reach over 5 cells.
  const int extent = dilation * (filter - 1) + 1;
  // SAME gives the input over the stride, rounded up. Otherwise only whole windows count: input 7,
  // extent 3 and stride 2 give (7 - 3 + 2) / 2 = 3.
  if (padding == TflitePadding::kSame) {
    *out = (in + stride - 1) / stride;
  } else {
    *out = (in - extent + stride) / stride;
  }
  // The padding the last window needs, with an odd cell going to the end: input 6, filter 3,
  // stride 2 with SAME gives 3 outputs, a total of 2 * 2 + 3 - 6 = 1, and 0 in front. Without SAME
  // the windows fit and the total is 0.
  const int total = std::max((*out - 1) * stride + extent - in, 0);
  *before = total / 2;
  if (*out < 1) Fail("window larger than its input");
}

HwcTensor Convolve(const TfliteOperator& op, const HwcTensor& x, const Value& w, const Value* bias, bool depthwise) {
  if (w.shape.size() != 4) Fail("convolution weights are not 4-D");
  // Ordinary weights are ordered output, row, column, input; depthwise weights are 1, row, column,
  // output. That is why the output count comes from a different dimension in each case.
  const int kh = w.shape[1], kw = w.shape[2];
  const int multiplier = depthwise ? op.depthMultiplier : 1;
  const int outChannels = depthwise ? w.shape[3] : w.shape[0];
  // Checked up front because the loops index the weights by the input's channel count or the
  // output count without further tests.
  if ((depthwise && (w.shape[0] != 1 || outChannels != x.channels * multiplier)) ||
      (!depthwise && w.shape[3] != x.channels)) {
    Fail("convolution weights do not fit the input");
  }
  int outH, outW, top, left;
  Window(op.padding, x.height, kh, op.strideH, op.dilationH, &outH, &top);
  Window(op.padding, x.width, kw, op.strideW, op.dilationW, &outW, &left);
  HwcTensor out(outH, outW, outChannels);
  for (int y = 0; y < outH; ++y) {
    for (int col = 0; col < outW; ++col) {
      for (int o = 0; o < outChannels; ++o) {
        double sum = bias != nullptr ? bias->data[static_cast<size_t>(o)] : 0.0;
        for (int ky = 0; ky < kh; ++ky) {
          const int iy = y * op.strideH + ky * op.dilationH - top;
          // Padding cells count as zero, so skipping them leaves the sum right.
          if (iy < 0 || iy >= x.height) continue;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = col * op.strideW + kx * op.dilationW - left;
            if (ix < 0 || ix >= x.width) continue;
            // Each input channel feeds `multiplier` consecutive outputs: with a multiplier of 2,
            // output 5 reads channel 2.
            if (depthwise) {
              sum += static_cast<double>(x.at(iy, ix, o / multiplier)) *
                     w.data[(static_cast<size_t>(ky) * kw + kx) * outChannels + o];
            } else {
              // The weights for one output and tap are contiguous over the inputs. With a 3 x 3
              // kernel and 16 inputs, output 1 starts at 9 * 16 = 144.
              const float* wv = w.data.data() + ((static_cast<size_t>(o) * kh + ky) * kw + kx) * x.channels;
              for (int i = 0; i < x.channels; ++i) sum += static_cast<double>(x.at(iy, ix, i)) * wv[i];
            }
          }
        }
        // The sum is narrowed to float once, after all taps and the bias, and the activation is
        // applied last.
        out.at(y, col, o) = Activate(static_cast<float>(sum), op.activation);
      }
    }
  }
  return out;
}

// Averages each channel over the whole plane into a 1 x 1 map; it serves both the average pool and
// MEAN.
HwcTensor PlaneMean(const HwcTensor& x) {
  HwcTensor out(1, 1, x.channels);
  for (int c = 0; c < x.channels; ++c) {
    double sum = 0;
    for (int y = 0; y < x.height; ++y) {
      for (int col = 0; col < x.width; ++col) sum += x.at(y, col, c);
    }
    out.at(0, 0, c) = static_cast<float>(sum / (static_cast<double>(x.height) * x.width));
  }
  return out;
}

// Element-wise ADD or MUL, the second operand possibly broadcast over the plane.
HwcTensor Binary(const HwcTensor& a0, const HwcTensor& b0, bool multiply, TfliteActivation activation) {
  // ADD and MUL give the same result with their operands exchanged, so a 1 x 1 first operand is
  // swapped into second place and the loop handles only one broadcast case. If both are 1 x 1, no
  // swap is needed.
  const bool aBroadcast = a0.height == 1 && a0.width == 1 && (b0.height != 1 || b0.width != 1);
  const HwcTensor& a = aBroadcast ? b0 : a0;
  const HwcTensor& b = aBroadcast ? a0 : b0;
  const bool broadcast = b.height == 1 && b.width == 1;
  // Broadcasting covers height and width only; the channel counts must match even then.
  if (a.channels != b.channels || (!broadcast && (a.height != b.height || a.width != b.width)))
    Fail("operands do not broadcast");
  HwcTensor out = a;
  for (int y = 0; y < a.height; ++y) {
    for (int col = 0; col < a.width; ++col) {
      for (int c = 0; c < a.channels; ++c) {
        const float other = broadcast ? b.at(0, 0, c) : b.at(y, col, c);
        const float v = a.at(y, col, c);
        out.at(y, col, c) = Activate(multiply ? v * other : v + other, activation);
      }
    }
  }
  return out;
}

// MediaPipe's Convolution2DTransposeBias: options {padding, stride_w, stride_h}.
HwcTensor TransposeConvolve(const TfliteOperator& op, const HwcTensor& x, const Value& w, const Value& bias) {
  // The options are three 32-bit integers, hence 12 bytes. They are copied out with memcpy because
  // a byte buffer need not be aligned for them.
  if (op.customOptions.size() != 12 || w.shape.size() != 4 || w.shape[3] != x.channels) Fail("transposed convolution");
  int32_t options[3];
  std::memcpy(options, op.customOptions.data(), sizeof options);
  const int sw = options[1], sh = options[2];
  const int outC = w.shape[0], kh = w.shape[1], kw = w.shape[2];
  // Padding 1 makes the output exactly input times stride. A kernel no larger than the stride
  // keeps the last block inside that size, so the writes below need no bounds test.
  if ((options[0] == 1 && (kh > sh || kw > sw)) || sw < 1 || sh < 1) Fail("transposed convolution padding");
  const int outH = options[0] == 1 ? x.height * sh : (x.height - 1) * sh + kh;
  const int outW = options[0] == 1 ? x.width * sw : (x.width - 1) * sw + kw;
  // Blocks overlap when the kernel is larger than the stride, so contributions are gathered in
  // double and narrowed only after the last one.
  std::vector<double> acc(static_cast<size_t>(outH) * outW * outC, 0.0);
  for (int y = 0; y < x.height; ++y) {
    for (int col = 0; col < x.width; ++col) {
      for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
          for (int o = 0; o < outC; ++o) {
            const float* wv = w.data.data() + ((static_cast<size_t>(o) * kh + ky) * kw + kx) * x.channels;
            double sum = 0;
            for (int i = 0; i < x.channels; ++i) sum += static_cast<double>(x.at(y, col, i)) * wv[i];
            // Input row y starts its block at y * sh: with a stride of 2, row 1 and kernel row 1
            // land in output row 3.
            acc[((static_cast<size_t>(y) * sh + ky) * outW + col * sw + kx) * outC + o] += sum;
          }
        }
      }
    }
  }
  HwcTensor out(outH, outW, outC);
  // The bias is added once per output value, not once per contribution. The channel varies
  // fastest, so i modulo outC selects it.
  for (size_t i = 0; i < acc.size(); ++i)
    out.data[i] = static_cast<float>(acc[i] + bias.data[i % static_cast<size_t>(outC)]);
  return out;
}

// MAX_POOL_2D: cells of the padding do not take part.
HwcTensor MaxPool(const TfliteOperator& op, const HwcTensor& x) {
  int outH, outW, top, left;
  Window(op.padding, x.height, op.filterH, op.strideH, 1, &outH, &top);
  Window(op.padding, x.width, op.filterW, op.strideW, 1, &outW, &left);
  HwcTensor out(outH, outW, x.channels);
  for (int y = 0; y < outH; ++y) {
    for (int col = 0; col < outW; ++col) {
      for (int c = 0; c < x.channels; ++c) {
        // Starting from minus infinity lets a window of negative values return its true maximum; 0
        // would win over them.
        float m = -std::numeric_limits<float>::infinity();
        for (int ky = 0; ky < op.filterH; ++ky) {
          const int iy = y * op.strideH + ky - top;
          for (int kx = 0; kx < op.filterW; ++kx) {
            const int ix = col * op.strideW + kx - left;
            if (iy >= 0 && iy < x.height && ix >= 0 && ix < x.width) m = std::max(m, x.at(iy, ix, c));
          }
        }
        out.at(y, col, c) = Activate(m, op.activation);
      }
    }
  }
  return out;
}

// PAD with zeros; the paddings are (before, after) per NHWC axis.
HwcTensor Pad(const HwcTensor& x, const Value& paddings) {
  const std::vector<float>& p = paddings.data;
  // Eight numbers, two for each axis in the order batch, height, width, channels; the first two
  // must be 0 because these maps have no batch axis.
  if (p.size() != 8 || p[0] != 0 || p[1] != 0) Fail("PAD of the batch axis");
  for (float v : p) {
    if (v < 0) Fail("negative PAD");
  }
  const int top = static_cast<int>(p[2]), left = static_cast<int>(p[4]), front = static_cast<int>(p[6]);
  // Paddings 0, 0, 1, 1, 0, 2, 0, 0 turn a 4 x 4 map into 6 x 6, with the input starting at row 1,
  // column 0.
  HwcTensor out(x.height + top + static_cast<int>(p[3]), x.width + left + static_cast<int>(p[5]),
                x.channels + front + static_cast<int>(p[7]));
  for (int y = 0; y < x.height; ++y) {
    for (int col = 0; col < x.width; ++col) {
      for (int c = 0; c < x.channels; ++c) out.at(y + top, col + left, c + front) = x.at(y, col, c);
    }
  }
  return out;
}

// CONCATENATION of row-major tensors of one rank along `axis`.
Value Concatenate(const std::vector<const Value*>& inputs, int axis) {
  const std::vector<int32_t>& first = inputs.at(0)->shape;
  const int rank = static_cast<int>(first.size());
  // A negative axis counts from the end: -1 of rank 4 is axis 3.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) Fail("concatenation axis");
  Value out;
  out.shape = first;
  out.shape[static_cast<size_t>(axis)] = 0;
  // outer counts the stretches each input is cut into, and inner the values in one step along the
  // axis.
  size_t outer = 1, inner = 1;
  for (int k = 0; k < axis; ++k) outer *= static_cast<size_t>(first[static_cast<size_t>(k)]);
  for (int k = axis + 1; k < rank; ++k) inner *= static_cast<size_t>(first[static_cast<size_t>(k)]);
  for (const Value* v : inputs) {
    if (v->shape.size() != first.size()) Fail("concatenated tensors of different ranks");
    for (int k = 0; k < rank; ++k) {
      if (k != axis && v->shape[static_cast<size_t>(k)] != first[static_cast<size_t>(k)])
        Fail("concatenated tensors differ off the axis");
    }
    out.shape[static_cast<size_t>(axis)] += v->shape[static_cast<size_t>(axis)];
  }
  // Takes one run from each input in turn, so they interleave in row-major order. Shapes [1, 2, 2,
  // 3] and [1, 2, 2, 5] on axis 3 give 4 rounds of 3 + 5 values.
  for (size_t o = 0; o < outer; ++o) {
    for (const Value* v : inputs) {
      const size_t run = inner * static_cast<size_t>(v->shape[static_cast<size_t>(axis)]);
      out.data.insert(out.data.end(), v->data.begin() + static_cast<ptrdiff_t>(o * run),
                      v->data.begin() + static_cast<ptrdiff_t>((o + 1) * run));
    }
  }
  out.present = true;
  return out;
}

// A resize target in the model is meant for the declared input size. When the graph runs at
// another size the target grows in proportion: target 32 for a declared 16 becomes 36 for an
// actual 18. The division must be exact, and the product is taken in 64 bits.
int ScaledSize(int target, int actual, int declared) {
  if (declared <= 0 || (static_cast<int64_t>(target) * actual) % declared != 0) Fail("resize target does not scale");
  return static_cast<int>(static_cast<int64_t>(target) * actual / declared);
}

}  // namespace

HwcTensor ResizeBilinearHalfPixel(const HwcTensor& x, int height, int width) {
  const float scaleY = static_cast<float>(x.height) / static_cast<float>(height);
  const float scaleX = static_cast<float>(x.width) / static_cast<float>(width);
  HwcTensor out(height, width, x.channels);
  for (int y = 0; y < height; ++y) {
    // Maps the centre of the output pixel into the input. Going from 2 to 4 rows, row 1 gives 1.5
    // * 0.5 - 0.5 = 0.25, a mix of 0.75 of row 0 and 0.25 of row 1.
    const float inY = (static_cast<float>(y) + 0.5f) * scaleY - 0.5f;
    // At the borders both neighbours clamp to the same row: row 0 of that example maps to -0.25,
    // where y0 and y1 are both 0. The weights still add up to 1, so the edge value is repeated.
    const int y0 = std::max(static_cast<int>(std::floor(inY)), 0);
    const int y1 = std::min(static_cast<int>(std::ceil(inY)), x.height - 1);
    const float dy = inY - std::floor(inY);
    for (int col = 0; col < width; ++col) {
      const float inX = (static_cast<float>(col) + 0.5f) * scaleX - 0.5f;
      const int x0 = std::max(static_cast<int>(std::floor(inX)), 0);
      const int x1 = std::min(static_cast<int>(std::ceil(inX)), x.width - 1);
      const float dx = inX - std::floor(inX);
      for (int c = 0; c < x.channels; ++c) {
        out.at(y, col, c) = x.at(y0, x0, c) * (1 - dy) * (1 - dx) + x.at(y1, x0, c) * dy * (1 - dx) +
                            x.at(y0, x1, c) * (1 - dy) * dx + x.at(y1, x1, c) * dy * dx;
      }
    }
  }
  return out;
}

std::map<int, HwcTensor> EvaluateTflite(const TfliteModel& model, const HwcTensor& input,
                                        const std::vector<int>& keep) {
  // Sized once and never grown, so references and pointers to its elements hold while an operator
  // runs.
  std::vector<Value> values(model.tensors.size());
  for (size_t i = 0; i < model.tensors.size(); ++i) {
    const TfliteTensor& t = model.tensors[i];
    if (!t.constant) continue;
    values[i].shape = t.shape;
    values[i].data = t.values;
    // Constants stored as integers, such as axes, sizes and paddings, become floats too, so that
    // operators read one kind of data.
    if (t.values.empty()) values[i].data.assign(t.integers.begin(), t.integers.end());
    values[i].present = true;
  }
  if (model.inputs.size() != 1) Fail("expected one graph input");
  // The map's own size is used here, which may differ from the declared one; the pool and resize
  // cases below allow for that.
  values[static_cast<size_t>(model.inputs[0])] = FromMap(input);

  std::vector<bool> kept(model.tensors.size(), false);
  for (int k : keep) kept.at(static_cast<size_t>(k)) = true;
  for (int k : model.outputs) kept[static_cast<size_t>(k)] = true;
  // The index of the last operator that reads each tensor. Later readers overwrite earlier ones,
  // since the loop runs in execution order.
  std::vector<size_t> lastUse(model.tensors.size(), 0);
  for (size_t n = 0; n < model.operators.size(); ++n) {
    for (int in : model.operators[n].inputs) {
      // A negative index stands for an optional input that is left out.
      if (in >= 0) lastUse[static_cast<size_t>(in)] = n;
    }
  }

  for (size_t n = 0; n < model.operators.size(); ++n) {
    const TfliteOperator& op = model.operators[n];
    // Checked access to the operator's k-th input. The reference stays valid through the switch,
    // because the table is changed only after it.
    const auto in = [&](size_t k) -> const Value& {
      if (k >= op.inputs.size() || op.inputs[k] < 0 || !values[static_cast<size_t>(op.inputs[k])].present) {
        Fail("operator " + std::to_string(n) + " reads a missing tensor");
      }
      return values[static_cast<size_t>(op.inputs[k])];
    };
    // The shape written in the model, as opposed to the shape of the value at hand.
    const auto declared = [&](size_t k) { return model.tensors[static_cast<size_t>(op.inputs[k])].shape; };
    if (op.outputs.size() != 1) Fail("operator " + std::to_string(n) + " has not one output");
    Value result;
    switch (op.builtin) {
      case tflite_op::kDequantize:
        // The constants were loaded as floats already, so the value passes through unchanged.
        result = in(0);
        break;
      case tflite_op::kConv2d:
      case tflite_op::kDepthwiseConv2d: {
        // A convolution may have no bias: the third input can be missing or negative.
        const Value* bias = op.inputs.size() > 2 && op.inputs[2] >= 0 ? &in(2) : nullptr;
        result = FromMap(Convolve(op, AsMap(in(0)), in(1), bias, op.builtin == tflite_op::kDepthwiseConv2d));
        break;
      }
      case tflite_op::kRelu:
      case tflite_op::kRelu6:
      case tflite_op::kHardSwish:
      case tflite_op::kLogistic: {
        // These four work value by value on a copy, so the shape carries over and the input stays
        // intact for other readers.
        result = in(0);
        for (float& v : result.data) {
          switch (op.builtin) {
            case tflite_op::kRelu:
              v = std::max(v, 0.0f);
              break;
            case tflite_op::kRelu6:
              v = std::min(std::max(v, 0.0f), 6.0f);
              break;
            case tflite_op::kHardSwish:
              // Gives 0 up to -3 and the value itself from 3 on; in between, 1 becomes 1 * 4 / 6 =
              // 0.67.
              v = v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f;
              break;
            default:
              v = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(v))));
              break;
          }
        }
        break;
      }
      case tflite_op::kAveragePool2d: {
        const std::vector<int32_t> d = declared(0);
        // The filter is compared with the declared plane, not the actual one, so a pool meant for
        // the whole plane still averages all of it when the input has another size.
        if (d.size() != 4 || op.filterH != d[1] || op.filterW != d[2])
          Fail("only whole-plane average pools are supported");
        HwcTensor mean = PlaneMean(AsMap(in(0)));
        for (float& v : mean.data) v = Activate(v, op.activation);
        result = FromMap(std::move(mean));
        break;
      }
      case tflite_op::kMean: {
        std::vector<float> axes = in(1).data;
        // Sorted so that the axes 2, 1 are accepted like 1, 2.
        std::sort(axes.begin(), axes.end());
        if (axes != std::vector<float>{1, 2} || !op.keepDims) Fail("only MEAN over the plane with kept dimensions");
        result = FromMap(PlaneMean(AsMap(in(0))));
        break;
      }
      case tflite_op::kAdd:
      case tflite_op::kMul:
        result = FromMap(Binary(AsMap(in(0)), AsMap(in(1)), op.builtin == tflite_op::kMul, op.activation));
        break;
      case tflite_op::kResizeBilinear: {
        if (!op.halfPixelCenters || op.alignCorners) Fail("only half-pixel bilinear resizes");
        const HwcTensor x = AsMap(in(0));
        const Value& size = in(1);
        const std::vector<int32_t> d = declared(0);
        if (size.data.size() != 2 || d.size() != 4) Fail("resize size operand");
        result = FromMap(ResizeBilinearHalfPixel(x, ScaledSize(static_cast<int>(size.data[0]), x.height, d[1]),
                                                 ScaledSize(static_cast<int>(size.data[1]), x.width, d[2])));
        break;
      }
      case tflite_op::kMaxPool2d:
        result = FromMap(MaxPool(op, AsMap(in(0))));
        break;
      case tflite_op::kPad:
        result = FromMap(Pad(AsMap(in(0)), in(1)));
        break;
      case tflite_op::kReshape: {
        // The declared output shape; the values keep their order.
        result = in(0);
        // This shape is not scaled to the input, so a run at another size than declared fails the
        // count check below if the reshape depends on it.
        result.shape = model.tensors[static_cast<size_t>(op.outputs[0])].shape;
        int64_t count = 1;
        for (int32_t d : result.shape) count *= d;
        if (count != static_cast<int64_t>(result.data.size())) Fail("RESHAPE changes the element count");
        break;
      }
      case tflite_op::kConcatenation: {
        std::vector<const Value*> inputs;
        // Goes through in(), so a missing part is reported before its shape is read.
        for (size_t k = 0; k < op.inputs.size(); ++k) inputs.push_back(&in(k));
        result = Concatenate(inputs, op.axis);
        if (op.activation != TfliteActivation::kNone) Fail("a fused activation on a concatenation");
        break;
      }
      case tflite_op::kCustom:
        if (op.customCode != "Convolution2DTransposeBias") Fail("custom operator " + op.customCode);
        // The operand order is map, weights, bias.
        result = FromMap(TransposeConvolve(op, AsMap(in(0)), in(1), in(2)));
        break;
      default:
        Fail("unsupported operator " + std::to_string(op.builtin));
    }
    // Stored only now, after the inputs were read, since `in` hands out references into the same
    // table.
    values[static_cast<size_t>(op.outputs[0])] = std::move(result);
    for (int i : op.inputs) {
      const size_t t = static_cast<size_t>(i);
      // Frees the large intermediate maps as soon as no later operator reads them. A tensor listed
      // twice as an input is simply cleared twice.
      if (i >= 0 && lastUse[t] == n && !kept[t] && !model.tensors[t].constant) values[t] = Value();
    }
  }

  std::map<int, HwcTensor> out;
  for (size_t i = 0; i < values.size(); ++i) {
    // Covers the tensors in `keep` as well as the graph outputs, so the map can hold more entries
    // than were asked for.
    if (kept[i]) {
      if (!values[i].present) Fail("tensor " + std::to_string(i) + " was not computed");
      out[static_cast<int>(i)] = AsOutput(values[i]);
    }
  }
  return out;
}

}  // namespace netconv
