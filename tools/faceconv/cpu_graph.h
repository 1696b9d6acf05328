// The converter's graph of CPU network layers (version A of the face
// modules' network library): values with their shapes, layers in execution
// order, and the numbering of values into the description's tensor table.
//
// Shapes follow the library's rules as each layer is added, so that a graph
// that was built describes exactly what the library will size. Numbering
// gives the values chosen as outputs their fixed table indices, lets a ReLU
// that is its input's only reader work in place, and hands a four-dimensional
// tensor whose last reader has run to the next value of the same shape: with
// forward passes that never reshape, shapes then never change, and the
// network's memory stays within what the detector's block allows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tools/cpunetdesc/cpu_net_desc_writer.h"

namespace faceconv {

struct Shape {
  int32_t ndims = 4;
  std::array<int32_t, 4> dims = {1, 1, 1, 1};

  int64_t Count() const;
  bool operator==(const Shape& o) const { return ndims == o.ndims && dims == o.dims; }
  bool operator<(const Shape& o) const { return ndims != o.ndims ? ndims < o.ndims : dims < o.dims; }
};

Shape Planes(int32_t channels, int32_t height, int32_t width);

struct InputOp {
  float scale = 1.0f;
  std::vector<float> means;
};
struct ConvolutionOp {
  cpunetdesc::ConvSpec spec;
  std::vector<float> weights;  // [output][input of the group][kernelH][kernelW]
  std::vector<float> bias;     // empty, or one per output
};
struct ReluOp {
  float negativeSlope = 0.0f;
};
struct PoolingOp {
  cpunetdesc::PoolSpec spec;
};
struct EltwiseOp {
  int32_t operation = 1;  // 0 product, 1 sum, other maximum
  std::vector<float> coefficients;
};
struct SoftmaxOp {
  int32_t axis = 1;
};
struct ConcatOp {
  int32_t axis = 1;
};
struct PermuteOp {
  std::array<int32_t, 4> order = {0, 1, 2, 3};
};
struct FlattenOp {
  int32_t axis = 1;
  int32_t endAxis = -1;
};
struct ReshapeOp {
  int32_t axis = 0;
  std::vector<int32_t> entries;
};
struct PriorBoxOp {
  cpunetdesc::PriorBoxSpec spec;
};

using CpuOp = std::variant<InputOp, ConvolutionOp, ReluOp, PoolingOp, EltwiseOp, SoftmaxOp, ConcatOp, PermuteOp,
                           FlattenOp, ReshapeOp, PriorBoxOp>;

struct CpuLayer {
  CpuOp op;
  std::vector<int> inputs;  // value ids (none for Input)
  int output = -1;          // value id; equal to inputs[0] for a ReLU in place
};

// Throws netconv::ConversionError for a layer whose shapes the library refuses.
class CpuGraph {
 public:
  // Values are named by ids 0, 1, ... in the order they are made.
  const Shape& ShapeOf(int value) const { return shapes_.at(static_cast<size_t>(value)); }
  size_t ValueCount() const { return shapes_.size(); }
  const std::vector<CpuLayer>& layers() const { return layers_; }
  int input() const { return input_; }

  // The network input, three planes of height x width, through the Input layer.
  int Input(const InputOp& op, int32_t channels, int32_t height, int32_t width);
  int Convolution(int in, ConvolutionOp op);
  // In place unless asked for a new value.
  int Relu(int in, bool inPlace = true);
  int Pooling(int in, const cpunetdesc::PoolSpec& spec);
  int Eltwise(const std::vector<int>& in, EltwiseOp op);
  int Softmax(int in, int32_t axis);
  int Concat(const std::vector<int>& in, int32_t axis);
  int Permute(int in, const std::array<int32_t, 4>& order);
  int Flatten(int in, int32_t axis, int32_t endAxis);
  int Reshape(int in, int32_t axis, const std::vector<int32_t>& entries);
  int PriorBox(int feature, int image, const cpunetdesc::PriorBoxSpec& spec);

  // Gives `value` the fixed table index `tensor`.
  void FixTensor(int value, int32_t tensor);
  const std::map<int, int32_t>& fixedTensors() const { return fixed_; }

 private:
  int Add(CpuOp op, std::vector<int> inputs, const Shape& shape);

  std::vector<Shape> shapes_;
  std::vector<CpuLayer> layers_;
  std::map<int, int32_t> fixed_;
  int input_ = -1;
};

// The table index of every value, and the table's size.
struct TensorNumbering {
  std::vector<int32_t> tensorOf;  // by value id
  int32_t tensorCount = 0;
};

// The Input layer's output is tensor 0; fixed values keep their indices; the
// other values count up from 1 past the fixed indices, dead four-dimensional
// tensors being reused for values of their shape when `reuse` is set.
TensorNumbering NumberTensors(const CpuGraph& graph, bool reuse);

// The description words and the weights array of the graph.
struct CpuNetwork {
  std::vector<float> description;
  std::vector<float> weights;
  int32_t layerCount = 0;
  int32_t tensorCount = 0;
};
CpuNetwork EmitNetwork(const CpuGraph& graph, const TensorNumbering& numbering);

// A layer type's name, for messages and the benchmark's profile.
const char* OpName(const CpuOp& op);

}  // namespace faceconv
