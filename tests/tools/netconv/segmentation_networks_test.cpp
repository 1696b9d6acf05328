/*
 * Builds the segmentation networks from the source model and inspects their graphs without running
 * them. The parameterised tests run once per entry of kCases, which holds the expected sizes,
 * names and layer counts, and each builds its own graph through the fixture. SourceOperator and
 * SourceConstant fetch the original weights, from which the tests recompute what the converted
 * first and last layers must contain. The closing tests cover model ids and operators that must be
 * refused. The source model is shared, so a test that alters it works on a copy.
 */
#include "tools/netconv/segmentation_networks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/selfie_reference.h"
#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

// The histogram counts layers by type name and has to add up to layerCount; for model 5 that is 1
// + 3 + 60 + 5 + 33 + 30 + 10 + 10 + 1 = 153.
struct NetworkCase {
  int modelId;
  int side;
  size_t layerCount;
  const char* outputName;
  int outputNumber;
  std::map<std::string, int> histogram;
};

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const NetworkCase& c, std::ostream* out) {
  *out << "model " << c.modelId << ", " << c.side << " x " << c.side;
}

// Model 3 has a second input and ends in a concatenation and an extra convolution, where models 4
// and 5 have a deconvolution.
const NetworkCase kCases[] = {
    {3,
     112,
     156,
     "topout",
     109,
     {{"Input", 2},
      {"Resize", 4},
      {"Convolution", 61},
      {"ConvEltSum", 5},
      {"ReLU", 33},
      {"Eltwise", 30},
      {"Sigmoid", 10},
      {"Pooling", 10},
      {"Concat", 1}}},
    {4,
     192,
     155,
     "rftopout",
     161,
     {{"Input", 1},
      {"Resize", 5},
      {"Convolution", 60},
      {"ConvEltSum", 5},
      {"ReLU", 33},
      {"Eltwise", 30},
      {"Sigmoid", 10},
      {"Pooling", 10},
      {"Deconvolution", 1}}},
    {5,
     288,
     153,
     "topout",
     173,
     {{"Input", 1},
      {"Resize", 3},
      {"Convolution", 60},
      {"ConvEltSum", 5},
      {"ReLU", 33},
      {"Eltwise", 30},
      {"Sigmoid", 10},
      {"Pooling", 10},
      {"Deconvolution", 1}}},
};

class SegmentationNetworkTest : public ::testing::TestWithParam<NetworkCase> {
 protected:
  // The weight is passed on for each model, though only model 3 has a "premask" input for it to
  // act on.
  LayerGraph Build(float premaskWeight = 0) const {
    ConversionOptions options;
    options.premaskWeight = premaskWeight;
    return BuildSegmentationNetwork(testsupport::SelfieModel(), GetParam().modelId, options);
  }
};

// The float values behind a constant of the source model (its DEQUANTIZE input).
const std::vector<float>& SourceConstant(const TfliteModel& model, int tensor) {
  for (const TfliteOperator& op : model.operators) {
    if (op.builtin == tflite_op::kDequantize && op.outputs[0] == tensor) {
      return model.tensors[static_cast<size_t>(op.inputs[0])].values;
    }
  }
  // No DEQUANTIZE writes this tensor, so its values are stored directly. The returned reference
  // points into the model, which must outlive it.
  return model.tensors[static_cast<size_t>(tensor)].values;
}

// Returns the first match in operator order. The tests rely on this to get the convolution that
// reads the image.
const TfliteOperator& SourceOperator(int builtin) {
  for (const TfliteOperator& op : testsupport::SelfieModel().operators) {
    if (op.builtin == builtin) return op;
  }
  throw ConversionError("no such operator");
}

TEST_P(SegmentationNetworkTest, KeepsTheCatalogueNamesNumbersAndInputDescriptions) {
  const NetworkCase& c = GetParam();
  const LayerGraph graph = Build();
  EXPECT_EQ(graph.layers.size(), c.layerCount);
  // Only model 3 also reads the previous mask.
  ASSERT_EQ(graph.inputs.size(), c.modelId == 3 ? 2u : 1u);
  const Blob& data = graph.blobs[static_cast<size_t>(graph.inputs[0].blob)];
  EXPECT_EQ(data.name, "data");
  EXPECT_EQ(data.number, 12);
  EXPECT_EQ(data.channels, 3);
  EXPECT_EQ(data.height, c.side);
  EXPECT_EQ(data.width, c.side);
  EXPECT_EQ(graph.inputs[0].pixelFormat, 2);
  EXPECT_TRUE(graph.inputs[0].subtractMean);
  EXPECT_FALSE(graph.inputs[0].applyScale);
  EXPECT_EQ(graph.inputs[0].means[1], 128.0f);
  if (c.modelId == 3) {
    const Blob& premask = graph.blobs[static_cast<size_t>(graph.inputs[1].blob)];
    EXPECT_EQ(premask.name, "premask");
    EXPECT_EQ(premask.number, 13);
    EXPECT_EQ(premask.channels, 1);
    EXPECT_EQ(graph.inputs[1].pixelFormat, 4);
    EXPECT_FALSE(graph.inputs[1].subtractMean || graph.inputs[1].applyScale);
  }
  ASSERT_EQ(graph.outputs.size(), 1u);
  const Blob& out = graph.blobs[static_cast<size_t>(graph.outputs[0])];
  EXPECT_EQ(out.name, c.outputName);
  EXPECT_EQ(out.number, c.outputNumber);
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.height, c.side);
  EXPECT_EQ(out.width, c.side);
  // The network's output must be written by the last layer.
  EXPECT_EQ(graph.layers.back().output, graph.outputs[0]);
}

TEST_P(SegmentationNetworkTest, UsesTheExpectedLayers) {
  std::map<std::string, int> histogram;
  // Binding the loop to a member of the temporary graph keeps the whole graph alive until the loop
  // ends.
  for (const Layer& layer : Build().layers) ++histogram[LayerTypeName(layer.params)];
  EXPECT_EQ(histogram, GetParam().histogram);
}

// The runtime fuses a convolution with the ReLU right after it, and sizes a
// product by its first input.
TEST_P(SegmentationNetworkTest, OrdersLayersAndOperandsForTheRuntime) {
  const LayerGraph graph = Build();
  int fusedPairs = 0;
  for (size_t i = 1; i < graph.layers.size(); ++i) {
    const Layer& layer = graph.layers[i];
    const Layer& previous = graph.layers[i - 1];
    if (Is<ReluLayer>(layer)) {
      const int producer = graph.Producer(layer.inputs[0]);
      // Two rules apply to a ReLU: one that reads a convolution must directly follow it, and one
      // that reads another layer must not stand right after a convolution, or it would be fused
      // with the wrong one.
      if (Is<ConvolutionLayer>(graph.layers[static_cast<size_t>(producer)])) {
        EXPECT_EQ(static_cast<size_t>(producer), i - 1) << "ReLU " << i << " is apart from its convolution";
        ++fusedPairs;
      } else {
        EXPECT_FALSE(Is<ConvolutionLayer>(previous))
            << "ReLU " << i << " would fuse with a convolution it does not read";
      }
    }
    if (Is<EltwiseLayer>(layer)) {
      const Blob& first = graph.blobs[static_cast<size_t>(layer.inputs[0])];
      const Blob& second = graph.blobs[static_cast<size_t>(layer.inputs[1])];
      // Differing heights mean a product of a full map with one value per channel. The map must
      // come first, since the output takes its size from that operand; with the vector first it
      // would shrink to 1 x 1.
      if (first.height != second.height) {
        EXPECT_EQ(std::get<EltwiseLayer>(layer.params).operation, EltwiseLayer::kProduct);
        EXPECT_GT(first.height, 1);
        EXPECT_GT(first.width, 1);
        EXPECT_EQ(second.height, 1);
        EXPECT_EQ(second.width, 1);
      }
    }
  }
  EXPECT_EQ(fusedPairs, 33);  // every ReLU, the hard-swishes' among them
}

TEST_P(SegmentationNetworkTest, FirstConvolutionTakesBgrBytesMinus128) {
  const LayerGraph graph = Build();
  const ConvolutionLayer* first = nullptr;
  for (const Layer& layer : graph.layers) {
    if (Is<ConvolutionLayer>(layer)) {
      first = &std::get<ConvolutionLayer>(layer.params);
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  // A padded zero byte becomes 0 - 128 = -128 once the mean is subtracted, so the padding has to
  // use that value to keep meaning zero.
  EXPECT_EQ(first->padValue, -128);
  EXPECT_EQ(first->padMode, 0);
  EXPECT_TRUE(first->padEnabled);
  // A 3 x 3 kernel at stride 2 on an even side needs one extra pixel in total: for 256, 127 * 2 +
  // 3 - 256 = 1. It goes to the bottom and right.
  EXPECT_EQ(first->padTop, 0);
  EXPECT_EQ(first->padBottom, 1);
  EXPECT_EQ(first->padLeft, 0);
  EXPECT_EQ(first->padRight, 1);
  EXPECT_EQ(first->strideH, 2);

  const TfliteModel& model = testsupport::SelfieModel();
  const TfliteOperator& conv = SourceOperator(tflite_op::kConv2d);
  const std::vector<float>& w = SourceConstant(model, conv.inputs[1]);  // [16][3][3][3] as [out][y][x][in]
  const std::vector<float>& b = SourceConstant(model, conv.inputs[2]);
  ASSERT_EQ(first->weights.size(), w.size());
  // The source expects RGB in 0 to 1, the converted layer BGR bytes minus 128. As byte / 255 =
  // (byte - 128) / 255 + 128 / 255, each weight is divided by 255 and the constant part, the sum
  // of the weights times 128 / 255, moves into the bias.
  for (int o = 0; o < 16; ++o) {
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
      for (int t = 0; t < 9; ++t) {
        // Two layouts meet here: the source keeps channels innermost, the converted layer keeps
        // taps innermost, and 2 - c swaps red and blue. For o = 0, c = 0, t = 4, source element 14
        // lands at element 4.
        const float source = w[static_cast<size_t>((o * 9 + t) * 3 + (2 - c))];
        sum += source;
        EXPECT_EQ(first->weights[static_cast<size_t>((o * 3 + c) * 9 + t)], static_cast<float>(source / 255.0));
      }
    }
    EXPECT_FLOAT_EQ(first->bias[static_cast<size_t>(o)],
                    static_cast<float>(b[static_cast<size_t>(o)] + sum * 128.0 / 255.0));
  }
}

// Channel 0 carries -logit and channel 1 is zero, so a softmax over the pair gives channel 1 the
// probability sigmoid(logit).
TEST_P(SegmentationNetworkTest, OutputIsTheNegatedLogitBesideZero) {
  const NetworkCase& c = GetParam();
  const TfliteModel& model = testsupport::SelfieModel();
  const TfliteOperator& head = SourceOperator(tflite_op::kCustom);
  const std::vector<float>& w = SourceConstant(model, head.inputs[1]);  // [1][2][2][16]
  const float b = SourceConstant(model, head.inputs[2])[0];
  const float beta = 2.0f;
  const LayerGraph graph = Build(beta);
  for (const Layer& layer : graph.layers) {
    if (const auto* deconv = std::get_if<DeconvolutionLayer>(&layer.params)) {
      // Model 3 must not contain a deconvolution; its head is checked separately below.
      ASSERT_NE(c.modelId, 3);
      EXPECT_EQ(deconv->kernelH, 2);
      EXPECT_EQ(deconv->strideH, 2);
      ASSERT_EQ(deconv->weights.size(), 16u * 2 * 4);  // [in][out][taps]
      for (size_t i = 0; i < 16; ++i) {
        for (size_t t = 0; t < 4; ++t) {
          // Taps keep their order and only the layout and sign change: for input 1 and tap 2,
          // source element 2 * 16 + 1 = 33 is negated into element (1 * 2) * 4 + 2 = 10.
          EXPECT_EQ(deconv->weights[(i * 2 + 0) * 4 + t], -w[t * 16 + i]);
          EXPECT_EQ(deconv->weights[(i * 2 + 1) * 4 + t], 0.0f);
        }
      }
      EXPECT_EQ(deconv->bias, (std::vector<float>{-b, 0.0f}));
    }
  }
  if (c.modelId != 3) return;
  // Model 3: the taps' mean as a 1x1 head on the decoder map plus "premask".
  const Layer& last = graph.layers.back();
  const auto& conv = std::get<ConvolutionLayer>(last.params);
  // Seventeen inputs per output: sixteen decoder channels, then the previous mask. Its weights are
  // therefore at index 16 for channel 0 and 33 for channel 1.
  ASSERT_EQ(conv.weights.size(), 2u * 17);
  for (size_t i = 0; i < 16; ++i) {
    // The four taps of a channel lie 16 elements apart in the source.
    const double mean = (static_cast<double>(w[i]) + w[16 + i] + w[32 + i] + w[48 + i]) / 4;
    EXPECT_FLOAT_EQ(conv.weights[i], static_cast<float>(-mean));
    EXPECT_EQ(conv.weights[17 + i], 0.0f);
  }
  // The logit gains beta * (2 * mask / 127 - 1). Negated for channel 0, the part that depends on
  // the mask becomes the weight -2 * beta / 127 and the constant adds beta to the bias, giving 2 -
  // b here.
  EXPECT_FLOAT_EQ(conv.weights[16], -2 * beta / 127);
  EXPECT_EQ(conv.weights[33], 0.0f);
  EXPECT_EQ(conv.bias, (std::vector<float>{beta - b, 0.0f}));
  const Layer& joined = graph.layers[graph.layers.size() - 2];
  ASSERT_TRUE(Is<ConcatLayer>(joined));
  // The mask must be the second operand of the concatenation, or it would not be the seventeenth
  // channel the weights above assume.
  EXPECT_EQ(joined.inputs[1], graph.inputs[1].blob);
  // With a weight of zero the mask stays connected but contributes nothing.
  EXPECT_EQ(std::get<ConvolutionLayer>(Build().layers.back().params).weights[16], 0.0f);
}

TEST_P(SegmentationNetworkTest, ResizesOnlyWhereTheSizesDiffer) {
  const NetworkCase& c = GetParam();
  const LayerGraph graph = Build();
  // Input layers come first in the graph, so their count is the index of the first computing
  // layer.
  const Layer& afterInputs = graph.layers[graph.inputs.size()];
  const Blob& firstOut = graph.blobs[static_cast<size_t>(afterInputs.output)];
  // Model 5 feeds its 288 pixel input straight into the convolution; model 3 is enlarged from 112
  // to 224 and model 4 from 192 to 256.
  if (c.modelId == 5) {
    EXPECT_TRUE(Is<ConvolutionLayer>(afterInputs));
  } else {
    ASSERT_TRUE(Is<ResizeLayer>(afterInputs));
    EXPECT_EQ(firstOut.height, c.modelId == 3 ? 224 : 256);
  }
  // Model 4 needs one more resize after its deconvolution to return to the 192 pixel side of its
  // input.
  if (c.modelId == 4) {
    EXPECT_TRUE(Is<ResizeLayer>(graph.layers.back()));
    EXPECT_TRUE(Is<DeconvolutionLayer>(graph.layers[graph.layers.size() - 2]));
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltInModels, SegmentationNetworkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NetworkCase>& param) {
                           // The suffix gives each case a readable name, such as Model3, instead
                           // of a running index.
                           return "Model" + std::to_string(param.param.modelId);
                         });

TEST(SegmentationNetworks, OnlyModels3To5AreBuiltIn) {
  // The ids cover both neighbours of the valid range, 2 and 6, as well as values further away.
  for (int id : {0, 1, 2, 6, 1000}) {
    EXPECT_THROW(BuildSegmentationNetwork(testsupport::SelfieModel(), id, {}), ConversionError) << id;
  }
}

TEST(SegmentationNetworks, RejectsAModelWithAnOperatorItCannotMap) {
  // The copy leaves the shared model intact for the other tests. Changing a single hard-swish is
  // enough: one operator that does not fit must make the whole build throw.
  TfliteModel model = testsupport::SelfieModel();
  for (TfliteOperator& op : model.operators) {
    if (op.builtin == tflite_op::kHardSwish) {
      op.builtin = tflite_op::kRelu6;
      break;
    }
  }
  EXPECT_THROW(BuildSegmentationNetwork(model, 5, {}), ConversionError);
}

}  // namespace
}  // namespace netconv
