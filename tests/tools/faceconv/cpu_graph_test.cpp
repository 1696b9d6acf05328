// The converter's CPU layer graph: the shapes it gives its values, the
// layers it refuses, and how it numbers values into tensors.
#include "tools/faceconv/cpu_graph.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/netconv/conversion_error.h"

namespace faceconv {
namespace {

// Builds a convolution with square kernels, all weights 0.5 and no bias. The weight count must be
// out * in * kernel * kernel, as the graph refuses any other: Conv(3, 24, 6, 2, 2) carries 2592.
ConvolutionOp Conv(int32_t in, int32_t out, int32_t kernel = 1, int32_t stride = 1, int32_t pad = 0) {
  ConvolutionOp c;
  c.spec.numOutput = out;
  c.spec.kernelH = c.spec.kernelW = kernel;
  c.spec.strideH = c.spec.strideW = stride;
  c.spec.padH = c.spec.padW = pad;
  c.weights.assign(static_cast<size_t>(out * in * kernel * kernel), 0.5f);
  return c;
}

TEST(CpuGraph, ShapesFollowTheLibrarysRules) {
  CpuGraph g;
  const int in = g.Input({}, 3, 128, 128);
  // Each side becomes (128 + 2 * 2 - 6) / 2 + 1 = 64.
  const int c6 = g.Convolution(in, Conv(3, 24, 6, 2, 2));  // the widened 5x5 stride-2 SAME convolution
  EXPECT_EQ(g.ShapeOf(c6), Planes(24, 64, 64));
  cpunetdesc::PoolSpec max2;
  const int pooled = g.Pooling(c6, max2);
  EXPECT_EQ(g.ShapeOf(pooled), Planes(24, 32, 32));
  // The permutation moves the channels last, so the flattened values run channel by channel within
  // each cell: 32 * 32 * 24 = 24576.
  const int flat = g.Flatten(g.Permute(pooled, {0, 2, 3, 1}), 1, -1);
  EXPECT_EQ(g.ShapeOf(flat), (Shape{2, {1, 32 * 32 * 24, 1, 1}}));
  // The 0 keeps the first dimension and the -1 takes what is left: 24576 / 8 = 3072, which is 32 *
  // 32 * 3.
  const int rows = g.Reshape(flat, 0, {0, -1, 8});
  EXPECT_EQ(g.ShapeOf(rows), (Shape{3, {1, 32 * 32 * 3, 8, 1}}));
  cpunetdesc::PriorBoxSpec two;
  two.minSizes = {0, 0};
  two.imageWidth = two.imageHeight = 128;
  // Two sizes give two priors per cell with four numbers each, so a row holds 32 * 32 * 2 * 4 =
  // 8192 numbers.
  EXPECT_EQ(g.ShapeOf(g.PriorBox(pooled, in, two)), (Shape{3, {1, 2, 32 * 32 * 2 * 4, 1}}));
  EXPECT_EQ(g.ShapeOf(g.Concat({flat, flat}, 1)), (Shape{2, {1, 2 * 32 * 32 * 24, 1, 1}}));
}

TEST(CpuGraph, RefusesLayersTheLibraryWouldRefuse) {
  CpuGraph g;
  const int in = g.Input({}, 3, 16, 16);
  // Eight channels against the input's three, which gives the element-wise layer and the
  // concatenation along axis 2 inputs that do not match.
  const int wide = g.Convolution(in, Conv(3, 8));
  ConvolutionOp short_weights = Conv(3, 8);
  short_weights.weights.pop_back();
  EXPECT_THROW(g.Convolution(in, short_weights), netconv::ConversionError);
  EXPECT_THROW(g.Eltwise({in, wide}, EltwiseOp{}), netconv::ConversionError);
  EXPECT_THROW(g.Eltwise({in, in}, EltwiseOp{1, {1.0f}}), netconv::ConversionError);  // one coefficient for two
  // With two open dimensions the sizes cannot be worked out.
  EXPECT_THROW(g.Reshape(g.Flatten(in, 1, -1), 0, {-1, -1}), netconv::ConversionError);
  EXPECT_THROW(g.Concat({in, wide}, 2), netconv::ConversionError);
  // The size is the same as before, so it is the second input layer that is refused.
  EXPECT_THROW(g.Input({}, 3, 16, 16), netconv::ConversionError);
}

// Input -> a -> ReLU in place -> b -> c (fixed or not) -> d of another
// shape, then two flattened copies of d, the first dead before the second.
struct Chain {
  CpuGraph g;
  int in, a, b, c, d, flat1, flat2;
  explicit Chain(bool fixC) {
    in = g.Input({}, 4, 8, 8);
    a = g.Convolution(in, Conv(4, 4));
    // Runs in place, so it adds a layer but no new value to keep; later layers go on reading a.
    g.Relu(a);
    b = g.Convolution(a, Conv(4, 4));
    c = g.Convolution(b, Conv(4, 4));
    d = g.Convolution(c, Conv(4, 2));
    flat1 = g.Flatten(d, 1, -1);
    g.Eltwise({flat1, flat1}, EltwiseOp{});
    flat2 = g.Flatten(d, 1, -1);
    // Called after all layers exist, so the numbering has to work around an index reserved late.
    if (fixC) g.FixTensor(c, 3);
  }
};

TEST(NumberTensors, InputFirstReluInPlaceAndDeadTensorsReused) {
  const Chain chain(false);
  const TensorNumbering n = NumberTensors(chain.g, true);
  // Looks up the tensor number given to a value of the graph.
  const auto T = [&](int v) { return n.tensorOf[static_cast<size_t>(v)]; };
  EXPECT_EQ(T(chain.in), 0);
  EXPECT_EQ(chain.g.layers()[2].output, chain.a);  // the ReLU writes its input's tensor
  EXPECT_EQ(T(chain.c), T(chain.a));               // a's last reader was b's convolution
  EXPECT_NE(T(chain.b), T(chain.a));
  EXPECT_NE(T(chain.d), T(chain.b));          // b is dead after c, but of another shape than d
  EXPECT_NE(T(chain.flat2), T(chain.flat1));  // only four-dimensional tensors are shared
  const std::set<int32_t> numbers(n.tensorOf.begin(), n.tensorOf.end());
  // The numbers have no gaps: the count equals the number of different tensors in use.
  EXPECT_EQ(n.tensorCount, static_cast<int32_t>(numbers.size()));

  const TensorNumbering plain = NumberTensors(chain.g, false);
  const std::set<int32_t> distinct(plain.tensorOf.begin(), plain.tensorOf.end());
  EXPECT_EQ(distinct.size(), chain.g.ValueCount());
}

TEST(NumberTensors, FixedTensorsKeepTheirIndicesAndAreNeverShared) {
  const Chain chain(true);
  // The reserved index holds with and without reuse, and no other value may take it.
  for (bool reuse : {false, true}) {
    const TensorNumbering n = NumberTensors(chain.g, reuse);
    EXPECT_EQ(n.tensorOf[static_cast<size_t>(chain.c)], 3);
    for (size_t v = 0; v < n.tensorOf.size(); ++v) {
      if (static_cast<int>(v) != chain.c) {
        EXPECT_NE(n.tensorOf[v], 3) << "value " << v;
      }
    }
  }
  CpuGraph g;
  const int in = g.Input({}, 1, 4, 4);
  const int x = g.Convolution(in, Conv(1, 1));
  g.FixTensor(x, 40);
  // The count is the highest index plus one, so fixing a tensor at 40 gives 41 for a graph of two
  // values.
  EXPECT_EQ(NumberTensors(g, true).tensorCount, 41);
  EXPECT_THROW(g.FixTensor(g.Convolution(x, Conv(1, 1)), 40), netconv::ConversionError);
}

TEST(EmitNetwork, WritesTheTableSizeAndTheWeightsInLayerOrder) {
  CpuGraph g;
  const int in = g.Input({0.5f, {1.0f}}, 1, 4, 4);
  ConvolutionOp first = Conv(1, 2);
  first.weights = {1.0f, 2.0f};
  ConvolutionOp second = Conv(2, 1);
  second.weights = {3.0f, 4.0f};
  // Only the second layer has a bias, so the expected weights show that a layer's bias follows its
  // own weights: 3, 4, then 5.
  second.spec.biasTerm = 1;
  second.bias = {5.0f};
  const int out = g.Convolution(g.Convolution(in, first), second);
  g.FixTensor(out, 9);
  const CpuNetwork net = EmitNetwork(g, NumberTensors(g, true));
  EXPECT_EQ(net.layerCount, 3);
  // Index 9 is fixed, so the table needs ten entries although the graph has only three values.
  EXPECT_EQ(net.tensorCount, 10);
  ASSERT_GE(net.description.size(), 2u);
  // The description opens with the layer count and the tensor count, stored as floats.
  EXPECT_EQ(net.description[0], 3.0f);
  EXPECT_EQ(net.description[1], 10.0f);
  EXPECT_EQ(net.weights, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
}

}  // namespace
}  // namespace faceconv
