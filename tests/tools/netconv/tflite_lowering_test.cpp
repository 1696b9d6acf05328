/*
 * Checks how a TFLite operator graph is lowered to the converter's layer graph: padding, weight
 * order, the layers chosen, output sizes and the models that must be refused. A test builds a
 * model by hand with GraphBuilder, closes it with Finish and passes it to Lower, which adds the
 * input layer and runs LowerSegmentationBody. The expectations then read layers by position, the
 * input layer being index 0, or through FirstConvolution. The FoldDequantize test works on the
 * model alone and needs no layer graph.
 */
#include "tools/netconv/tflite_lowering.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

// A small TFLite graph written by hand: input -> (operators under test) ->
// the closing transposed convolution and sigmoid that every segmentation
// model ends with.
class GraphBuilder {
 public:
  // Shapes are batch, height, width, channels, with a batch of one. The input is the first tensor
  // made, so its index is 0, and it has no values and is therefore not a constant.
  explicit GraphBuilder(int side, int channels = 3) {
    input_ = Tensor({1, side, side, channels});
    model_.inputs = {input_};
  }

  // Returns the index of the new tensor, which is how operators refer to it. A tensor counts as
  // constant exactly when values are given, so calling this with a shape alone makes the output or
  // input of an operator.
  int Tensor(std::vector<int32_t> shape, std::vector<float> values = {}) {
    TfliteTensor t;
    t.name = "t" + std::to_string(model_.tensors.size());
    t.shape = std::move(shape);
    t.constant = !values.empty();
    t.values = std::move(values);
    model_.tensors.push_back(std::move(t));
    return static_cast<int>(model_.tensors.size()) - 1;
  }

  // Tensor() gets no float values here and would leave the tensor non-constant, so the flag, the
  // type and the integers are set afterwards on the tensor just appended.
  int Ints(std::vector<int32_t> values) {
    const int t = Tensor({static_cast<int32_t>(values.size())});
    model_.tensors.back().type = static_cast<int>(TfliteType::kInt32);
    model_.tensors.back().constant = true;
    model_.tensors.back().integers = std::move(values);
    return t;
  }

  // The returned reference points into model_.operators and the next Op(), Conv() or Finish() may
  // move that vector. Set the options straight away and copy outputs[0] before adding anything
  // else, as the tests below do.
  TfliteOperator& Op(int builtin, std::vector<int32_t> inputs, std::vector<int32_t> shape) {
    TfliteOperator op;
    op.builtin = builtin;
    op.inputs = std::move(inputs);
    op.outputs = {Tensor(std::move(shape))};
    model_.operators.push_back(std::move(op));
    return model_.operators.back();
  }

  // The weights are laid out as output channel, row, column, input channel. The caller states
  // outSide itself; nothing here checks it against kernel and stride. Both strides are the same
  // unless the test changes one afterwards.
  TfliteOperator& Conv(int in, int channelsIn, int channelsOut, int kernel, int stride, int outSide) {
    const int w = Tensor({channelsOut, kernel, kernel, channelsIn},
                         std::vector<float>(static_cast<size_t>(channelsOut * kernel * kernel * channelsIn), 1.0f));
    const int b = Tensor({channelsOut}, std::vector<float>(static_cast<size_t>(channelsOut), 0.5f));
    TfliteOperator& op = Op(tflite_op::kConv2d, {in, w, b}, {1, outSide, outSide, channelsOut});
    op.strideH = op.strideW = stride;
    return op;
  }

  // Appends the 2x2 stride-2 transposed convolution to one logit and the sigmoid.
  TfliteModel Finish(int in, int channels, int side) {
    // The tensors for weights and bias are created while the arguments are evaluated, so they
    // exist before the operator that names them.
    TfliteOperator& head =
        Op(tflite_op::kCustom,
           {in, Tensor({1, 2, 2, channels}, std::vector<float>(static_cast<size_t>(4 * channels), 1.0f)),
            Tensor({1}, {0.25f})},
           {1, 2 * side, 2 * side, 1});
    head.customCode = "Convolution2DTransposeBias";
    // The options are copied as raw 32-bit integers, 12 bytes in all. On a little-endian host they
    // equal the custom option bytes that tflite_model_test.cpp expects from the real model.
    const int32_t options[3] = {1, 2, 2};
    head.customOptions.resize(sizeof options);
    std::memcpy(head.customOptions.data(), options, sizeof options);
    // Copied out first, because the next Op() may reallocate the operators and leave head
    // dangling.
    const int logits = head.outputs[0];
    model_.outputs = {Op(tflite_op::kLogistic, {logits}, {1, 2 * side, 2 * side, 1}).outputs[0]};
    return model_;
  }

  int input() const { return input_; }

 private:
  TfliteModel model_;
  int input_ = -1;
};

// Keeps the graph together with the head, because head.input is an index into this graph's blobs.
struct Lowered {
  LayerGraph graph;
  TransposedConvolutionHead head;
};

// The side given here sets the size of the input layer and may differ from the side the model was
// built for; the resize test depends on that.
Lowered Lower(const TfliteModel& model, int side, int channels = 3) {
  Lowered out;
  const int in = out.graph.AddLayer(InputLayer{}, {}, channels, side, side);
  out.head = LowerSegmentationBody(model, out.graph, in);
  return out;
}

// The result refers into the graph, so the graph must outlive it. Without a convolution it throws,
// which fails the calling test instead of handing back a bad reference.
const ConvolutionLayer& FirstConvolution(const LayerGraph& graph) {
  for (const Layer& layer : graph.layers) {
    if (Is<ConvolutionLayer>(layer)) return std::get<ConvolutionLayer>(layer.params);
  }
  throw ConversionError("no convolution");
}

// The total padding is (out - 1) * stride + kernel - side, and the smaller half goes before. Side
// 8, kernel 3, stride 2 gives 3 * 2 + 3 - 8 = 1, split 0 and 1; kernel 5 gives 3, split 1 and 2;
// side 7 with kernel 3 gives 2, split evenly.
TEST(Lowering, SamePaddingPutsTheOddPixelAfter) {
  struct Case {
    int side, kernel, stride, before, after, out;
  };
  const Case cases[] = {
      {8, 3, 2, 0, 1, 4}, {7, 3, 2, 1, 1, 4}, {8, 5, 2, 1, 2, 4}, {8, 3, 1, 1, 1, 8}, {8, 1, 1, 0, 0, 8}};
  for (const Case& c : cases) {
    GraphBuilder b(c.side);
    TfliteOperator& conv = b.Conv(b.input(), 3, 4, c.kernel, c.stride, c.out);
    const int out = conv.outputs[0];
    const Lowered lowered = Lower(b.Finish(out, 4, c.out), c.side);
    const ConvolutionLayer& layer = FirstConvolution(lowered.graph);
    EXPECT_EQ(layer.padTop, c.before) << c.side << " " << c.kernel;
    EXPECT_EQ(layer.padBottom, c.after);
    EXPECT_EQ(layer.padLeft, c.before);
    EXPECT_EQ(layer.padRight, c.after);
    // The 1x1 kernel is the case that needs no padding, so there the flag must be off.
    EXPECT_EQ(layer.padEnabled, c.before + c.after > 0);
    EXPECT_EQ(lowered.graph.blobs[static_cast<size_t>(lowered.head.input)].height, c.out);
  }
}

TEST(Lowering, ReordersConvolutionWeightsToOutInRowColumn) {
  GraphBuilder b(4, 2);
  std::vector<float> w(2 * 1 * 2 * 2);  // [out][y][x][in]
  // Each weight holds its own flat index, so the expected list shows directly where it came from:
  // output 1, input 0 reads indices 4 and 6.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
  const int weights = b.Tensor({2, 1, 2, 2}, w);
  // An input index of -1 means the optional bias is absent, which must leave the layer's bias
  // empty.
  TfliteOperator& conv = b.Op(tflite_op::kConv2d, {b.input(), weights, -1}, {1, 4, 4, 2});
  conv.padding = TflitePadding::kSame;
  const Lowered lowered = Lower(b.Finish(conv.outputs[0], 2, 4), 4, 2);
  const ConvolutionLayer& layer = FirstConvolution(lowered.graph);
  // [out][in][y][x]: out 0 in 0 = {w[0][0][0][0], w[0][0][1][0]} = {0, 2}.
  EXPECT_EQ(layer.weights, (std::vector<float>{0, 2, 1, 3, 4, 6, 5, 7}));
  EXPECT_TRUE(layer.bias.empty());
}

// Hard swish is x * min(max(x + 3, 0), 6) / 6. For x = 1 the shift gives 4, the clip keeps 4, the
// other branch gives 1/6, and the product is 4/6.
TEST(Lowering, HardSwishBecomesScaleClippedReluScaleAndProduct) {
  GraphBuilder b(4);
  const int hs = b.Op(tflite_op::kHardSwish, {b.input()}, {1, 4, 4, 3}).outputs[0];
  const Lowered lowered = Lower(b.Finish(hs, 3, 4), 4);
  const std::vector<Layer>& layers = lowered.graph.layers;
  // The input layer plus four for the hard swish: the closing operators come back as the head and
  // add no layers.
  ASSERT_EQ(layers.size(), 5u);
  const auto& shift = std::get<ScaleLayer>(layers[1].params);
  EXPECT_EQ(shift.scale, std::vector<float>(3, 1.0f));
  EXPECT_EQ(shift.bias, std::vector<float>(3, 3.0f));
  EXPECT_EQ(std::get<ReluLayer>(layers[2].params).reluType, 3);
  const auto& sixth = std::get<ScaleLayer>(layers[3].params);
  EXPECT_EQ(sixth.scale, std::vector<float>(3, 1.0f / 6.0f));
  EXPECT_TRUE(sixth.bias.empty());
  EXPECT_EQ(std::get<EltwiseLayer>(layers[4].params).operation, EltwiseLayer::kProduct);
  EXPECT_EQ(layers[4].inputs, (std::vector<int>{layers[3].output, layers[2].output}));
  // Both branches start from the input blob; the second scale must not be chained after the clip.
  EXPECT_EQ(layers[1].inputs[0], layers[0].output);
  EXPECT_EQ(layers[3].inputs[0], layers[0].output);
}

TEST(Lowering, PerChannelProductListsTheFullTensorFirst) {
  GraphBuilder b(4);
  // The axes are given as 2, 1 on purpose: their order must not matter for recognising a global
  // pooling.
  TfliteOperator& mean = b.Op(tflite_op::kMean, {b.input(), b.Ints({2, 1})}, {1, 1, 1, 3});
  mean.keepDims = true;
  const int pooled = mean.outputs[0];
  const int scaled = b.Op(tflite_op::kMul, {pooled, b.input()}, {1, 4, 4, 3}).outputs[0];  // the vector first
  const Lowered lowered = Lower(b.Finish(scaled, 3, 4), 4);
  const Layer& product = lowered.graph.layers[2];
  ASSERT_TRUE(Is<EltwiseLayer>(product));
  EXPECT_EQ(product.inputs, (std::vector<int>{lowered.graph.layers[0].output, lowered.graph.layers[1].output}));
  EXPECT_TRUE(std::get<PoolingLayer>(lowered.graph.layers[1].params).global);
}

// The model says 8 to 16, a factor of 2. Lowered at side 12, the output must become 24 and not
// stay at the 16 written in the model.
TEST(Lowering, ResizeTargetsKeepTheirScaleAtAnotherSize) {
  GraphBuilder b(8);
  TfliteOperator& resize = b.Op(tflite_op::kResizeBilinear, {b.input(), b.Ints({16, 16})}, {1, 16, 16, 3});
  resize.halfPixelCenters = true;
  const int up = resize.outputs[0];
  const Lowered lowered = Lower(b.Finish(up, 3, 16), 12);  // run at 12 instead of 8
  const Blob& out = lowered.graph.blobs[static_cast<size_t>(lowered.graph.layers[1].output)];
  EXPECT_EQ(out.height, 24);
  EXPECT_EQ(std::get<ResizeLayer>(lowered.graph.layers[1].params).mode, 0);
  EXPECT_THROW(Lower(b.Finish(up, 3, 16), 7), ConversionError);  // 16 * 7 / 8 is no size
}

TEST(Lowering, RejectsWhatTheLayerSetCannotExpress) {
  {
    GraphBuilder b(4);
    const int t = b.Op(tflite_op::kMaxPool2d, {b.input()}, {1, 2, 2, 3}).outputs[0];
    EXPECT_THROW(Lower(b.Finish(t, 3, 2), 4), ConversionError);
  }
  {
    GraphBuilder b(4);
    TfliteOperator& conv = b.Conv(b.input(), 3, 3, 1, 1, 4);
    // An activation fused into the convolution itself, unlike a separate operator after it, has to
    // be refused.
    conv.activation = TfliteActivation::kRelu6;
    const int t = conv.outputs[0];
    EXPECT_THROW(Lower(b.Finish(t, 3, 4), 4), ConversionError);
  }
  {
    GraphBuilder b(4);
    TfliteOperator& resize = b.Op(tflite_op::kResizeBilinear, {b.input(), b.Ints({8, 8})}, {1, 8, 8, 3});
    resize.alignCorners = true;
    const int t = resize.outputs[0];
    EXPECT_THROW(Lower(b.Finish(t, 3, 8), 4), ConversionError);
  }
  {
    // A per-channel scaling of a tensor one row high: the runtime would not
    // treat it as a channel product.
    GraphBuilder b(4);
    TfliteOperator& conv = b.Conv(b.input(), 3, 3, 1, 1, 4);
    // A vertical stride of 4 over 4 rows leaves a single row, while the width stays 4 under the
    // horizontal stride of 1.
    conv.strideH = 4;
    const int row = conv.outputs[0];
    TfliteOperator& mean = b.Op(tflite_op::kMean, {b.input(), b.Ints({1, 2})}, {1, 1, 1, 3});
    mean.keepDims = true;
    const int pooled = mean.outputs[0];
    const int t = b.Op(tflite_op::kMul, {row, pooled}, {1, 1, 4, 3}).outputs[0];
    EXPECT_THROW(Lower(b.Finish(t, 3, 4), 4), ConversionError);
  }
  {
    GraphBuilder b(4);
    TfliteModel model = b.Finish(b.input(), 3, 4);
    // The transposed convolution is now the last operator, though model.outputs still names the
    // sigmoid's tensor.
    model.operators.pop_back();  // no closing sigmoid
    EXPECT_THROW(Lower(model, 4), ConversionError);
  }
}

TEST(FoldDequantize, MovesTheWidenedConstantsAndDropsTheOperator) {
  GraphBuilder b(4);
  const int half = b.Tensor({3}, {1.5f, -2.0f, 0.25f});
  TfliteModel model = b.Finish(b.input(), 3, 4);
  // Only the type is marked as half precision; the values are already floats, so folding has
  // nothing to convert and just moves them.
  model.tensors[static_cast<size_t>(half)].type = static_cast<int>(TfliteType::kFloat16);
  TfliteOperator dequantize;
  dequantize.builtin = tflite_op::kDequantize;
  dequantize.inputs = {half};
  model.tensors.push_back(TfliteTensor{"wide", {3}, 0, false, {}, {}});
  dequantize.outputs = {static_cast<int>(model.tensors.size()) - 1};
  // Placed in front, as a third operator before the head and the sigmoid, so the count of two
  // below shows it was removed.
  model.operators.insert(model.operators.begin(), dequantize);
  FoldDequantize(model);
  EXPECT_EQ(model.operators.size(), 2u);
  EXPECT_TRUE(model.tensors.back().constant);
  EXPECT_EQ(model.tensors.back().values, (std::vector<float>{1.5f, -2.0f, 0.25f}));

  model.operators.insert(model.operators.begin(), dequantize);
  // The graph input has no stored values, so there is nothing to fold and an error must follow.
  model.operators.front().inputs = {b.input()};  // not a constant
  EXPECT_THROW(FoldDequantize(model), ConversionError);
}

}  // namespace
}  // namespace netconv
