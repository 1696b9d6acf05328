// Element-wise, concatenation and slice layers on the device: results against
// the reference executor, and the chains of two-way launches that more than
// two inputs or outputs make.
#include <gtest/gtest.h>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using netconv::EltwiseLayer;
using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

// Tensor i is drawn from seed + i, so the operands of one net come from different seeds and a
// launch that read the wrong one could not hide behind equal inputs.
std::vector<netconv::Tensor> Inputs(int n, int c, int h, int w, uint32_t seed) {
  std::vector<netconv::Tensor> t;
  for (int i = 0; i < n; ++i) t.push_back(RandomTensor(c, h, w, seed + static_cast<uint32_t>(i)));
  return t;
}

// The expected launch list of a chain. Callers pass one less than the number of inputs or outputs,
// at least 1 here; a negative n would wrap to a huge size_t.
std::vector<std::string> Repeated(const std::string& kernel, int n) {
  return std::vector<std::string>(static_cast<size_t>(n), kernel);
}

TEST(Eltwise, ChainsOfTwoOperandLaunches) {
  struct Case {
    int operation;
    std::vector<float> coefficients;
    const char* kernel;
  };
  // An empty coefficient list must pick the plain sum kernel, a filled one the multiply-add
  // kernel. The list holds five values because the loop below goes up to five inputs.
  const Case cases[] = {{EltwiseLayer::kMaximum, {}, "mcMaxEltImg"},
                        {EltwiseLayer::kProduct, {}, "mcProdEltImg"},
                        {EltwiseLayer::kSum, {}, "mcSumEltImg"},
                        {EltwiseLayer::kSum, {0.5f, -2.0f, 1.5f, 3.0f, -0.25f}, "mcMadEltImg"}};
  for (const Case& k : cases) {
    for (int n = 2; n <= 5; ++n) {
      SCOPED_TRACE(::testing::Message() << k.kernel << ", " << n << " inputs");
      // No side is a multiple of 4: a row of 7 ends in a partly filled texel, so the comparison
      // also covers lanes at the row's end.
      const int c = 5, h = 3, w = 7;
      LayerNet net;
      std::vector<int> in;
      for (int i = 0; i < n; ++i) in.push_back(net.Input(c, h, w));
      EltwiseLayer layer{k.operation, {}};
      // One coefficient per input: for n = 3 the layer gets 0.5, -2 and 1.5. Copying n values
      // needs a source at least n long, so raising the loop's limit means extending the table too.
      if (!k.coefficients.empty()) layer.coefficients.assign(k.coefficients.begin(), k.coefficients.begin() + n);
      net.Output(net.Add(layer, in, c, h, w));
      const segtest::DeviceRun run = segtest::ExpectAgreement(net, Inputs(n, c, h, w, 40));
      // N inputs: N - 1 launches, through temporaries A, B, A ... into the output.
      EXPECT_EQ(run.kernels, Repeated(k.kernel, n - 1));
    }
  }
}

// The two eltwise forms outside the plain image chain: a sum of rank-1 tensors, and a product of a
// full tensor with one value per channel.
TEST(Eltwise, VectorSumsAndChannelProducts) {
  {
    LayerNet net;
    std::vector<int> planar, vectors;
    for (int i = 0; i < 3; ++i) planar.push_back(net.Input(2, 3, 5));
    // Each 2 x 3 x 5 input becomes a vector of 2 * 3 * 5 = 30 values, which is the width that the
    // sum below declares.
    for (int x : planar) vectors.push_back(net.Add(netconv::FlattenLayer{}, {x}, 1, 1, 30, 1));
    net.Output(net.Add(EltwiseLayer{EltwiseLayer::kSum, {}}, vectors, 1, 1, 30, 1));
    const segtest::DeviceRun run = segtest::ExpectAgreement(net, Inputs(3, 2, 3, 5, 50));
    // Three vectors need two sum launches. They are counted rather than compared as a whole list,
    // because the run also holds the launches that flatten the inputs.
    EXPECT_EQ(std::count(run.kernels.begin(), run.kernels.end(), "mcSumEltVec"), 2);
  }
  // The per-channel operand second: the launch takes it first. (Given first,
  // the planner refuses the layer, which must keep the first input's size.)
  for (bool vectorFirst : {false, true}) {
    SCOPED_TRACE(vectorFirst);
    LayerNet net;
    const int full = net.Input(6, 5, 7);
    const int perChannel = net.Input(6, 1, 1);
    const std::vector<int> in = vectorFirst ? std::vector<int>{perChannel, full} : std::vector<int>{full, perChannel};
    net.Output(net.Add(EltwiseLayer{EltwiseLayer::kProduct, {}}, in, 6, 5, 7));
    const std::vector<netconv::Tensor> x = {RandomTensor(6, 5, 7, 60), RandomTensor(6, 1, 1, 61)};
    // A refused network never runs, so this order is checked through the creation code of
    // RunOnDevice, and there is no result to compare with the reference.
    if (vectorFirst) {
      EXPECT_EQ(segtest::RunOnDevice(net, x).createCode, kGpuErrBadNetwork);
      continue;
    }
    EXPECT_EQ(segtest::ExpectAgreement(net, x).kernels, (std::vector<std::string>{"mcChlProdEltImg"}));
  }
}

// One concat or slice code and the kernel expected for it in either direction.
struct Axis {
  int rank, axis;  // the axis of (channels, height, width)
  const char* concat;
  const char* slice;
};

// The axis index counts from channels whatever the rank, while the concat names count inside the
// rank: {2, 1} is the height of a rank-2 tensor and pairs with Axis0. The slice names spell the
// axis as C, H or W.
constexpr Axis kAxes[] = {
    {1, 2, "mcConcatDim1Axis0Knl", "mcSliceDim1AxisWKnl"}, {2, 1, "mcConcatDim2Axis0Knl", "mcSliceDim2AxisHKnl"},
    {2, 2, "mcConcatDim2Axis1Knl", "mcSliceDim2AxisWKnl"}, {3, 0, "mcConcatDim3Axis0Knl", "mcSliceDim3AxisCKnl"},
    {3, 1, "mcConcatDim3Axis1Knl", "mcSliceDim3AxisHKnl"}, {3, 2, "mcConcatDim3Axis2Knl", "mcSliceDim3AxisWKnl"}};

// The shape of a tensor of the rank whose extent along the axis is `extent`.
std::vector<int> ShapeAlong(const Axis& a, int extent) {
  // The base shape is 3 x 5 x 6, with the dimensions that a lower rank lacks set to 1. For rank 2
  // along height with extent 7 this gives {1, 5, 6} and then {1, 7, 6}.
  std::vector<int> shape{a.rank == 3 ? 3 : 1, a.rank == 1 ? 1 : 5, 6};
  shape[static_cast<size_t>(a.axis)] = extent;
  return shape;
}

// Rank-1 and rank-2 tensors are made from a planar input of one row: flattened,
// then (rank 2) reshaped.
int TensorOf(LayerNet& net, const Axis& a, int input, const std::vector<int>& shape) {
  // Rank 3 needs no extra layer. Otherwise the input is a single row that already has the right
  // number of values: for {1, 7, 6} it holds 42, is flattened to a vector of 42 and reshaped to 7
  // x 6.
  if (a.rank == 3) return input;
  const int values = shape[1] * shape[2];
  const int vec = net.Add(netconv::FlattenLayer{}, {input}, 1, 1, values, 1);
  return a.rank == 1 ? vec : net.Add(netconv::ReshapeLayer{}, {vec}, 1, shape[1], shape[2], 2);
}

// Adds one net input and its random tensor together, so that the position in `inputs` matches the
// order in which the net's inputs were declared. Calling net.Input elsewhere in between would
// break that pairing.
int InputFor(LayerNet& net, const Axis& a, const std::vector<int>& shape, std::vector<netconv::Tensor>& inputs,
             uint32_t seed) {
  // Below rank 3 the values lie in one row, as TensorOf expects: the shape {1, 7, 6} is fed as 1 x
  // 1 x 42.
  const std::vector<int> planar = a.rank == 3 ? shape : std::vector<int>{1, 1, shape[1] * shape[2]};
  inputs.push_back(RandomTensor(planar[0], planar[1], planar[2], seed));
  return net.Input(planar[0], planar[1], planar[2]);
}

// Extents that are not multiples of 4 (flattening takes no row of 1 or 3).
const std::vector<std::vector<int>> kExtents = {{5, 2}, {2, 7, 5}, {6, 2, 9, 5}};

// Joins two, three and four tensors along each axis of the table and checks both the values and
// the launches.
TEST(Concat, EveryCodeAndChain) {
  for (const Axis& a : kAxes) {
    for (const std::vector<int>& extents : kExtents) {
      SCOPED_TRACE(::testing::Message() << a.concat << ", " << extents.size() << " inputs");
      LayerNet net;
      std::vector<netconv::Tensor> inputs;
      std::vector<int> planar, in;
      int total = 0;
      for (int e : extents) {
        // The seed grows with the number of inputs declared so far (70, 71, 72 and so on), which
        // gives each part its own content and lets a swapped part show.
        planar.push_back(InputFor(net, a, ShapeAlong(a, e), inputs, 70 + static_cast<uint32_t>(planar.size())));
        total += e;
      }
      for (size_t k = 0; k < extents.size(); ++k) in.push_back(TensorOf(net, a, planar[k], ShapeAlong(a, extents[k])));
      const netconv::Blob& first = net.graph.blobs[static_cast<size_t>(in[0])];
      // The sizes are copied out of the blob before Add works on the same net, so the reference is
      // not used once the graph has changed.
      int shape[3] = {first.channels, first.height, first.width};
      // Just the joined axis changes: extents 2, 7 and 5 give 14, and the other two sizes stay
      // those of the first part.
      shape[a.axis] = total;
      net.Output(net.Add(netconv::ConcatLayer{a.axis}, in, shape[0], shape[1], shape[2], a.rank));
      const segtest::DeviceRun run = segtest::ExpectAgreement(net, inputs);
      // Drops the flatten and reshape launches ahead of the first join. As the rest of the list is
      // kept to its end, a foreign launch between or after the joins fails the test, and so does a
      // missing kernel, which leaves the list empty.
      const std::vector<std::string> joins(std::find(run.kernels.begin(), run.kernels.end(), a.concat),
                                           run.kernels.end());
      EXPECT_EQ(joins, Repeated(a.concat, static_cast<int>(extents.size()) - 1));
    }
  }
}

// The reverse of the concat test: one tensor as long as all extents together is cut into them,
// with one launch fewer than there are outputs.
TEST(Slice, EveryCodeAndChain) {
  for (const Axis& a : kAxes) {
    for (const std::vector<int>& extents : kExtents) {
      SCOPED_TRACE(::testing::Message() << a.slice << ", " << extents.size() << " outputs");
      int total = 0;
      for (int e : extents) total += e;
      LayerNet net;
      std::vector<netconv::Tensor> inputs;
      // The single input spans the sum of the extents, for example 6 + 2 + 9 + 5 = 22, so the
      // pieces cover it without a rest.
      const int in = TensorOf(net, a, InputFor(net, a, ShapeAlong(a, total), inputs, 80), ShapeAlong(a, total));
      const netconv::Blob& whole = net.graph.blobs[static_cast<size_t>(in)];
      std::vector<std::vector<int>> shapes;
      // Each piece keeps the whole's other two sizes. The shapes are in cutting order, and the
      // pieces become net outputs in the order AddSplit returns them.
      for (int e : extents) {
        std::vector<int> shape{whole.channels, whole.height, whole.width};
        shape[static_cast<size_t>(a.axis)] = e;
        shapes.push_back(shape);
      }
      for (int out : net.AddSplit(netconv::SliceLayer{a.axis}, in, shapes, a.rank)) net.Output(out);
      const segtest::DeviceRun run = segtest::ExpectAgreement(net, inputs);
      // As with the joins, the list runs from the first cut to the end of the run, so the cuts
      // must follow one another with nothing in between.
      const std::vector<std::string> cuts(std::find(run.kernels.begin(), run.kernels.end(), a.slice),
                                          run.kernels.end());
      EXPECT_EQ(cuts, Repeated(a.slice, static_cast<int>(extents.size()) - 1));
    }
  }
}

}  // namespace
