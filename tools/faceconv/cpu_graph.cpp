/*
 * Holds a face network as a list of layers over numbered values, checks each layer as it is added
 * and writes the result as a CPU network description. The layer methods work out the output shape
 * from the input shapes and hand it to Add, which gives back the value number that later layers
 * read. Once the graph is complete, NumberTensors maps values to tensor indices, sharing an index
 * between values whose lifetimes do not overlap if asked to. EmitNetwork then replays the layers
 * through a CpuNetDescWriter with those indices. A broken rule ends in a ConversionError.
 */
#include "tools/faceconv/cpu_graph.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tools/netconv/conversion_error.h"

namespace faceconv {
namespace {

void Require(bool condition, const std::string& what) {
  if (!condition) throw netconv::ConversionError("cpu graph: " + what);
}

// Refuses zero and negative extents as well as those beyond 32 bits, so callers can compute in 64
// bits and check once.
int32_t Narrow(int64_t v, const char* what) {
  Require(v >= 1 && v <= INT32_MAX, std::string(what) + " out of range");
  return static_cast<int32_t>(v);
}

// The library's pooled side: the ceiling of the steps, one less when the last
// window would start in the padding.
int32_t PooledSide(int32_t size, int32_t pad, int32_t kernel, int32_t stride) {
  const float steps = std::ceil(static_cast<float>(size + 2 * pad - kernel) / static_cast<float>(stride));
  int64_t out = static_cast<int64_t>(steps) + 1;
  // Size 3, pad 1, kernel 2, stride 2: 3 / 2 rounds up to 2 steps, so 3 windows; the last would
  // start at 4, which is not below 3 + 1, and the side becomes 2.
  if (pad > 0 && (out - 1) * stride >= size + pad) --out;
  return Narrow(out, "pooled side");
}

// priorsPerCell of a PriorBox: the ratio list starts as {1}; a given ratio
// equal to an entry is skipped, otherwise it (and with flip its reciprocal)
// is appended.
int32_t PriorsPerCell(const cpunetdesc::PriorBoxSpec& p) {
  std::vector<float> ratios = {1.0f};
  for (float r : p.ratios) {
    // The comparison is exact. With flip, ratios {2, 0.5} give {1, 2, 0.5}: the reciprocal of 2 is
    // already there when 0.5 comes up.
    if (std::find(ratios.begin(), ratios.end(), r) != ratios.end()) continue;
    ratios.push_back(r);
    if (p.flip != 0) ratios.push_back(1.0f / r);
  }
  // Every minimum size is paired with every ratio, and each maximum size adds one more: one of
  // each with the three ratios above makes 4.
  return static_cast<int32_t>(p.minSizes.size() * ratios.size() + p.maxSizes.size());
}

}  // namespace

// Multiplies in 64 bits and looks at the first ndims entries only; with ndims 0 the result is 1.
int64_t Shape::Count() const {
  int64_t n = 1;
  for (int32_t k = 0; k < ndims; ++k) n *= dims[static_cast<size_t>(k)];
  return n;
}

Shape Planes(int32_t channels, int32_t height, int32_t width) { return {4, {1, channels, height, width}}; }

// Inputs have to exist already, so the layer list is in execution order by construction. The value
// number is an index into shapes_, not into layers_: an in-place Relu adds a layer without a
// value, and the two counts drift apart.
int CpuGraph::Add(CpuOp op, std::vector<int> inputs, const Shape& shape) {
  for (int v : inputs) Require(v >= 0 && static_cast<size_t>(v) < shapes_.size(), "a layer reads an unknown value");
  shapes_.push_back(shape);
  const int value = static_cast<int>(shapes_.size()) - 1;
  layers_.push_back({std::move(op), std::move(inputs), value});
  return value;
}

int CpuGraph::Input(const InputOp& op, int32_t channels, int32_t height, int32_t width) {
  Require(input_ < 0 && layers_.empty(), "the Input layer comes first, once");
  input_ = Add(op, {}, Planes(channels, height, width));
  return input_;
}

int CpuGraph::Convolution(int in, ConvolutionOp op) {
  const Shape& s = ShapeOf(in);
  const cpunetdesc::ConvSpec& c = op.spec;
  Require(s.ndims == 4, "convolution of a tensor that is not four-dimensional");
  const int32_t channels = s.dims[1];
  Require(c.group >= 1 && channels % c.group == 0 && c.numOutput % c.group == 0, "convolution groups");
  // One kernel per output channel, each covering the input channels of its group: 32 outputs from
  // 16 channels with a 3 x 3 kernel and one group need 32 * 16 * 9 = 4608 weights.
  Require(op.weights.size() == static_cast<size_t>(c.numOutput) * static_cast<size_t>(channels / c.group) *
                                   static_cast<size_t>(c.kernelH) * static_cast<size_t>(c.kernelW),
          "convolution weight count");
  Require(op.bias.size() == (c.biasTerm != 0 ? static_cast<size_t>(c.numOutput) : 0), "convolution bias count");
  // A dilated kernel spans dilation * (kernel - 1) + 1 samples. The division rounds down, unlike
  // pooling: 48 rows, pad 1, kernel 3, stride 2 give 47 / 2 + 1 = 24.
  const int64_t outH = (int64_t{s.dims[2]} + 2 * c.padH - (int64_t{c.dilation} * (c.kernelH - 1) + 1)) / c.strideH + 1;
  const int64_t outW = (int64_t{s.dims[3]} + 2 * c.padW - (int64_t{c.dilation} * (c.kernelW - 1) + 1)) / c.strideW + 1;
  // The shape has to be finished before op is moved into Add, because c refers into op.
  const Shape shape = Planes(c.numOutput, Narrow(outH, "convolution rows"), Narrow(outW, "convolution columns"));
  return Add(std::move(op), {in}, shape);
}

int CpuGraph::Relu(int in, bool inPlace) {
  if (!inPlace) return Add(ReluOp{}, {in}, ShapeOf(in));
  // In place, the layer reads and writes the same value, so no shape is added and later readers of
  // that number get the rectified data.
  layers_.push_back({ReluOp{}, {in}, in});
  return in;
}

int CpuGraph::Pooling(int in, const cpunetdesc::PoolSpec& spec) {
  const Shape& s = ShapeOf(in);
  Require(s.ndims == 4, "pooling of a tensor that is not four-dimensional");
  // Global pooling keeps this 1 x 1 plane whatever kernel and stride say; the spec is still stored
  // and written unchanged.
  Shape out = Planes(s.dims[1], 1, 1);
  if (spec.global == 0) {
    out.dims[2] = PooledSide(s.dims[2], spec.padH, spec.kernelH, spec.strideH);
    out.dims[3] = PooledSide(s.dims[3], spec.padW, spec.kernelW, spec.strideW);
  }
  return Add(PoolingOp{spec}, {in}, out);
}

int CpuGraph::Eltwise(const std::vector<int>& in, EltwiseOp op) {
  Require(!in.empty(), "an element-wise layer without inputs");
  // Shapes must match exactly; there is no broadcasting.
  for (int v : in) Require(ShapeOf(v) == ShapeOf(in[0]), "element-wise inputs of different shapes");
  Require(op.coefficients.empty() || op.coefficients.size() == in.size(), "one coefficient per input");
  const Shape shape = ShapeOf(in[0]);
  return Add(std::move(op), in, shape);
}

int CpuGraph::Softmax(int in, int32_t axis) {
  Require(axis >= 0 && axis < ShapeOf(in).ndims, "softmax axis");
  return Add(SoftmaxOp{axis}, {in}, ShapeOf(in));
}

int CpuGraph::Concat(const std::vector<int>& in, int32_t axis) {
  Require(!in.empty(), "a concatenation without inputs");
  Shape out = ShapeOf(in[0]);
  Require(axis >= 0 && axis < out.ndims, "concatenation axis");
  int64_t total = 0;
  for (int v : in) {
    const Shape& s = ShapeOf(v);
    for (int32_t k = 0; k < out.ndims; ++k) {
      Require(k == axis || s.dims[static_cast<size_t>(k)] == out.dims[static_cast<size_t>(k)],
              "concatenated tensors differ off the axis");
    }
    // Only the axis extent adds up: 1 x 2 x 6 and 1 x 2 x 8 joined on axis 2 give 1 x 2 x 14.
    total += s.dims[static_cast<size_t>(axis)];
  }
  out.dims[static_cast<size_t>(axis)] = Narrow(total, "concatenated extent");
  return Add(ConcatOp{axis}, in, out);
}

int CpuGraph::Permute(int in, const std::array<int32_t, 4>& order) {
  const Shape& s = ShapeOf(in);
  Require(s.ndims == 4, "permutation of a tensor that is not four-dimensional");
  Shape out = s;
  std::array<bool, 4> seen = {};
  for (size_t k = 0; k < 4; ++k) {
    Require(order[k] >= 0 && order[k] < 4 && !seen[static_cast<size_t>(order[k])], "permutation order");
    seen[static_cast<size_t>(order[k])] = true;
    // order[k] names the input dimension that becomes output dimension k: 1 x 8 x 6 x 5 with {0,
    // 2, 3, 1} becomes 1 x 6 x 5 x 8. The seen flags reject a repeated dimension.
    out.dims[k] = s.dims[static_cast<size_t>(order[k])];
  }
  return Add(PermuteOp{order}, {in}, out);
}

int CpuGraph::Flatten(int in, int32_t axis, int32_t endAxis) {
  const Shape& s = ShapeOf(in);
  // Only -1 is taken as the last dimension. The stored op keeps the -1 as given.
  const int32_t end = endAxis == -1 ? s.ndims - 1 : endAxis;
  Require(axis >= 0 && axis <= end && end < s.ndims, "flatten axes");
  Shape out;
  // The dimensions before axis, one merged, and those after end: 1 x 8 x 6 x 5 from axis 1 to the
  // last gives 1 + 1 + 0 = 2 dimensions, 1 x 240.
  out.ndims = axis + 1 + (s.ndims - 1 - end);
  Require(out.ndims >= 2, "flattened to fewer than two dimensions");
  int64_t merged = 1;
  for (int32_t k = axis; k <= end; ++k) merged *= s.dims[static_cast<size_t>(k)];
  int32_t d = 0;
  for (int32_t k = 0; k < axis; ++k) out.dims[static_cast<size_t>(d++)] = s.dims[static_cast<size_t>(k)];
  out.dims[static_cast<size_t>(d++)] = Narrow(merged, "flattened extent");
  for (int32_t k = end + 1; k < s.ndims; ++k) out.dims[static_cast<size_t>(d++)] = s.dims[static_cast<size_t>(k)];
  return Add(FlattenOp{axis, endAxis}, {in}, out);
}

int CpuGraph::Reshape(int in, int32_t axis, const std::vector<int32_t>& entries) {
  const Shape& s = ShapeOf(in);
  const int32_t n = static_cast<int32_t>(entries.size());
  Require(axis >= 0 && axis + n <= 4 && axis + n >= 2 && std::count(entries.begin(), entries.end(), -1) <= 1,
          "reshape entries");
  Shape out;
  out.ndims = axis + n;
  for (int32_t k = 0; k < axis; ++k) out.dims[static_cast<size_t>(k)] = s.dims[static_cast<size_t>(k)];
  int64_t known = 1;
  int32_t inferred = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t e = entries[static_cast<size_t>(i)];
    const size_t k = static_cast<size_t>(axis + i);
    if (e == -1) {
      inferred = axis + i;
      continue;
    }
    // An entry of 0 copies the input extent at the same position. For 1 x 6 x 5 x 8 with axis 0,
    // entries {0, -1, 4} give 1 x 60 x 4.
    out.dims[k] = e == 0 ? s.dims[k] : e;
    known *= out.dims[k];
  }
  if (inferred >= 0) out.dims[static_cast<size_t>(inferred)] = Narrow(s.Count() / known, "inferred extent");
  // Also catches an inferred extent that was rounded: 240 elements with a known part of 7 infer
  // 34, and 7 * 34 is only 238.
  Require(out.Count() == s.Count(), "reshape changes the element count");
  return Add(ReshapeOp{axis, entries}, {in}, out);
}

int CpuGraph::PriorBox(int feature, int image, const cpunetdesc::PriorBoxSpec& spec) {
  const Shape& s = ShapeOf(feature);
  Require(s.ndims == 4 && ShapeOf(image).ndims == 4, "prior boxes of a tensor that is not four-dimensional");
  Require(spec.maxSizes.empty() || spec.maxSizes.size() == spec.minSizes.size(), "prior box sizes");
  // Four coordinates for each prior of each feature cell: 4 priors on a 3 x 3 map make 4 * 9 * 4 =
  // 144. The image only has its rank checked; its size does not enter the shape.
  const int64_t length = int64_t{PriorsPerCell(spec)} * s.dims[2] * s.dims[3] * 4;
  return Add(PriorBoxOp{spec}, {feature, image}, {3, {1, 2, Narrow(length, "prior count"), 1}});
}

// Index 0 is refused because NumberTensors gives it to the network input. Fixing a value again
// replaces its earlier index.
void CpuGraph::FixTensor(int value, int32_t tensor) {
  Require(value >= 0 && static_cast<size_t>(value) < shapes_.size() && tensor >= 1, "fixed tensor");
  for (const auto& [v, t] : fixed_) Require(t != tensor || v == value, "two values fixed to one tensor");
  fixed_[value] = tensor;
}

// Walks the layers in order, numbering each output and then releasing the inputs that are read for
// the last time. With reuse, a value wanted after the run should be fixed if another layer also
// reads it, as its tensor may otherwise be overwritten.
TensorNumbering NumberTensors(const CpuGraph& graph, bool reuse) {
  const std::vector<CpuLayer>& layers = graph.layers();
  Require(graph.input() >= 0, "a network without an Input layer");
  std::vector<size_t> lastRead(graph.ValueCount(), 0);
  for (size_t l = 0; l < layers.size(); ++l) {
    // Later layers overwrite earlier ones, leaving the last reader. A value without readers keeps
    // 0, which does no harm: release looks only at values a layer reads.
    for (int v : layers[l].inputs) lastRead[static_cast<size_t>(v)] = l;
  }
  std::set<int32_t> reserved = {0};
  for (const auto& [v, t] : graph.fixedTensors()) reserved.insert(t);

  TensorNumbering n;
  n.tensorOf.assign(graph.ValueCount(), -1);
  std::map<Shape, std::vector<int32_t>> dead;
  int32_t next = 1;
  for (size_t l = 0; l < layers.size(); ++l) {
    const int v = layers[l].output;
    int32_t& number = n.tensorOf[static_cast<size_t>(v)];
    // Already numbered when the layer works in place, since an earlier layer produced the value.
    if (number < 0) {
      const Shape& shape = graph.ShapeOf(v);
      const auto fixed = graph.fixedTensors().find(v);
      std::vector<int32_t>& free = dead[shape];
      if (v == graph.input()) {
        number = 0;
      } else if (fixed != graph.fixedTensors().end()) {
        number = fixed->second;
      } else if (reuse && shape.ndims == 4 && !free.empty()) {
        number = free.back();
        free.pop_back();
      } else {
        while (reserved.count(next) != 0) ++next;
        // Fixed indices are stepped over, even those whose value comes later: with 2 fixed, fresh
        // numbers run 1, 3, 4.
        number = next++;
      }
    }
    // A tensor whose last reader this is can serve a later value of its shape,
    // unless its index is fixed.
    std::set<int> readNow(layers[l].inputs.begin(), layers[l].inputs.end());
    // Release comes after the output has its number, so a layer's new output cannot land on a
    // tensor it is still reading. The set matters when a layer reads one value twice: releasing it
    // twice would hand the same index to two live values.
    for (int u : readNow) {
      const Shape& shape = graph.ShapeOf(u);
      // With u == v the layer has just rewritten the value in place, so it is still a live result.
      if (lastRead[static_cast<size_t>(u)] != l || u == v || shape.ndims != 4) continue;
      if (graph.fixedTensors().count(u) != 0 || u == graph.input()) continue;
      dead[shape].push_back(n.tensorOf[static_cast<size_t>(u)]);
    }
  }
  for (int32_t t : n.tensorOf) n.tensorCount = std::max(n.tensorCount, t + 1);
  // The count is the highest index plus one, gaps included: a tensor fixed to 7 makes it at least
  // 8.
  for (int32_t t : reserved) n.tensorCount = std::max(n.tensorCount, t + 1);
  return n;
}

// The numbering has to come from this same graph. Layers are written in list order, which also
// puts the weights in the order of their layers.
CpuNetwork EmitNetwork(const CpuGraph& graph, const TensorNumbering& numbering) {
  cpunetdesc::CpuNetDescWriter w(cpunetdesc::Version::kA);
  // Called only to raise the writer's tensor count; the indices themselves come from the
  // numbering.
  for (int32_t t = 0; t < numbering.tensorCount; ++t) w.NewTensor();
  const auto T = [&](int v) { return numbering.tensorOf.at(static_cast<size_t>(v)); };
  for (const CpuLayer& layer : graph.layers()) {
    std::vector<int32_t> in;
    for (int v : layer.inputs) in.push_back(T(v));
    const int32_t out = T(layer.output);
    std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<Op, InputOp>) {
            w.Input(op.scale, op.means, out);
          } else if constexpr (std::is_same_v<Op, ConvolutionOp>) {
            w.Convolution(op.spec, in[0], out, op.weights, op.bias);
          } else if constexpr (std::is_same_v<Op, ReluOp>) {
            w.ReLU(op.negativeSlope, in[0], out);
          } else if constexpr (std::is_same_v<Op, PoolingOp>) {
            w.Pooling(op.spec, in[0], out);
          } else if constexpr (std::is_same_v<Op, EltwiseOp>) {
            w.Eltwise(op.operation, in, out, op.coefficients);
          } else if constexpr (std::is_same_v<Op, SoftmaxOp>) {
            w.Softmax(op.axis, in[0], out);
          } else if constexpr (std::is_same_v<Op, ConcatOp>) {
            w.Concat(op.axis, in, out);
          } else if constexpr (std::is_same_v<Op, PermuteOp>) {
            w.Permute(op.order, in[0], out);
          } else if constexpr (std::is_same_v<Op, FlattenOp>) {
            w.Flatten(op.axis, op.endAxis, in[0], out);
          } else if constexpr (std::is_same_v<Op, ReshapeOp>) {
            w.Reshape(op.axis, op.entries, in[0], out);
          } else {
            // Reached by elimination, so a new kind of CpuOp needs its own branch above.
            w.PriorBox(op.spec, in[0], in[1], out);
          }
        },
        layer.op);
  }
  CpuNetwork net;
  net.description = w.Description();
  net.weights = w.Weights();
  net.layerCount = static_cast<int32_t>(w.LayerCount());
  net.tensorCount = numbering.tensorCount;
  return net;
}

const char* OpName(const CpuOp& op) {
  static const char* const kNames[] = {"Input",  "Convolution", "ReLU",    "Pooling", "Eltwise", "Softmax",
                                       "Concat", "Permute",     "Flatten", "Reshape", "PriorBox"};
  // Indexed by the position of the alternative in CpuOp, so the names have to follow the order of
  // the variant.
  return kNames[op.index()];
}

}  // namespace faceconv
