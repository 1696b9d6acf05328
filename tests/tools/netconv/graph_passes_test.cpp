/*
 * Runs the graph passes on small hand-built graphs and checks both what they rewrite and what they
 * must leave alone or refuse. AddLayer returns the index of the blob a layer writes, and later
 * layers take those indexes as inputs, so each graph is built in execution order. The folding and
 * rewriting tests for scales and sums keep an untouched copy, run both graphs through RunReference
 * on the same input and compare the outputs. Where a rewritten graph is validated, NumberBlobs
 * runs first.
 */
#include "tools/netconv/graph_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "tools/netconv/conversion_error.h"
#include "tools/netconv/reference_executor.h"

namespace netconv {
namespace {

// A 1x1 kernel with unit weights and no bias: each output channel is the plain sum of the input
// channels, which keeps expected values easy to work out.
ConvolutionLayer PointwiseConv(int in, int out) {
  ConvolutionLayer conv;
  conv.weights.assign(static_cast<size_t>(in * out), 1.0f);
  return conv;
}

std::vector<std::string> TypeNames(const LayerGraph& graph) {
  std::vector<std::string> names;
  for (const Layer& layer : graph.layers) names.push_back(LayerTypeName(layer.params));
  return names;
}

// Two branches interleaved as TFLite may order them: conv A, conv B, ReLU of A.
TEST(OrderLayersForFusion, MovesEachReluRightAfterItsConvolution) {
  LayerGraph graph;
  const int in = graph.AddLayer(InputLayer{}, {}, 2, 4, 4);
  const int a = graph.AddLayer(PointwiseConv(2, 2), {in}, 2, 4, 4);
  const int b = graph.AddLayer(PointwiseConv(2, 2), {in}, 2, 4, 4);
  const int ra = graph.AddLayer(ReluLayer{}, {a}, 2, 4, 4);
  // Reading both ra and b keeps the two branches in use and forces the sum to stay behind them
  // after the reordering.
  graph.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {ra, b}, 2, 4, 4);
  OrderLayersForFusion(graph);
  EXPECT_EQ(TypeNames(graph), (std::vector<std::string>{"Input", "Convolution", "ReLU", "Convolution", "Eltwise"}));
  // The type names cannot tell the two convolutions apart; this checks that the one now in front
  // of the ReLU is the one it reads.
  EXPECT_EQ(graph.layers[2].inputs[0], graph.layers[1].output);
}

TEST(OrderLayersForFusion, RefusesAReluBehindAConvolutionWithOtherReaders) {
  LayerGraph graph;
  const int in = graph.AddLayer(InputLayer{}, {}, 2, 4, 4);
  const int a = graph.AddLayer(PointwiseConv(2, 2), {in}, 2, 4, 4);
  const int ra = graph.AddLayer(ReluLayer{}, {a}, 2, 4, 4);
  graph.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {ra, a}, 2, 4, 4);  // fusing would lose a
  EXPECT_THROW(OrderLayersForFusion(graph), ConversionError);
}

TEST(NumberBlobs, SkipsTheNumbersAlreadyGiven) {
  LayerGraph graph;
  const int in = graph.AddLayer(InputLayer{}, {}, 1, 2, 2);
  const int x = graph.AddLayer(SigmoidLayer{}, {in}, 1, 2, 2);
  const int y = graph.AddLayer(SigmoidLayer{}, {x}, 1, 2, 2);
  const int z = graph.AddLayer(SigmoidLayer{}, {y}, 1, 2, 2);
  graph.blobs[static_cast<size_t>(in)].number = 12;
  graph.blobs[static_cast<size_t>(y)].number = 15;
  graph.blobs[static_cast<size_t>(z)].number = 14;
  NumberBlobs(graph);
  // 14 and 15 are taken, so x gets 16. The free 13 is not handed out: automatic numbers start at
  // 14 here.
  EXPECT_EQ(graph.blobs[static_cast<size_t>(x)].number, 16);
  EXPECT_NO_THROW(ValidateGraph(graph));
}

TEST(ValidateGraph, RejectsMalformedGraphs) {
  const auto valid = [] {
    LayerGraph graph;
    const int in = graph.AddLayer(InputLayer{}, {}, 1, 2, 2);
    const int out = graph.AddLayer(SigmoidLayer{}, {in}, 1, 2, 2);
    graph.outputs = {out};
    NumberBlobs(graph);
    // Set after NumberBlobs, so it replaces the automatic number of the input. The
    // duplicate-number breakage below relies on this 12.
    graph.blobs[static_cast<size_t>(in)].number = 12;
    return graph;
  };
  // If the starting graph were already invalid, each breakage would throw for the wrong reason and
  // the loop would prove nothing.
  ASSERT_NO_THROW(ValidateGraph(valid()));
  const std::vector<std::function<void(LayerGraph&)>> breakages = {
      [](LayerGraph& g) { std::swap(g.layers[0], g.layers[1]); },  // reads before the write, Input not first
      [](LayerGraph& g) {
        // A second Input placed behind the Sigmoid. Its blob gets the unused number 40, so that a
        // missing or repeated number cannot be what triggers the error.
        g.layers.push_back({InputLayer{}, {}, g.AddBlob(1, 2, 2)});
        g.blobs.back().number = 40;
      },
      [](LayerGraph& g) { g.layers[1].output = g.layers[0].output; },  // a blob written twice
      [](LayerGraph& g) { g.blobs[1].number = 12; },                   // a number used twice
      [](LayerGraph& g) { g.blobs[1].number = 0x1000; },               // beyond 12 bits
      [](LayerGraph& g) {
        // As above, the new blob gets a number of its own, which leaves the missing writer as the
        // fault.
        g.outputs = {g.AddBlob(1, 2, 2)};
        g.blobs.back().number = 41;
      },  // an output nobody writes
      [](LayerGraph& g) { g.layers[1].inputs.clear(); },
  };
  for (size_t i = 0; i < breakages.size(); ++i) {
    // Each breakage gets a fresh graph, so the faults do not add up.
    LayerGraph graph = valid();
    breakages[i](graph);
    EXPECT_THROW(ValidateGraph(graph), ConversionError) << "breakage " << i;
  }
}

TEST(FoldInputNormalisation, NeedsOnePathToAZeroPadded3ChannelConvolution) {
  LayerGraph graph;
  const int in = graph.AddLayer(InputLayer{}, {}, 3, 4, 4);
  const int up = graph.AddLayer(ResizeLayer{0}, {in}, 3, 8, 8);
  graph.AddLayer(PointwiseConv(3, 1), {up}, 1, 8, 8);
  LayerGraph folded = graph;
  // The copy is folded and graph stays as built, because the refusals below start from it. The
  // pass has to look past the resize to reach the convolution at layer 2.
  FoldInputNormalisation(folded, in);
  const auto& c = std::get<ConvolutionLayer>(folded.layers[2].params);
  // The fold turns an input v into (v + 128) / 255 inside the convolution. Padding that used to be
  // 0 must now be -128, since (-128 + 128) / 255 = 0.
  EXPECT_EQ(c.padValue, -128);
  EXPECT_FLOAT_EQ(c.weights[0], 1.0f / 255.0f);
  // Each of the three unit weights adds 128 / 255 to the bias. An input of 127 on all channels
  // then gives 3 * 127 / 255 + 3 * 128 / 255 = 3, as three normalised values of 1 would.
  EXPECT_FLOAT_EQ(c.bias[0], 3 * 128.0f / 255.0f);

  LayerGraph twoReaders = graph;
  // The Sigmoid reads the input directly and would miss the normalisation if it were moved into
  // the convolution.
  twoReaders.AddLayer(SigmoidLayer{}, {in}, 3, 4, 4);
  EXPECT_THROW(FoldInputNormalisation(twoReaders, in), ConversionError);
  LayerGraph grouped = graph;
  std::get<ConvolutionLayer>(grouped.layers[2].params).groups = 3;
  EXPECT_THROW(FoldInputNormalisation(grouped, in), ConversionError);
  LayerGraph edgePadded = graph;
  // Any constant pad value is meaningless in another pad mode, so the fold's change of padValue
  // could not be relied on.
  std::get<ConvolutionLayer>(edgePadded.layers[2].params).padMode = 1;
  EXPECT_THROW(FoldInputNormalisation(edgePadded, in), ConversionError);
}

// A graph around one bias-free Scale: input "x" (planar floats, 3 x 6 x 6),
// the Scale, then what `readers` adds after it (given the input and the scaled
// blob; it names the outputs).
struct ScaleCase {
  const char* what;
  std::vector<float> factors;
  std::function<void(LayerGraph&, int x, int scaled)> readers;
  // The number of Scale layers the pass should remove, 1 or 0. It is checked against both the
  // return value and the change in layer count.
  int removed;
};

LayerGraph ScaleGraph(const ScaleCase& c) {
  LayerGraph graph;
  const int x = graph.AddLayer(InputLayer{}, {}, 3, 6, 6);
  graph.blobs[static_cast<size_t>(x)].name = "x";
  NetworkInput in;
  in.blob = x;
  in.pixelFormat = 16;
  graph.inputs.push_back(in);
  const int scaled = graph.AddLayer(ScaleLayer{c.factors, {}}, {x}, 3, 6, 6);
  // The callback must set graph.outputs, since the comparison loop runs over them. Blobs are left
  // unnumbered; the test numbers just the folded copy, which it validates.
  c.readers(graph, x, scaled);
  return graph;
}

ConvolutionLayer Conv3x3(int in, int out, int groups, int padValue, int seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
  ConvolutionLayer conv;
  conv.kernelH = conv.kernelW = 3;
  conv.groups = groups;
  conv.padTop = conv.padBottom = conv.padLeft = conv.padRight = 1;
  conv.padEnabled = true;
  // Folding a factor into the weights keeps a pad of 0 correct, since 0 times any factor is 0.
  // With -128 and a factor of 1/6, the pad's share of the result would shrink from -128w to about
  // -21.3w.
  conv.padValue = padValue;
  // Each output channel has a 3x3 filter for every input channel of its group: 3 to 4 channels in
  // one group needs 4 * 3 * 9 = 108 weights, depthwise 3 to 3 needs 3 * 1 * 9 = 27. groups must
  // divide in.
  conv.weights.resize(static_cast<size_t>(out * (in / groups) * 9));
  for (float& w : conv.weights) w = weight(rng);
  // A non-zero bias shows up a factor that is wrongly applied to it: w * (s * x) + b equals (w *
  // s) * x + b, with b unchanged.
  conv.bias.assign(static_cast<size_t>(out), 0.25f);
  return conv;
}

PoolingLayer GlobalAverage() {
  PoolingLayer pool;
  pool.global = true;
  pool.method = PoolingLayer::kAverage;
  // The kernel matches the 6 x 6 input of ScaleGraph, so the pooled result is 1 x 1.
  pool.kernelH = pool.kernelW = pool.strideH = pool.strideW = 6;
  return pool;
}

// The hard-swish's division by 6 and other factors move into the readers
// where they can, leaving every output as it was; elsewhere the Scale stays.
TEST(FoldScaleLayers, MovesFactorsIntoTheReadersThatCanTakeThemExactly) {
  const std::vector<float> sixth(3, 1.0f / 6.0f);
  const std::vector<ScaleCase> cases = {
      {"hard-swish into a zero-padded convolution", sixth,
       [](LayerGraph& g, int x, int s) {
         ReluLayer relu6;
         relu6.reluType = 3;
         const int gate = g.AddLayer(relu6, {x}, 3, 6, 6);
         // The factor passes through the product, as (x / 6) * gate = (x * gate) / 6, and ends up
         // in the weights of the convolution behind it. The gate reads x itself and is unaffected.
         const int product = g.AddLayer(EltwiseLayer{EltwiseLayer::kProduct, {}}, {s, gate}, 3, 6, 6);
         g.outputs = {g.AddLayer(Conv3x3(3, 4, 1, 0, 1), {product}, 4, 6, 6)};
       },
       1},
      {"per-channel factors into a depthwise convolution",
       {0.5f, -2.0f, 3.0f},
       [](LayerGraph& g, int, int s) { g.outputs = {g.AddLayer(Conv3x3(3, 3, 3, 0, 2), {s}, 3, 6, 6)}; },
       1},
      {"through a pool, a resize and a per-channel product (squeeze-excitation)", sixth,
       [](LayerGraph& g, int, int s) {
         const int pooled = g.AddLayer(GlobalAverage(), {s}, 3, 1, 1);
         // The factor must be absorbed by the 1x1 convolution, before the Sigmoid: averaging lets
         // it through, but sigmoid(x / 6) is not sigmoid(x) / 6.
         const int gate = g.AddLayer(SigmoidLayer{}, {g.AddLayer(PointwiseConv(3, 3), {pooled}, 3, 1, 1)}, 3, 1, 1);
         const int up = g.AddLayer(ResizeLayer{0}, {s}, 3, 12, 12);
         // The second branch carries the factor through both resizes into this convolution. Both
         // readers of the Scale have to take it before the layer can go.
         const int small = g.AddLayer(Conv3x3(3, 3, 1, 0, 3), {g.AddLayer(ResizeLayer{0}, {up}, 3, 6, 6)}, 3, 6, 6);
         const int product = g.AddLayer(EltwiseLayer{EltwiseLayer::kProduct, {}}, {small, gate}, 3, 6, 6);
         g.outputs = {product};
       },
       1},
      {"a uniform factor into a sum's coefficient", sixth,
       [](LayerGraph& g, int x, int s) {
         // The sum becomes 1 * x + 1/6 * x, with the factor as the coefficient of its second
         // input.
         g.outputs = {g.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {x, s}, 3, 6, 6)};
       },
       1},
      {"per-channel factors cannot go into a sum",
       {1.0f, 2.0f, 3.0f},
       [](LayerGraph& g, int x, int s) {
         // A sum has one coefficient per input, not one per channel, so 1, 2 and 3 cannot be held
         // in it.
         g.outputs = {g.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {x, s}, 3, 6, 6)};
       },
       0},
      {"a constant pad of -128 would need the factor too", sixth,
       [](LayerGraph& g, int, int s) { g.outputs = {g.AddLayer(Conv3x3(3, 2, 1, -128, 4), {s}, 2, 6, 6)}; }, 0},
      {"a network output", sixth,
       [](LayerGraph& g, int, int s) {
         // The scaled blob is itself a result of the network, so folding it into the convolution
         // would change or lose that output.
         g.outputs = {s, g.AddLayer(Conv3x3(3, 2, 1, 0, 5), {s}, 2, 6, 6)};
       },
       0},
      {"a concatenation", sixth,
       [](LayerGraph& g, int x, int s) {
         // A concatenation has no weights or coefficients that could take up the factor.
         g.outputs = {g.AddLayer(ConcatLayer{0}, {x, s}, 6, 6, 6)};
       },
       0},
      {"a maximum over a negative factor",
       {1.0f, -1.0f, 1.0f},
       [](LayerGraph& g, int, int s) {
         // A negative factor does not commute with a maximum: for values 1 and 3 and a factor of
         // -1, the maximum after scaling is -1, but scaling the maximum gives -3.
         PoolingLayer pool = GlobalAverage();
         pool.method = PoolingLayer::kMaximum;
         g.outputs = {g.AddLayer(PointwiseConv(3, 1), {g.AddLayer(pool, {s}, 3, 1, 1)}, 1, 1, 1)};
       },
       0},
      {"two paths that meet in one product", sixth,
       [](LayerGraph& g, int, int s) {
         const int up = g.AddLayer(ResizeLayer{0}, {s}, 3, 6, 6);
         // Both operands carry the factor, so the product carries 1/6 * 1/6 = 1/36, not the single
         // 1/6 that either path alone would bring.
         const int product = g.AddLayer(EltwiseLayer{EltwiseLayer::kProduct, {}}, {s, up}, 3, 6, 6);
         g.outputs = {g.AddLayer(PointwiseConv(3, 1), {product}, 1, 6, 6)};
       },
       0},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  std::vector<float> input(3 * 6 * 6);
  for (float& v : input) v = value(rng);
  HostInput host{"x", 3, 6, 6, nullptr};
  // host points into input without a copy here, so the vector must stay alive and unresized while
  // the reference runs.
  host.floats = input.data();
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerGraph before = ScaleGraph(c);
    LayerGraph after = before;
    ASSERT_EQ(FoldScaleLayers(after), c.removed);
    EXPECT_EQ(after.layers.size(), before.layers.size() - static_cast<size_t>(c.removed));
    NumberBlobs(after);
    EXPECT_NO_THROW(ValidateGraph(after));
    const std::vector<Tensor> expected = RunReference(before, {host});
    const std::vector<Tensor> got = RunReference(after, {host});
    ASSERT_EQ(after.outputs.size(), before.outputs.size());
    for (size_t o = 0; o < before.outputs.size(); ++o) {
      // Results are indexed by blob, and each graph looks up its own outputs, because a pass may
      // change which blob index an output has.
      const Tensor& e = expected[static_cast<size_t>(before.outputs[o])];
      const Tensor& g = got[static_cast<size_t>(after.outputs[o])];
      ASSERT_EQ(g.data.size(), e.data.size());
      for (size_t i = 0; i < e.data.size(); ++i) {
        // Folding changes the order of multiplications and so the rounding. The tolerance is 1e-5
        // up to a magnitude of 1 and relative beyond it, so 50 may differ by 5e-4.
        EXPECT_NEAR(g.data[i], e.data[i], 1e-5 * std::fmax(1.0, std::fabs(e.data[i]))) << "output " << o << " at " << i;
      }
    }
  }
}

// relu6(x + 3) of the hard-swish, and a per-channel affine map before a
// leaky ReLU, become depthwise 1x1 convolutions that the runtime fuses with
// their ReLU; a Scale read by anything besides its ReLU stays.
TEST(ScalesBeforeRelusAsConvolutions, GivesTheReluAConvolutionToFuseWith) {
  LayerGraph graph;
  const int x = graph.AddLayer(InputLayer{}, {}, 3, 5, 7);
  graph.blobs[static_cast<size_t>(x)].name = "x";
  NetworkInput in;
  in.blob = x;
  in.pixelFormat = 16;
  graph.inputs.push_back(in);
  ReluLayer relu6;
  relu6.reluType = 3;
  const int shifted = graph.AddLayer(ScaleLayer{{1, 1, 1}, {3, 3, 3}}, {x}, 3, 5, 7);
  const int gate = graph.AddLayer(relu6, {shifted}, 3, 5, 7);
  ReluLayer leaky;
  leaky.reluType = 1;
  leaky.slopes = {0.25f};
  // No offsets are given here; the resulting convolution is still expected to have one bias per
  // channel.
  const int affine = graph.AddLayer(ScaleLayer{{0.5f, -2.0f, 1.5f}, {}}, {x}, 3, 5, 7);
  const int leaked = graph.AddLayer(leaky, {affine}, 3, 5, 7);
  const int shared = graph.AddLayer(ScaleLayer{{2, 2, 2}, {1, 1, 1}}, {x}, 3, 5, 7);  // two readers
  const int sharedRelu = graph.AddLayer(ReluLayer{}, {shared}, 3, 5, 7);
  const int sum = graph.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {shared, sharedRelu}, 3, 5, 7);
  graph.outputs = {gate, leaked, sum};

  LayerGraph rewritten = graph;
  EXPECT_EQ(ScalesBeforeRelusAsConvolutions(rewritten), 2);
  // Layers 1 and 3 are the scales in front of relu6 and the leaky ReLU; the replacements stand at
  // the same positions.
  for (size_t i : {size_t{1}, size_t{3}}) {
    const auto* conv = std::get_if<ConvolutionLayer>(&rewritten.layers[i].params);
    ASSERT_NE(conv, nullptr) << i;
    EXPECT_EQ(conv->groups, 3);
    EXPECT_EQ(conv->kernelH * conv->kernelW, 1);
    EXPECT_EQ(conv->bias.size(), 3u);
  }
  // Layer 5 is the shared Scale. The sum reads it before its ReLU, and a fused convolution would
  // no longer provide that value.
  EXPECT_TRUE(Is<ScaleLayer>(rewritten.layers[5]));
  // This throws if a convolution in front of a ReLU has other readers, so it also confirms that
  // the rewrite left a graph that can be fused.
  OrderLayersForFusion(rewritten);

  std::vector<float> input(3 * 5 * 7);
  // Values run from -5.5 to 4.5, so x + 3 runs from -2.5 to 7.5 and crosses both limits of relu6,
  // 0 and 6.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 11) - 5.5f;
  HostInput host{"x", 3, 5, 7, nullptr};
  host.floats = input.data();
  const std::vector<Tensor> expected = RunReference(graph, {host});
  const std::vector<Tensor> got = RunReference(rewritten, {host});
  for (size_t o = 0; o < graph.outputs.size(); ++o) {
    // Equality is exact here: the rewrite keeps the same multiplication and addition per element,
    // so there is no rounding to allow for.
    EXPECT_EQ(got[static_cast<size_t>(rewritten.outputs[o])].data, expected[static_cast<size_t>(graph.outputs[o])].data)
        << "output " << o;
  }
}

// A sum of a convolution's output and another tensor becomes one ConvEltSum
// layer where the runtime has the kernel for it and nothing else reads the
// convolution's output.
TEST(FoldConvolutionSums, FoldsTheConvolutionsTheConvPlusSumKernelsCover) {
  struct Case {
    const char* what;
    std::function<void(LayerGraph&, int x)> build;
    int folded;
  };
  // Empty coefficients make a plain sum. Operand order matters to the cases, which put the
  // convolution first in some and second in others.
  const auto sumOf = [](LayerGraph& g, int a, int b, std::vector<float> coefficients = {}) {
    return g.AddLayer(EltwiseLayer{EltwiseLayer::kSum, std::move(coefficients)}, {a, b}, 3, 6, 6);
  };
  const std::vector<Case> cases = {
      {"a 1x1 projection plus the skip",
       [&](LayerGraph& g, int x) { g.outputs = {sumOf(g, g.AddLayer(PointwiseConv(3, 3), {x}, 3, 6, 6), x)}; }, 1},
      {"the skip plus a padded 3x3",
       [&](LayerGraph& g, int x) {
         // Here the convolution is the second operand, and the other one comes from a layer of its
         // own instead of the network input.
         const int skip = g.AddLayer(SigmoidLayer{}, {x}, 3, 6, 6);
         g.outputs = {sumOf(g, skip, g.AddLayer(Conv3x3(3, 3, 1, 0, 12), {x}, 3, 6, 6))};
       },
       1},
      {"a convolution with a second reader",
       [&](LayerGraph& g, int x) {
         // The Sigmoid needs the convolution's output before the addition, a value that a combined
         // layer would not write.
         const int c = g.AddLayer(Conv3x3(3, 3, 1, 0, 13), {x}, 3, 6, 6);
         g.outputs = {sumOf(g, c, x), g.AddLayer(SigmoidLayer{}, {c}, 3, 6, 6)};
       },
       0},
      {"a depthwise convolution",
       [&](LayerGraph& g, int x) { g.outputs = {sumOf(g, g.AddLayer(Conv3x3(3, 3, 3, 0, 14), {x}, 3, 6, 6), x)}; }, 0},
      {"a weighted sum",
       [&](LayerGraph& g, int x) {
         // The convolution's result would have to be halved before the addition, so the pass
         // leaves a sum with such coefficients alone.
         g.outputs = {sumOf(g, g.AddLayer(Conv3x3(3, 3, 1, 0, 15), {x}, 3, 6, 6), x, {0.5f, 1.0f})};
       },
       0},
      {"a convolution that is a network output",
       [&](LayerGraph& g, int x) {
         // No other layer reads c, but as an output it must still exist after the pass.
         const int c = g.AddLayer(Conv3x3(3, 3, 1, 0, 16), {x}, 3, 6, 6);
         g.outputs = {sumOf(g, c, x), c};
       },
       0},
  };
  std::vector<float> input(3 * 6 * 6);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 7) * 0.5f - 1.5f;
  HostInput host{"x", 3, 6, 6, nullptr};
  host.floats = input.data();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerGraph before;
    const int x = before.AddLayer(InputLayer{}, {}, 3, 6, 6);
    before.blobs[static_cast<size_t>(x)].name = "x";
    NetworkInput in;
    in.blob = x;
    in.pixelFormat = 16;
    before.inputs.push_back(in);
    c.build(before, x);
    LayerGraph after = before;
    ASSERT_EQ(FoldConvolutionSums(after), c.folded);
    NumberBlobs(after);
    EXPECT_NO_THROW(ValidateGraph(after));
    if (c.folded > 0) {
      // In both folding cases the sum was added last, so the combined layer has to be the last one
      // too.
      EXPECT_TRUE(Is<ConvEltSumLayer>(after.layers.back()));
    }
    const std::vector<Tensor> expected = RunReference(before, {host});
    const std::vector<Tensor> got = RunReference(after, {host});
    for (size_t o = 0; o < before.outputs.size(); ++o) {
      EXPECT_EQ(got[static_cast<size_t>(after.outputs[o])].data, expected[static_cast<size_t>(before.outputs[o])].data)
          << "output " << o;
    }
  }
}

}  // namespace
}  // namespace netconv
