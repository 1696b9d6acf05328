// The parts of a TFLite model that the converter reads: the first subgraph's
// tensors (with their constant data widened to float) and operators (with the
// builtin options of the operators it knows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netconv {

// BuiltinOperator codes of the TFLite schema that the converter meets.
namespace tflite_op {
constexpr int kAdd = 0;
constexpr int kAveragePool2d = 1;
constexpr int kConcatenation = 2;
constexpr int kConv2d = 3;
constexpr int kDepthwiseConv2d = 4;
constexpr int kDequantize = 6;
constexpr int kLogistic = 14;
constexpr int kMaxPool2d = 17;
constexpr int kMul = 18;
constexpr int kRelu = 19;
constexpr int kRelu6 = 21;
constexpr int kReshape = 22;
constexpr int kResizeBilinear = 23;
constexpr int kCustom = 32;
constexpr int kPad = 34;
constexpr int kMean = 40;
constexpr int kHardSwish = 117;
}  // namespace tflite_op

enum class TfliteType { kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kUint8 = 3, kInt64 = 4, kInt8 = 9 };
enum class TflitePadding { kSame = 0, kValid = 1 };
enum class TfliteActivation { kNone = 0, kRelu = 1, kReluN1To1 = 2, kRelu6 = 3, kTanh = 4, kSignBit = 5 };

struct TfliteTensor {
  std::string name;
  std::vector<int32_t> shape;
  int type = 0;                   // TfliteType value as stored
  bool constant = false;          // backed by a non-empty buffer
  std::vector<float> values;      // constant float data (FLOAT16 widened exactly)
  std::vector<int32_t> integers;  // constant INT32 data
};

struct TfliteOperator {
  int builtin = 0;              // tflite_op code
  std::string customCode;       // for tflite_op::kCustom
  std::vector<int32_t> inputs;  // tensor indices, -1 for an omitted optional input
  std::vector<int32_t> outputs;
  // Builtin options, filled for the operators listed in tflite_op.
  TflitePadding padding = TflitePadding::kSame;
  int strideW = 1, strideH = 1;
  int dilationW = 1, dilationH = 1;
  int depthMultiplier = 1;
  int filterW = 0, filterH = 0;
  TfliteActivation activation = TfliteActivation::kNone;
  bool alignCorners = false, halfPixelCenters = false;
  bool keepDims = false;
  int axis = 0;
  std::vector<uint8_t> customOptions;
};

struct TfliteModel {
  uint32_t version = 0;
  std::string description;
  std::vector<TfliteTensor> tensors;
  std::vector<TfliteOperator> operators;
  std::vector<int32_t> inputs;
  std::vector<int32_t> outputs;
};

// Throws ConversionError for a buffer that is not a TFLite model this reader
// understands (bad offsets, truncation, tensor indices out of range, constant
// data of the wrong size or of an unsupported type).
TfliteModel ReadTfliteModel(const std::vector<uint8_t>& bytes);
TfliteModel ReadTfliteFile(const std::string& path);

// Number of elements of a shape (1 for a scalar).
int64_t ElementCount(const std::vector<int32_t>& shape);

}  // namespace netconv
