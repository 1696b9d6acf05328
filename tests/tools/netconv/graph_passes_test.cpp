#include "tools/netconv/graph_passes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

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
  graph.AddLayer(EltwiseLayer{EltwiseLayer::kSum, {}}, {ra, b}, 2, 4, 4);
  OrderLayersForFusion(graph);
  EXPECT_EQ(TypeNames(graph), (std::vector<std::string>{"Input", "Convolution", "ReLU", "Convolution", "Eltwise"}));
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
    graph.blobs[static_cast<size_t>(in)].number = 12;
    return graph;
  };
  ASSERT_NO_THROW(ValidateGraph(valid()));
  const std::vector<std::function<void(LayerGraph&)>> breakages = {
      [](LayerGraph& g) { std::swap(g.layers[0], g.layers[1]); },  // reads before the write, Input not first
      [](LayerGraph& g) {
        g.layers.push_back({InputLayer{}, {}, g.AddBlob(1, 2, 2)});
        g.blobs.back().number = 40;
      },
      [](LayerGraph& g) { g.layers[1].output = g.layers[0].output; },  // a blob written twice
      [](LayerGraph& g) { g.blobs[1].number = 12; },                   // a number used twice
      [](LayerGraph& g) { g.blobs[1].number = 0x1000; },               // beyond 12 bits
      [](LayerGraph& g) {
        g.outputs = {g.AddBlob(1, 2, 2)};
        g.blobs.back().number = 41;
      },  // an output nobody writes
      [](LayerGraph& g) { g.layers[1].inputs.clear(); },
  };
  for (size_t i = 0; i < breakages.size(); ++i) {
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
  FoldInputNormalisation(folded, in);
  const auto& c = std::get<ConvolutionLayer>(folded.layers[2].params);
  EXPECT_EQ(c.padValue, -128);
  EXPECT_FLOAT_EQ(c.weights[0], 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(c.bias[0], 3 * 128.0f / 255.0f);

  LayerGraph twoReaders = graph;
  twoReaders.AddLayer(SigmoidLayer{}, {in}, 3, 4, 4);
  EXPECT_THROW(FoldInputNormalisation(twoReaders, in), ConversionError);
  LayerGraph grouped = graph;
  std::get<ConvolutionLayer>(grouped.layers[2].params).groups = 3;
  EXPECT_THROW(FoldInputNormalisation(grouped, in), ConversionError);
  LayerGraph edgePadded = graph;
  std::get<ConvolutionLayer>(edgePadded.layers[2].params).padMode = 1;
  EXPECT_THROW(FoldInputNormalisation(edgePadded, in), ConversionError);
}

}  // namespace
}  // namespace netconv
