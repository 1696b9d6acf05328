/*
 * Parses a TFLite flatbuffer into a TfliteModel that holds the tensors, constants and operators of
 * the first subgraph. Operator codes and buffers are collected first, since operators and tensors
 * refer to them by index; tensors follow, and then the operators, whose tensor indices are checked
 * against the finished list. Constant bytes are decoded into floats or integers while their tensor
 * is read, and each operator's options are decoded according to its builtin code. Inconsistent
 * sizes, types or indices raise ConversionError, so later passes can index the tensors directly.
 */
#include "tools/netconv/tflite_model.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/netconv/conversion_error.h"
#include "tools/netconv/flatbuffer_view.h"
#include "tools/netconv/half_float.h"

namespace netconv {
namespace {

// Field indices of the TFLite schema tables.
namespace model_field {
constexpr int kVersion = 0, kOperatorCodes = 1, kSubgraphs = 2, kDescription = 3, kBuffers = 4;
}
namespace opcode_field {
// These are field positions in the schema, not byte offsets, so a field that is not read still
// takes up a number: position 2 is skipped here.
constexpr int kDeprecatedBuiltin = 0, kCustomCode = 1, kBuiltin = 3;
}
namespace subgraph_field {
constexpr int kTensors = 0, kInputs = 1, kOutputs = 2, kOperators = 3;
}
namespace tensor_field {
constexpr int kShape = 0, kType = 1, kBuffer = 2, kName = 3;
}
namespace operator_field {
constexpr int kOpcodeIndex = 0, kInputs = 1, kOutputs = 2, kOptionsType = 3, kOptions = 4, kCustomOptions = 5;
}
namespace buffer_field {
constexpr int kData = 0, kOffset = 1;
}

// BuiltinOptions union members of the options read here.
enum OptionsType : uint8_t {
  kConv2dOptions = 1,
  kDepthwiseConv2dOptions = 2,
  kPool2dOptions = 5,
  kConcatenationOptions = 10,
  kAddOptions = 11,
  kResizeBilinearOptions = 15,
  kMulOptions = 21,
  kReducerOptions = 27,
};

// Gives -1 for operators whose options are not read, which makes ReadOptions return at once.
int ExpectedOptionsType(int builtin) {
  switch (builtin) {
    case tflite_op::kConv2d:
      return kConv2dOptions;
    case tflite_op::kDepthwiseConv2d:
      return kDepthwiseConv2dOptions;
    case tflite_op::kAveragePool2d:
    case tflite_op::kMaxPool2d:
      return kPool2dOptions;
    case tflite_op::kConcatenation:
      return kConcatenationOptions;
    case tflite_op::kAdd:
      return kAddOptions;
    case tflite_op::kResizeBilinear:
      return kResizeBilinearOptions;
    case tflite_op::kMul:
      return kMulOptions;
    case tflite_op::kMean:
      return kReducerOptions;
    default:
      return -1;
  }
}

TfliteActivation Activation(int8_t value) { return static_cast<TfliteActivation>(value); }
// Only the value 1 selects VALID; other values read as SAME.
TflitePadding Padding(int8_t value) { return value == 1 ? TflitePadding::kValid : TflitePadding::kSame; }

// Fills the option fields of `out`, whose builtin code must already be set. The last argument of
// each read is the value used when the field is absent from the table.
void ReadOptions(const FlatBufferView& fb, size_t op, TfliteOperator& out) {
  const int expected = ExpectedOptionsType(out.builtin);
  if (expected < 0) return;
  const size_t t = fb.Table(op, operator_field::kOptions);
  if (t == 0) return;  // every option at its schema default
  // Field positions only make sense for the right table: position 3 is the activation of a
  // convolution but the depth multiplier of a depthwise one.
  if (fb.U8(op, operator_field::kOptionsType, 0) != expected) {
    throw ConversionError("tflite: operator " + std::to_string(out.builtin) + " carries options of another type");
  }
  switch (out.builtin) {
    case tflite_op::kConv2d:
      out.padding = Padding(fb.I8(t, 0, 0));
      // Width comes before height in the table. An absent stride reads as 0, which the lowering
      // refuses, whereas an absent dilation reads as 1.
      out.strideW = fb.I32(t, 1, 0);
      out.strideH = fb.I32(t, 2, 0);
      out.activation = Activation(fb.I8(t, 3, 0));
      out.dilationW = fb.I32(t, 4, 1);
      out.dilationH = fb.I32(t, 5, 1);
      break;
    case tflite_op::kDepthwiseConv2d:
      out.padding = Padding(fb.I8(t, 0, 0));
      out.strideW = fb.I32(t, 1, 0);
      out.strideH = fb.I32(t, 2, 0);
      // The multiplier takes position 3, so activation and dilations sit one place later than in a
      // plain convolution.
      out.depthMultiplier = fb.I32(t, 3, 0);
      out.activation = Activation(fb.I8(t, 4, 0));
      out.dilationW = fb.I32(t, 5, 1);
      out.dilationH = fb.I32(t, 6, 1);
      break;
    case tflite_op::kAveragePool2d:
    case tflite_op::kMaxPool2d:
      out.padding = Padding(fb.I8(t, 0, 0));
      out.strideW = fb.I32(t, 1, 0);
      out.strideH = fb.I32(t, 2, 0);
      out.filterW = fb.I32(t, 3, 0);
      out.filterH = fb.I32(t, 4, 0);
      out.activation = Activation(fb.I8(t, 5, 0));
      break;
    case tflite_op::kConcatenation:
      out.axis = fb.I32(t, 0, 0);
      out.activation = Activation(fb.I8(t, 1, 0));
      break;
    case tflite_op::kAdd:
    case tflite_op::kMul:
      out.activation = Activation(fb.I8(t, 0, 0));
      break;
    case tflite_op::kResizeBilinear:
      // Positions 0 and 1 are not read; the lowering takes the target size from the operator's
      // second input.
      out.alignCorners = fb.U8(t, 2, 0) != 0;
      out.halfPixelCenters = fb.U8(t, 3, 0) != 0;
      break;
    case tflite_op::kMean:
      out.keepDims = fb.U8(t, 0, 0) != 0;
      break;
    default:
      break;
  }
}

// An index of -1 marks an omitted optional input, such as a missing bias, and passes only when
// `optionalAllowed` is set. Other negative indices and those past the last tensor throw.
void CheckTensorIndices(const std::vector<int32_t>& indices, size_t tensorCount, bool optionalAllowed) {
  for (int32_t i : indices) {
    if ((i < 0 && !(optionalAllowed && i == -1)) || (i >= 0 && static_cast<size_t>(i) >= tensorCount)) {
      throw ConversionError("tflite: tensor index " + std::to_string(i) + " out of range");
    }
  }
}

// Reads little-endian bytes one at a time, so `p` needs no alignment and the host's byte order
// does not matter.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Fills `values` for float32 and float16 data and `integers` for int32. `tensor.type` keeps the
// stored type, which FoldDequantize later uses to recognise widened float16 constants. Shape, type
// and name must be set before the call.
void ReadConstantData(const uint8_t* bytes, size_t size, TfliteTensor& tensor) {
  const int64_t count = ElementCount(tensor.shape);
  size_t elementSize = 0;
  switch (static_cast<TfliteType>(tensor.type)) {
    case TfliteType::kFloat32:
    case TfliteType::kInt32:
      elementSize = 4;
      break;
    case TfliteType::kFloat16:
      elementSize = 2;
      break;
    default:
      throw ConversionError("tflite: constant tensor '" + tensor.name + "' has unsupported type " +
                            std::to_string(tensor.type));
  }
  // The byte count must match the shape exactly before any element is read, as the loops below
  // trust it. A float16 tensor of shape [1, 3, 3, 16] needs 144 * 2 = 288 bytes.
  if (count < 0 || static_cast<uint64_t>(count) * elementSize != size) {
    throw ConversionError("tflite: constant tensor '" + tensor.name + "' holds " + std::to_string(size) +
                          " bytes, its shape needs " + std::to_string(count * static_cast<int64_t>(elementSize)));
  }
  const size_t n = static_cast<size_t>(count);
  switch (static_cast<TfliteType>(tensor.type)) {
    case TfliteType::kFloat32:
      tensor.values.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t word = LoadU32(bytes + 4 * i);
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&tensor.values[i], &word, 4);
      }
      break;
    case TfliteType::kFloat16:
      tensor.values.resize(n);
      for (size_t i = 0; i < n; ++i) {
        tensor.values[i] = WidenHalf(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
      }
      break;
    // Only int32 gets here, because the first switch has thrown for the other types.
    default:
      tensor.integers.resize(n);
      for (size_t i = 0; i < n; ++i) tensor.integers[i] = static_cast<int32_t>(LoadU32(bytes + 4 * i));
      break;
  }
}

}  // namespace

// Product of the dimensions. An empty shape, a scalar, counts 1 and a zero dimension gives 0. A
// negative dimension or a product above 2^40 gives -1, which callers have to treat as invalid.
int64_t ElementCount(const std::vector<int32_t>& shape) {
  int64_t n = 1;
  for (int32_t d : shape) {
    // Dividing the limit avoids an overflow in the product: with n = 2^30 and d = 2^11 the limit
    // is 2^29, so the result is -1 before anything is multiplied.
    if (d < 0 || (d > 0 && n > (int64_t{1} << 40) / d)) return -1;
    n *= d;
  }
  return n;
}

TfliteModel ReadTfliteModel(const std::vector<uint8_t>& bytes) {
  const FlatBufferView fb(bytes.data(), bytes.size());
  const size_t root = fb.RootTable();
  TfliteModel model;
  model.version = fb.U32(root, model_field::kVersion, 0);
  model.description = fb.String(root, model_field::kDescription);

  struct OperatorCode {
    int builtin;
    std::string custom;
  };
  std::vector<OperatorCode> codes;
  for (size_t oc : fb.TableVector(root, model_field::kOperatorCodes)) {
    const int deprecated = fb.I8(oc, opcode_field::kDeprecatedBuiltin, 0);
    const int builtin = fb.I32(oc, opcode_field::kBuiltin, 0);
    // The code is stored in an old 8-bit field and a newer 32-bit one, and the larger counts. An
    // older file with 3 and no new field gives 3; a newer one with 127 and 150 gives 150, since
    // 127 is the old field's placeholder for larger codes.
    codes.push_back({deprecated > builtin ? deprecated : builtin, fb.String(oc, opcode_field::kCustomCode)});
  }
  const std::vector<size_t> buffers = fb.TableVector(root, model_field::kBuffers);

  const std::vector<size_t> subgraphs = fb.TableVector(root, model_field::kSubgraphs);
  if (subgraphs.empty()) throw ConversionError("tflite: the model has no subgraph");
  // Only the first subgraph is read; any others are ignored.
  const size_t sg = subgraphs[0];

  for (size_t t : fb.TableVector(sg, subgraph_field::kTensors)) {
    TfliteTensor tensor;
    tensor.shape = fb.I32Vector(t, tensor_field::kShape);
    tensor.type = fb.I8(t, tensor_field::kType, 0);
    tensor.name = fb.String(t, tensor_field::kName);
    const uint32_t buffer = fb.U32(t, tensor_field::kBuffer, 0);
    if (buffer >= buffers.size()) throw ConversionError("tflite: tensor '" + tensor.name + "' names a missing buffer");
    if (fb.HasField(buffers[buffer], buffer_field::kOffset)) {
      throw ConversionError("tflite: buffers stored outside the flatbuffer are not supported");
    }
    const FlatBufferView::Vector data = fb.VectorField(buffers[buffer], buffer_field::kData, 1);
    // A tensor with an empty buffer is not marked constant: it is a graph input or a value
    // computed at run time.
    if (data.count != 0) {
      tensor.constant = true;
      ReadConstantData(fb.Bytes(data.start, data.count), data.count, tensor);
    }
    model.tensors.push_back(std::move(tensor));
  }
  model.inputs = fb.I32Vector(sg, subgraph_field::kInputs);
  model.outputs = fb.I32Vector(sg, subgraph_field::kOutputs);
  // Graph inputs and outputs must name real tensors, so -1 is refused here, unlike for operator
  // inputs.
  CheckTensorIndices(model.inputs, model.tensors.size(), false);
  CheckTensorIndices(model.outputs, model.tensors.size(), false);

  for (size_t o : fb.TableVector(sg, subgraph_field::kOperators)) {
    TfliteOperator op;
    const uint32_t index = fb.U32(o, operator_field::kOpcodeIndex, 0);
    if (index >= codes.size()) throw ConversionError("tflite: operator names a missing operator code");
    op.builtin = codes[index].builtin;
    op.customCode = codes[index].custom;
    op.inputs = fb.I32Vector(o, operator_field::kInputs);
    op.outputs = fb.I32Vector(o, operator_field::kOutputs);
    CheckTensorIndices(op.inputs, model.tensors.size(), true);
    CheckTensorIndices(op.outputs, model.tensors.size(), false);
    // Has to follow the assignment of op.builtin, which decides how the option table is read.
    ReadOptions(fb, o, op);
    const FlatBufferView::Vector custom = fb.VectorField(o, operator_field::kCustomOptions, 1);
    const uint8_t* customBytes = fb.Bytes(custom.start, custom.count);
    // Kept as raw bytes because their layout depends on the custom operator; CaptureHead decodes
    // those of the transposed convolution. Without custom options the list is empty.
    op.customOptions.assign(customBytes, customBytes + custom.count);
    model.operators.push_back(std::move(op));
  }
  return model;
}

TfliteModel ReadTfliteFile(const std::string& path) {
  // Binary mode keeps the bytes exact on platforms that would otherwise translate line endings.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConversionError("cannot open " + path);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadTfliteModel(bytes);
}

}  // namespace netconv
