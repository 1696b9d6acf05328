/*
 * Runs the reference executor on tensors small enough to work out by hand and compares shapes and
 * values. Most tests fill in one layer's parameters and pass them with their inputs through Apply
 * to RunLayer, then check the result with ExpectTensor; malformed parameters or shapes must throw
 * ConversionError. The input tests call RunInputLayer, which turns host bytes or floats into a
 * tensor. The last two tests build whole graphs for RunReference, where blobs, input descriptions
 * and host inputs have to agree.
 */
#include "tools/netconv/reference_executor.h"

#include <gtest/gtest.h>

#include "tools/netconv/conversion_error.h"

namespace netconv {
namespace {

// Values are listed channel by channel, then row by row. The size check is an EXPECT because an
// ASSERT can only be used in a function returning void.
Tensor Make(int c, int h, int w, std::vector<float> values) {
  Tensor t(c, h, w);
  EXPECT_EQ(values.size(), t.data.size());
  t.data = std::move(values);
  return t;
}

// Each channel holds rowStep * y + x, so with a row step at least as large as the width an output
// value reveals which pixel it came from.
Tensor Ramp(int c, int h, int w, float rowStep) {
  Tensor t(c, h, w);
  for (int ch = 0; ch < c; ++ch) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) t.at(ch, y, x) = rowStep * y + x;
    }
  }
  return t;
}

// RunLayer takes pointers, which stay valid because inputs outlives the call. The target size
// matters to resize layers, whose parameters carry no output size; other tests leave it at zero.
Tensor Apply(const LayerParams& params, const std::vector<Tensor>& inputs, int resizeH = 0, int resizeW = 0) {
  std::vector<const Tensor*> args;
  for (const Tensor& t : inputs) args.push_back(&t);
  return RunLayer(params, args, resizeH, resizeW);
}

// The shape is asserted first so that a wrong one stops the comparison before elements are
// indexed. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectTensor(const Tensor& t, int c, int h, int w, const std::vector<float>& values) {
  ASSERT_EQ(t.channels, c);
  ASSERT_EQ(t.height, h);
  ASSERT_EQ(t.width, w);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(t.data[i], values[i]) << "element " << i;
}

// No channel counts are given: they follow from the input's channels and the number of weights.
ConvolutionLayer Conv2x2(std::vector<float> weights, std::vector<float> bias) {
  ConvolutionLayer conv;
  conv.kernelH = conv.kernelW = 2;
  conv.weights = std::move(weights);
  conv.bias = std::move(bias);
  return conv;
}

// Weights that are powers of ten show in the digits which pixel each tap read. With pad value -1
// the first window holds three pads and the pixel 1: -1 - 10 - 100 + 1000 + 0.5 = 889.5. Edge
// replication turns the pads into copies of that pixel, giving 1111.5.
TEST(ReferenceConvolution, PadsWithThePadValueOrTheEdge) {
  const Tensor x = Make(1, 2, 2, {1, 2, 3, 4});
  ConvolutionLayer conv = Conv2x2({1, 10, 100, 1000}, {0.5f});
  conv.padTop = conv.padLeft = 1;
  conv.padEnabled = true;
  conv.padValue = -1;
  ExpectTensor(Apply(conv, {x}), 1, 2, 2, {889.5f, 2089.5f, 2909.5f, 4321.5f});
  conv.padMode = 1;  // edge replication
  ExpectTensor(Apply(conv, {x}), 1, 2, 2, {1111.5f, 2121.5f, 3311.5f, 4321.5f});
  conv.padEnabled = false;  // the pads are ignored
  ExpectTensor(Apply(conv, {x}), 1, 1, 1, {4321.5f});
}

TEST(ReferenceConvolution, StridesAndDilatesTheWindow) {
  ConvolutionLayer conv = Conv2x2({1, 1, 1, 1}, {});
  conv.strideH = conv.strideW = 2;
  conv.dilationH = conv.dilationW = 2;
  // Dilation 2 spreads the two taps over three pixels, so a side of 5 gives (5 - 3) / 2 + 1 = 2
  // outputs. The first window reads 0, 2, 20 and 22, which sum to 44; the next starts two columns
  // on and gains 4 * 2.
  ExpectTensor(Apply(conv, {Ramp(1, 5, 5, 10)}), 1, 2, 2, {44, 52, 124, 132});
}

TEST(ReferenceConvolution, GroupsSplitTheChannels) {
  ConvolutionLayer depthwise;
  depthwise.groups = 2;
  depthwise.weights = {2, 10};
  // With as many groups as channels each output sees only its own input: 3 * 2 = 6 and 5 * 10 =
  // 50.
  ExpectTensor(Apply(depthwise, {Make(2, 1, 1, {3, 5})}), 2, 1, 1, {6, 50});
  ConvolutionLayer dense;
  dense.weights = {1, 1, 1, -1};  // [out][in]
  // Four weights over two inputs make two outputs, 3 + 5 = 8 and 3 - 5 = -2.
  ExpectTensor(Apply(dense, {Make(2, 1, 1, {3, 5})}), 2, 1, 1, {8, -2});
}

// Three weights cannot be shared out evenly over two input channels, and two channels cannot be
// split into three groups.
TEST(ReferenceConvolution, RejectsWeightsThatDoNotFit) {
  ConvolutionLayer conv;
  conv.weights = {1, 2, 3};
  EXPECT_THROW(Apply(conv, {Make(2, 1, 1, {1, 1})}), ConversionError);
  conv.weights = {1, 2};
  conv.groups = 3;
  EXPECT_THROW(Apply(conv, {Make(2, 1, 1, {1, 1})}), ConversionError);
}

// The stride equals the kernel size, so the blocks do not overlap and each output value comes from
// a single input.
TEST(ReferenceDeconvolution, ScattersEachInputThroughTheUnflippedKernel) {
  DeconvolutionLayer deconv;
  deconv.kernelH = deconv.kernelW = 2;
  deconv.strideH = deconv.strideW = 2;
  deconv.weights = {1, 2, 3, 4};
  // Block (y, x) of the output is in(y, x) * kernel; a flipped kernel would put 3 at (0, 1).
  ExpectTensor(Apply(deconv, {Make(1, 2, 2, {1, 2, 3, 4})}), 1, 4, 4,
               {1, 2, 2, 4, 3, 4, 6, 8, 3, 6, 4, 8, 9, 12, 12, 16});
}

// At stride 1 the two taps of neighbouring inputs overlap in the middle column: for output 0 that
// is 1 * 2 + 10 * 1 + 0.5 = 12.5. The bias is added once per output value, not once per
// contribution. Cropping one column on the left then drops the first value of each channel.
TEST(ReferenceDeconvolution, SumsOverlapsPerOutputChannelAndCrops) {
  DeconvolutionLayer deconv;
  deconv.kernelW = 2;
  deconv.weights = {1, 2, -1, 0};  // [group][in][out][taps]: out 0 = {1, 2}, out 1 = {-1, 0}
  deconv.bias = {0.5f, 0};
  const Tensor x = Make(1, 1, 2, {1, 10});
  ExpectTensor(Apply(deconv, {x}), 2, 1, 3, {1.5f, 12.5f, 20.5f, -1, -10, 0});
  deconv.cropEnabled = true;
  deconv.cropLeft = 1;
  ExpectTensor(Apply(deconv, {x}), 2, 1, 2, {12.5f, 20.5f, -10, 0});
}

// Doubling a width of 2 samples at -0.25, 0.25, 0.75 and 1.25; the outer two are clamped to the
// first and last pixel. In the second case the positions 0.625 and 1.375 give 2.5 and 5.5.
TEST(ReferenceResize, HalfPixelCentresClampAtTheEdges) {
  ExpectTensor(Apply(ResizeLayer{0}, {Make(1, 1, 2, {0, 1})}, 1, 4), 1, 1, 4, {0, 0.25f, 0.75f, 1});
  // 192 -> 256 style ratio 0.75: src = (dst + 0.5) * 0.75 - 0.5.
  ExpectTensor(Apply(ResizeLayer{0}, {Make(1, 1, 3, {0, 4, 8})}, 1, 4), 1, 1, 4, {0, 2.5f, 5.5f, 8});
}

// At these exact ratios the executor leaves the half-pixel rule and picks every second or fourth
// pixel. Averaging the first 2 x 2 block, 0, 1, 4 and 5, would give 2.5 instead of the expected 0.
TEST(ReferenceResize, ExactHalvingAndQuarteringSubsample) {
  ExpectTensor(Apply(ResizeLayer{0}, {Ramp(1, 4, 4, 4)}, 2, 2), 1, 2, 2, {0, 2, 8, 10});
  ExpectTensor(Apply(ResizeLayer{0}, {Ramp(1, 8, 8, 8)}, 2, 2), 1, 2, 2, {0, 4, 32, 36});
}

// Mode 1 maps the first and last pixels onto each other, so the step is (in - 1) / (out - 1). That
// is 0.5 in the first case and (8 - 1) / (3 - 1) = 3.5 in the second, which is refused, as is mode
// 2.
TEST(ReferenceResize, CornerAlignedModeAndItsLimits) {
  ExpectTensor(Apply(ResizeLayer{1}, {Make(1, 1, 2, {0, 1})}, 1, 3), 1, 1, 3, {0, 0.5f, 1});
  EXPECT_THROW(Apply(ResizeLayer{1}, {Ramp(1, 1, 8, 0)}, 1, 3), ConversionError);  // ratio 3.5
  EXPECT_THROW(Apply(ResizeLayer{2}, {Ramp(1, 1, 8, 0)}, 1, 3), ConversionError);
}

TEST(ReferencePooling, GlobalReducesEachChannel) {
  PoolingLayer pool;
  // Global pooling takes its window from the input plane, so no kernel size is set.
  pool.global = true;
  pool.method = PoolingLayer::kAverage;
  ExpectTensor(Apply(pool, {Make(2, 1, 2, {1, 4, -1, -2})}), 2, 1, 1, {2.5f, -1.5f});
  pool.method = PoolingLayer::kMaximum;
  ExpectTensor(Apply(pool, {Make(2, 1, 2, {1, 4, -1, -2})}), 2, 1, 1, {4, -1});
}

TEST(ReferencePooling, WindowsPastTheInputReadItsBorder) {
  PoolingLayer pool;
  // No method is set, and the expected values are the largest of each 2 x 2 block, so the default
  // is the maximum.
  pool.kernelH = pool.kernelW = 2;
  pool.strideH = pool.strideW = 2;
  ExpectTensor(Apply(pool, {Ramp(1, 4, 4, 4)}), 1, 2, 2, {5, 7, 13, 15});
  // Unpadded 3x3 stride 2 on 10 x 10: ceil(7 / 2) + 1 = 5, the last window
  // reads row and column 10 as a copy of row and column 9.
  pool.kernelH = pool.kernelW = 3;
  const Tensor big = Apply(pool, {Ramp(1, 10, 10, 10)});
  ASSERT_EQ(big.height, 5);
  EXPECT_FLOAT_EQ(big.at(0, 4, 4), 99);
  pool.method = PoolingLayer::kAverage;
  // The last window covers rows and columns 8, 9 and again 9. Both averages are 26 / 3, and since
  // the ramp is 10 * y + x the mean is 11 * 26 / 3.
  EXPECT_FLOAT_EQ(Apply(pool, {Ramp(1, 10, 10, 10)}).at(0, 4, 4), 11.0f * 26.0f / 3.0f);
  // Padded: the pad value 0 counts in the mean.
  PoolingLayer padded;
  padded.kernelH = padded.kernelW = 2;
  padded.padTop = padded.padBottom = padded.padLeft = padded.padRight = 1;
  padded.padEnabled = true;
  padded.method = PoolingLayer::kAverage;
  // Stride 1 over the padded 4 x 4 plane gives 3 x 3 windows. The corner window holds only the
  // pixel 1 and three zeros, and dividing by four rather than by one gives 0.25.
  const Tensor p = Apply(padded, {Make(1, 2, 2, {1, 2, 3, 4})});
  ASSERT_EQ(p.height, 3);
  EXPECT_FLOAT_EQ(p.at(0, 0, 0), 0.25f);
  EXPECT_FLOAT_EQ(p.at(0, 1, 1), 2.5f);
  EXPECT_FLOAT_EQ(p.at(0, 2, 2), 1.0f);
}

// A tensor of one value per channel scales the matching plane of the other operand: channel 0 is
// doubled and channel 1 negated, whichever operand comes first.
TEST(ReferenceEltwise, ChannelProductTakesTheVectorInEitherPlace) {
  const Tensor full = Make(2, 2, 2, {1, 2, 3, 4, 1, 2, 3, 4});
  const Tensor vec = Make(2, 1, 1, {2, -1});
  const EltwiseLayer product{EltwiseLayer::kProduct, {}};
  ExpectTensor(Apply(product, {full, vec}), 2, 2, 2, {2, 4, 6, 8, -1, -2, -3, -4});
  ExpectTensor(Apply(product, {vec, full}), 2, 2, 2, {2, 4, 6, 8, -1, -2, -3, -4});
  // Only operands that differ in both height and width take the per-channel
  // product; a full tensor one row high meets the element product's shape check.
  EXPECT_THROW(Apply(product, {Make(2, 1, 2, {1, 2, 3, 4}), vec}), ConversionError);
  // Height and width both differ here, but neither operand is 1 x 1, so there is no vector to
  // spread.
  EXPECT_THROW(Apply(product, {Make(1, 1, 2, {1, 2}), Make(1, 2, 1, {1, 2})}), ConversionError);
}

// An empty coefficient list means a plain sum, 4 + 1 + 2 = 7. A list must otherwise have one entry
// per input, the shapes must match, and a single input is refused.
TEST(ReferenceEltwise, ChainsInputsTwoAtATime) {
  const std::vector<Tensor> three = {Make(1, 1, 1, {4}), Make(1, 1, 1, {1}), Make(1, 1, 1, {2})};
  ExpectTensor(Apply(EltwiseLayer{EltwiseLayer::kSum, {1, -1, 0.5f}}, three), 1, 1, 1, {4});  // (4 - 1) + 0.5 * 2
  ExpectTensor(Apply(EltwiseLayer{EltwiseLayer::kSum, {}}, three), 1, 1, 1, {7});
  ExpectTensor(Apply(EltwiseLayer{EltwiseLayer::kProduct, {}}, {Make(1, 1, 2, {2, 3}), Make(1, 1, 2, {4, 5})}), 1, 1, 2,
               {8, 15});
  ExpectTensor(Apply(EltwiseLayer{EltwiseLayer::kMaximum, {}}, {Make(1, 1, 2, {1, 5}), Make(1, 1, 2, {3, 2})}), 1, 1, 2,
               {3, 5});
  EXPECT_THROW(Apply(EltwiseLayer{EltwiseLayer::kSum, {1, 2}}, three), ConversionError);
  EXPECT_THROW(Apply(EltwiseLayer{EltwiseLayer::kSum, {}}, {Make(1, 1, 2, {1, 2}), Make(1, 1, 1, {1})}),
               ConversionError);
  EXPECT_THROW(Apply(EltwiseLayer{EltwiseLayer::kSum, {}}, {Make(1, 1, 1, {1})}), ConversionError);
}

// Type 0 zeroes negatives, type 1 multiplies them by one shared slope, type 2 uses a slope per
// channel and type 3 also caps at 6. Type 2 needs as many slopes as channels. Scale computes value
// * factor + bias per channel, so 1 * 2 + 1 = 3, and an empty bias adds nothing.
TEST(ReferenceActivations, ReluTypesScaleAndSigmoid) {
  const Tensor x = Make(1, 1, 5, {-2, -0.5f, 0, 3, 7});
  ExpectTensor(Apply(ReluLayer{0, {}}, {x}), 1, 1, 5, {0, 0, 0, 3, 7});
  ExpectTensor(Apply(ReluLayer{1, {0.1f}}, {x}), 1, 1, 5, {-0.2f, -0.05f, 0, 3, 7});
  ExpectTensor(Apply(ReluLayer{3, {}}, {x}), 1, 1, 5, {0, 0, 0, 3, 6});
  ExpectTensor(Apply(ReluLayer{2, {0.5f, 2}}, {Make(2, 1, 1, {-2, -2})}), 2, 1, 1, {-1, -4});
  EXPECT_THROW(Apply(ReluLayer{2, {0.5f}}, {Make(2, 1, 1, {-2, -2})}), ConversionError);
  ExpectTensor(Apply(ScaleLayer{{2, -1}, {1, 0}}, {Make(2, 1, 2, {1, 1, 3, 3})}), 2, 1, 2, {3, 3, -3, -3});
  ExpectTensor(Apply(ScaleLayer{{2, -1}, {}}, {Make(2, 1, 1, {1, 3})}), 2, 1, 1, {2, -3});
  // At -200 the result is too small for a float and becomes 0; at 200 it rounds to 1.
  ExpectTensor(Apply(SigmoidLayer{}, {Make(1, 1, 3, {0, -200, 200})}), 1, 1, 3, {0.5f, 0, 1});
}

// A single channel one row high takes its slopes along the width instead of one for the channel.
// The last element is positive, so its slope of 3 has no effect.
TEST(ReferenceActivations, VectorsTakeOneSlopePerElement) {
  ExpectTensor(Apply(ReluLayer{2, {0.5f, 2, 3}}, {Make(1, 1, 3, {-2, -2, 1})}), 1, 1, 3, {-1, -4, 1});
}

// The input is flattened to four values, so eight weights form two rows: 1 + 0.5 = 1.5 and 1 + 2 +
// 3 + 4 - 1 = 9. A weight count that is no multiple of four, or a bias that does not match the
// rows, is refused.
TEST(ReferenceInnerProduct, RowsOfWeightsTimesTheInputPlusBias) {
  const Tensor x = Make(2, 1, 2, {1, 2, 3, 4});
  const std::vector<float> weights = {1, 0, 0, 0, 1, 1, 1, 1};
  ExpectTensor(Apply(InnerProductLayer{weights, {0.5f, -1}}, {x}), 1, 1, 2, {1.5f, 9});
  ExpectTensor(Apply(InnerProductLayer{weights, {}}, {x}), 1, 1, 2, {1, 10});
  EXPECT_THROW(Apply(InnerProductLayer{{1, 2, 3}, {}}, {x}), ConversionError);
  EXPECT_THROW(Apply(InnerProductLayer{weights, {1}}, {x}), ConversionError);
}

// The kernel has to cover the whole plane, leaving one value per channel, and these are laid out
// along the width: 1 + 2 = 3 and 3 * 2 + 4 * 0 + 1 = 7.
TEST(ReferenceConvolution, FullDepthGivesOneValuePerChannel) {
  ConvolutionLayer conv;
  conv.kernelW = 2;
  conv.groups = 2;
  conv.fullDepth = true;
  conv.weights = {1, 1, 2, 0};
  conv.bias = {0, 1};
  ExpectTensor(Apply(conv, {Make(2, 1, 2, {1, 2, 3, 4})}), 1, 1, 2, {3, 7});
  conv.kernelW = 1;  // a kernel smaller than the plane
  EXPECT_THROW(Apply(conv, {Make(2, 1, 2, {1, 2, 3, 4})}), ConversionError);
}

// The convolution doubles x and the addend brings the sums to -2, 1 and 8, which type 5 returns
// unchanged. Type 0 clips the first to 0, and type 3 also cuts 8 to 6. The addend is required and
// must have the shape of the convolution's output.
TEST(ReferenceConvEltSum, ConvolvesAddsThenActivates) {
  ConvEltSumLayer e;
  e.conv.weights = {2};
  const Tensor x = Make(1, 1, 3, {-1, 1, 4}), addend = Make(1, 1, 3, {0, -1, 0});
  e.reluType = 0;
  ExpectTensor(Apply(e, {x, addend}), 1, 1, 3, {0, 1, 8});
  e.reluType = 3;
  ExpectTensor(Apply(e, {x, addend}), 1, 1, 3, {0, 1, 6});
  e.reluType = 5;  // no activation
  ExpectTensor(Apply(e, {x, addend}), 1, 1, 3, {-2, 1, 8});
  EXPECT_THROW(Apply(e, {x}), ConversionError);
  EXPECT_THROW(Apply(e, {x, Make(1, 1, 2, {0, 0})}), ConversionError);
}

// Axis 0 is channels, 1 height and 2 width. Joining along the width interleaves the rows, hence 1,
// 3, 2, 4; the sizes off the joined axis must agree.
TEST(ReferenceConcat, JoinsAlongEachAxis) {
  ExpectTensor(Apply(ConcatLayer{0}, {Make(1, 1, 2, {1, 2}), Make(2, 1, 2, {3, 4, 5, 6})}), 3, 1, 2,
               {1, 2, 3, 4, 5, 6});
  ExpectTensor(Apply(ConcatLayer{1}, {Make(1, 1, 2, {1, 2}), Make(1, 1, 2, {3, 4})}), 1, 2, 2, {1, 2, 3, 4});
  ExpectTensor(Apply(ConcatLayer{2}, {Make(1, 2, 1, {1, 2}), Make(1, 2, 1, {3, 4})}), 1, 2, 2, {1, 3, 2, 4});
  EXPECT_THROW(Apply(ConcatLayer{2}, {Make(1, 1, 1, {1}), Make(1, 2, 1, {3, 4})}), ConversionError);
}

// Format 2 reads interleaved pixels and splits them into planes: channel 0 gets bytes 10 and 40,
// which become -118 and -88. The mean is subtracted before scaling, so (10 - 128) * 2 = -236.
// Format 4 copies single bytes, and format 16 reads floats.
TEST(ReferenceInput, KeepsTheStoredByteOrderAndNormalises) {
  const uint8_t bgr[] = {10, 20, 30, 40, 50, 60};
  NetworkInput data;
  data.pixelFormat = 2;
  data.subtractMean = true;
  data.means[0] = data.means[1] = data.means[2] = 128;
  ExpectTensor(RunInputLayer(data, {"data", 3, 1, 2, bgr}), 3, 1, 2, {-118, -88, -108, -78, -98, -68});
  data.applyScale = true;
  data.scales[0] = 2;
  EXPECT_FLOAT_EQ(RunInputLayer(data, {"data", 3, 1, 2, bgr}).at(0, 0, 0), -236);
  NetworkInput mask;
  mask.pixelFormat = 4;
  ExpectTensor(RunInputLayer(mask, {"premask", 1, 2, 1, bgr}), 1, 2, 1, {10, 20});
  EXPECT_THROW(RunInputLayer(data, {"data", 1, 1, 2, bgr}), ConversionError);
  NetworkInput planar;
  planar.pixelFormat = 16;
  planar.subtractMean = true;
  planar.means[0] = 1;
  const float values[] = {1.5f, -2};
  // Float data leaves the byte pointer null and is supplied through the floats member instead.
  HostInput host{"in", 1, 1, 2, nullptr};
  host.floats = values;
  ExpectTensor(RunInputLayer(planar, host), 1, 1, 2, {0.5f, -3});
}

TEST(ReferenceNetwork, ChecksEveryLayerAgainstItsBlob) {
  LayerGraph graph;
  // AddLayer returns the index of the layer's output blob; the same index finds the result in what
  // RunReference returns.
  const int in = graph.AddLayer(InputLayer{}, {}, 1, 1, 2);
  // Host data is matched to input blobs by name, which is why offering "y" below must throw.
  graph.blobs[static_cast<size_t>(in)].name = "x";
  NetworkInput description;
  description.blob = in;
  description.pixelFormat = 4;
  graph.inputs.push_back(description);
  const int out = graph.AddLayer(ResizeLayer{0}, {in}, 1, 1, 4);
  graph.outputs.push_back(out);
  const uint8_t bytes[] = {0, 1};
  ExpectTensor(RunReference(graph, {{"x", 1, 1, 2, bytes}})[static_cast<size_t>(out)], 1, 1, 4, {0, 0.25f, 0.75f, 1});
  EXPECT_THROW(RunReference(graph, {{"y", 1, 1, 2, bytes}}), ConversionError);
  // The sigmoid keeps its input's width of 4, so a blob declared with width 3 cannot hold its
  // result.
  graph.layers.push_back({SigmoidLayer{}, {out}, graph.AddBlob(1, 1, 3)});  // declares the wrong width
  EXPECT_THROW(RunReference(graph, {{"x", 1, 1, 2, bytes}}), ConversionError);
}

TEST(ReferenceNetwork, VectorBlobsHoldTheirLayersValuesAlongTheWidth) {
  LayerGraph graph;
  const int in = graph.AddLayer(InputLayer{}, {}, 2, 1, 1);
  graph.blobs[static_cast<size_t>(in)].name = "x";
  NetworkInput description;
  description.blob = in;
  description.pixelFormat = 16;
  graph.inputs.push_back(description);
  PoolingLayer pool;
  pool.global = true;
  const int out = graph.AddLayer(pool, {in}, 1, 1, 2);  // the pooled channels as a vector
  // Rank 1 marks a blob whose values lie along the width. Pooling yields 2 x 1 x 1, while the blob
  // is declared as 1 x 1 x 2.
  graph.blobs[static_cast<size_t>(out)].rank = 1;
  graph.outputs.push_back(out);
  const float values[] = {3, -1};
  HostInput host{"x", 2, 1, 1, nullptr};
  host.floats = values;
  ExpectTensor(RunReference(graph, {host})[static_cast<size_t>(out)], 1, 1, 2, {3, -1});
}

}  // namespace
}  // namespace netconv
