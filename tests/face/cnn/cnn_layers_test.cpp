// The layer types of the CPU network library on the cases their rules name:
// output shapes, weight runs and values, in tables where the cases share a
// shape.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cnn_layer_harness.h"

namespace {

using cnntest::LayerHarness;
using cnntest::VersionA;
using cnntest::VersionB;

// n consecutive values from `from`. They are whole numbers well inside float's exact range, so a
// value in an output tells which input position it came from.
std::vector<float> Iota(int32_t n, float from = 1.0f) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + static_cast<float>(i);
  return v;
}

// The size is ceil((side + 2 * pad - kernel) / stride) + 1, less one if the last window would
// start at or beyond side + pad. Side 64 with kernel 3 and stride 2 gives ceil(30.5) + 1 = 32.
// Side 5 with kernel 2, stride 2 and pad 1 gives 4, but the fourth window would start at 6 = 5 +
// 1, so 3 remain.
TEST(PoolingLayer, OutputSizesFollowTheCeilingRuleAndTheBorderCut) {
  struct Case {
    int32_t side, kernel, stride, pad, expected;
  };
  const Case cases[] = {{64, 3, 2, 0, 32}, {22, 3, 2, 0, 11}, {10, 2, 2, 0, 5}, {9, 3, 2, 0, 4},
                        {4, 3, 2, 1, 3},   {5, 2, 2, 1, 3},   {7, 3, 1, 1, 7}};
  for (const Case& c : cases) {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 2, c.side, c.side});
    const int32_t out = h.writer().NewTensor();
    // The entries are kernel, padding and stride, each twice, then the global flag and the method
    // (0 maximum, 1 average).
    h.writer().Pooling({c.kernel, c.kernel, c.pad, c.pad, c.stride, c.stride, 0, 0}, in, out);
    ASSERT_EQ(h.Build(), 0) << c.side;
    EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 2, c.expected, c.expected})) << c.side << " k" << c.kernel;
  }
}

// The input is 1 to 16 in rows of four. The first 2 x 2 window holds 1, 2, 5 and 6, so its maximum
// is 6 and its average 3.5. With the global flag set, the 1 x 1 kernel is ignored and the whole
// plane gives one value, 136 / 16 = 8.5.
TEST(PoolingLayer, MaximumAverageAndGlobalValues) {
  struct Case {
    int32_t kernel, stride, global, method;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {2, 2, 0, 0, {6, 8, 14, 16}},
      {2, 2, 0, 1, {3.5f, 5.5f, 11.5f, 13.5f}},
      {1, 1, 1, 1, {8.5f}},  // global average of 1 .. 16
      {1, 1, 1, 0, {16}},    // global maximum
  };
  for (const Case& c : cases) {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 1, 4, 4});
    const int32_t out = h.writer().NewTensor();
    h.writer().Pooling({c.kernel, c.kernel, 0, 0, c.stride, c.stride, c.global, c.method}, in, out);
    ASSERT_EQ(h.Build(), 0);
    h.Fill(in, Iota(16));
    h.RunLast();
    EXPECT_EQ(h.Values(out), c.expected) << c.kernel << " method " << c.method;
  }
}

TEST(PoolingLayer, RefusesWindowsTheKernelCannotPool) {
  // Each row spoils one property of a window that would otherwise suit the 8 x 8 input; the last
  // has negative padding. The build must refuse them with code 2, before any layer runs.
  const int32_t shapes[][8] = {
      {3, 2, 0, 0, 2, 2, 0, 0},  // not square
      {2, 2, 0, 0, 3, 3, 0, 0},  // kernel smaller than the stride
      {0, 0, 0, 0, 1, 1, 0, 0},  // no kernel
      {2, 2, 0, 0, 0, 0, 0, 0},  // no stride
      {2, 2, -1, -1, 2, 2, 0, 0},
  };
  for (const auto& s : shapes) {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 1, 8, 8});
    h.writer().Pooling({s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]}, in, h.writer().NewTensor());
    EXPECT_EQ(h.Build(), 2) << s[0] << "x" << s[1] << " s" << s[4];
  }
}

TEST(SoftmaxLayer, NormalisesAlongItsAxis) {
  {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 2, 1, 1});
    const int32_t out = h.writer().NewTensor();
    h.writer().Softmax(1, in, out);
    ASSERT_EQ(h.Build(), 0);
    // exp(0) = 1 and exp(ln 3) = 3, so the shares are 1 / 4 and 3 / 4.
    h.Fill(in, {0.0f, std::log(3.0f)});
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    EXPECT_NEAR(v[0], 0.25f, 1e-7f);
    EXPECT_NEAR(v[1], 0.75f, 1e-7f);
  }
  {
    // Axis 2 of a (1, 3, 5) tensor: each row of five; equal values give 1 / 5; huge values do not overflow.
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 3, 5});
    const int32_t out = h.writer().NewTensor();
    h.writer().Softmax(2, in, out);
    ASSERT_EQ(h.Build(), 0);
    // The third row would overflow a float if exponentiated as it stands, since exp passes float's
    // range above about 88. An infinite sum would turn shares into NaN or 0 and fail the check
    // that the row adds up to 1.
    h.Fill(in, {1, 2, 3, 4, 5, 7, 7, 7, 7, 7, 1000, 1000.5f, 999, 1001, 998});
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    for (int32_t row = 0; row < 3; ++row) {
      float sum = 0.0f;
      for (int32_t k = 0; k < 5; ++k) sum += v[static_cast<size_t>(row * 5 + k)];
      EXPECT_NEAR(sum, 1.0f, 1e-6f) << row;
    }
    // Two shares of one row differ by the factor exp of their difference: inputs 5 and 4 give e,
    // whatever the row's sum is.
    EXPECT_NEAR(v[4] / v[3], std::exp(1.0f), 1e-5f);
    for (int32_t k = 5; k < 10; ++k) EXPECT_FLOAT_EQ(v[static_cast<size_t>(k)], 0.2f);
    // Positions 13 and 11 hold 1001 and 1000.5, so the order must survive even between large
    // values.
    EXPECT_GT(v[13], v[11]);
  }
  {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 3, 5});
    // The tensor has axes 0 to 2, so 3 is the first one out of range.
    h.writer().Softmax(3, in, h.writer().NewTensor());  // no such axis
    EXPECT_EQ(h.Build(), 2);
  }
}

// Operation 0 multiplies, 1 adds and 2 takes the maximum. With coefficients 0.5 and 2 the third
// element is 0.5 * 3 + 2 * -1 = -0.5; the product of all three inputs there is 3 * -1 * 1 = -3.
// The single-input case shows that one tensor passes through unchanged.
TEST(EltwiseLayer, ProductSumWithCoefficientsAndMaximum) {
  struct Case {
    int32_t operation;
    std::vector<float> coefficients;
    int32_t inputs;
    std::vector<float> expected;  // inputs are a = 1 2 3 4, b = 2 2 -1 4, c = 3 1 1 1
  };
  const Case cases[] = {
      {1, {}, 2, {3, 4, 2, 8}}, {1, {0.5f, 2.0f}, 2, {4.5f, 5, -0.5f, 10}},
      {2, {}, 2, {2, 2, 3, 4}}, {0, {}, 3, {6, 4, -3, 16}},
      {1, {}, 1, {1, 2, 3, 4}},
  };
  const std::vector<float> values[] = {{1, 2, 3, 4}, {2, 2, -1, 4}, {3, 1, 1, 1}};
  for (const Case& c : cases) {
    LayerHarness<VersionA> h;
    std::vector<int32_t> in;
    for (int32_t k = 0; k < c.inputs; ++k) in.push_back(h.Shaped({1, 1, 2, 2}));
    const int32_t out = h.writer().NewTensor();
    h.writer().Eltwise(c.operation, in, out, c.coefficients);
    ASSERT_EQ(h.Build(), 0);
    for (int32_t k = 0; k < c.inputs; ++k) h.Fill(in[static_cast<size_t>(k)], values[k]);
    h.RunLast();
    EXPECT_EQ(h.Values(out), c.expected) << "operation " << c.operation;
  }
  // Inputs of different shapes, and more than ten coefficients.
  LayerHarness<VersionA> shapes;
  // Both tensors hold four values, so the refusal depends on the dimensions and not on the element
  // count.
  const int32_t a = shapes.Shaped({1, 1, 2, 2}), b = shapes.Shaped({1, 1, 4, 1});
  shapes.writer().Eltwise(1, {a, b}, shapes.writer().NewTensor());
  EXPECT_EQ(shapes.Build(), 2);
  LayerHarness<VersionA> many;
  const int32_t x = many.Shaped({1, 1, 2, 2});
  many.writer().Eltwise(1, {x}, many.writer().NewTensor(), std::vector<float>(11, 1.0f));
  EXPECT_EQ(many.Build(), 2);
}

// Each of the 24 planes has 25 values, 600 in all, and the two inputs add up to (1 + i) + (1000 +
// i) = 1001 + 2i. A plane that was skipped or read at a wrong stride would break that line of
// values.
TEST(EltwiseLayer, SumsResidualBlocksOverEveryPlane) {
  LayerHarness<VersionA> h;
  const int32_t a = h.Shaped({1, 24, 5, 5}), b = h.Shaped({1, 24, 5, 5});
  const int32_t out = h.writer().NewTensor();
  h.writer().Eltwise(1, {a, b}, out);
  ASSERT_EQ(h.Build(), 0);
  h.Fill(a, Iota(600));
  h.Fill(b, Iota(600, 1000.0f));
  h.RunLast();
  const std::vector<float> v = h.Values(out);
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], 1001.0f + 2.0f * static_cast<float>(i));
}

TEST(ActivationLayers, ReluPReluAndSigmoidValues) {
  struct Case {
    int32_t type;
    float parameter;  // ReLU slope, or PReLU's shared slope
    std::vector<float> expected;
  };
  const std::vector<float> x = {-2.0f, 3.0f, 0.0f, -0.5f};
  const Case cases[] = {
      {kCnnReLU, 0.0f, {0.0f, 3.0f, 0.0f, 0.0f}},
      {kCnnReLU, 0.1f, {-2.0f * 0.1f, 3.0f, 0.0f, -0.5f * 0.1f}},
      {kCnnPReLU, 0.25f, {-0.5f, 3.0f, 0.0f, -0.125f}},
      {kCnnSigmoid, 0.0f, {0.11920292f, 0.95257413f, 0.5f, 0.37754067f}},
  };
  for (const Case& c : cases) {
    // In the in-place runs the output is the input tensor, so the layer overwrites what it reads.
    // Values(out) then reads the same tensor that Fill wrote.
    for (bool inPlace : {false, true}) {
      LayerHarness<VersionA> h;
      const int32_t in = h.Shaped({1, 1, 2, 2});
      const int32_t out = inPlace ? in : h.writer().NewTensor();
      // The parameter reaches the layer as ReLU's slope or as PReLU's single shared slope; the
      // sigmoid takes none. For input -2 a slope of 0.1 gives -0.2 and 0.25 gives -0.5, while 3
      // stays as it is.
      if (c.type == kCnnReLU) h.writer().ReLU(c.parameter, in, out);
      if (c.type == kCnnPReLU) h.writer().PReLU(1, in, out, {c.parameter});
      if (c.type == kCnnSigmoid) h.writer().Sigmoid(in, out);
      ASSERT_EQ(h.Build(), 0);
      h.Fill(in, x);
      h.RunLast();
      const std::vector<float> v = h.Values(out);
      for (size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.expected[i]) << c.type << " " << i;
    }
  }
}

TEST(ActivationLayers, PReluTakesOneSlopePerChannelOrOneShared) {
  for (int32_t shared : {0, 1}) {
    // Ten channels need ten slopes unless one is shared. Each setting is tried one slope short,
    // with 9 or 0, and with the exact number; the short run must be refused at build time.
    const size_t slopes = shared ? 1 : 10;
    for (size_t given : {slopes - 1, slopes}) {
      LayerHarness<VersionA> h;
      const int32_t in = h.Shaped({1, 10, 2, 2});
      h.writer().PReLU(shared, in, in, Iota(static_cast<int32_t>(given)));
      EXPECT_EQ(h.Build(), given == slopes ? 0 : 2) << "shared " << shared << " slopes " << given;
    }
  }
  // Version B runs a two-dimensional input as a flat vector with one slope per element.
  LayerHarness<VersionB> h;
  const int32_t in = h.Shaped({1, 4});
  h.writer().PReLU(0, in, in, {0.5f, 1.0f, 2.0f, 3.0f});
  ASSERT_EQ(h.Build(), 0);
  // Each -1 comes out as minus its own slope. The 5 is positive, so its slope of 3 has no effect.
  h.Fill(in, {-1, -1, -1, 5});
  h.RunLast();
  EXPECT_EQ(h.Values(in), (std::vector<float>{-0.5f, -1.0f, -2.0f, 5.0f}));
  // Version A's activations take planes only.
  LayerHarness<VersionA> flat;
  const int32_t f = flat.Shaped({1, 4});
  flat.writer().ReLU(0.0f, f, f);
  EXPECT_EQ(flat.Build(), 2);
}

TEST(NormalizeLayer, AcrossChannelsAndAcrossTheWholeTensor) {
  for (int32_t across : {0, 1}) {
    LayerHarness<VersionB> h;
    const int32_t in = h.Shaped({1, 2, 1, 2});
    const int32_t out = h.writer().NewTensor();
    h.writer().Normalize(across, 0, 1e-10f, in, out, {1.0f, 10.0f});
    ASSERT_EQ(h.Build(), 0);
    h.Fill(in, {3.0f, 0.0f, 4.0f, 5.0f});
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    if (across == 0) {
      EXPECT_EQ(v, (std::vector<float>{0.6f, 0.0f, 8.0f, 10.0f}));
    } else {
      const float r = 1.0f / std::sqrt(50.0f);
      EXPECT_NEAR(v[0], 3.0f * r, 1e-6f);
      EXPECT_NEAR(v[3], 50.0f * r, 1e-5f);
    }
  }
}

TEST(InputLayer, NormalisesIntoAlignedPlanesAndLeavesThePadding) {
  testsupport::BlockManager mm;
  cpunetdesc::CpuNetDescWriter w;
  const int32_t out = w.NewTensor();
  // The input becomes (x - 128) / 128, since 0.0078125 is 1 / 128. The single mean serves all
  // three planes: 0 gives -1 and 255 gives 127 / 128 = 0.9921875.
  w.Input(0.0078125f, {128.0f}, out);
  cnntest::BuiltNet<VersionA> net(mm.get(), w.Description(), w.Weights(), 3, 5, 5);
  ASSERT_EQ(net.result(), 0);
  CnnTensor* t = net.tensor(out);
  EXPECT_EQ(t->rowStride, 28);
  for (int32_t c = 0; c < 3; ++c) {
    // A 5 x 5 plane fills 25 of its 28 places. The last three get a marker after the build and
    // must still hold it after the forward pass.
    for (int32_t i = 25; i < 28; ++i) t->data[c * 28 + i] = 42.0f;
  }
  std::vector<float> input(75, 0.0f);
  // The last value of the third plane, 2 * 25 + 24 = 74 in the dense input, lands at 2 * 28 + 24
  // in the padded tensor.
  input[74] = 255.0f;
  ASSERT_EQ(net.Forward(input, 3, 5, 5, 0), 0);
  EXPECT_EQ(t->data[0], -1.0f);
  EXPECT_EQ(t->data[2 * 28 + 24], 0.9921875f);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 25; i < 28; ++i) EXPECT_EQ(t->data[c * 28 + i], 42.0f);
  }
  // Three means serve three planes; version A holds no more than three.
  cpunetdesc::CpuNetDescWriter four;
  four.Input(1.0f, {1, 2, 3}, four.NewTensor());
  cnntest::BuiltNet<VersionA> fourPlanes(mm.get(), four.Description(), four.Weights(), 4, 5, 5);
  EXPECT_EQ(fourPlanes.result(), 2);
  cnntest::BuiltNet<VersionB> fourInB(mm.get(), four.Description(), four.Weights(), 4, 5, 5);
  EXPECT_EQ(fourInB.result(), 0);
}

// A convolution needs numOutput * (channels / group) * kernel * kernel weights plus one bias per
// output. The tracker's case takes 10 * 3 * 9 + 10 = 280. In the grouped case each output reads a
// single channel, so 12 * 9 + 12 = 120 are enough. Output sides round down: (128 + 2 - 3) / 2 + 1
// is 64, and (128 + 4 - 6) / 2 + 1 is 64 as well.
TEST(WeightedLayers, OutputShapesAndWeightRuns) {
  struct Case {
    const char* what;
    int32_t c, h, w;
    cpunetdesc::ConvSpec spec;
    int32_t weights;
    std::vector<int32_t> dims;
  };
  auto conv = [](int32_t group, int32_t out, int32_t k, int32_t pad, int32_t stride, int32_t bias) {
    cpunetdesc::ConvSpec s;
    s.group = group, s.numOutput = out, s.kernelW = s.kernelH = k, s.padW = s.padH = pad;
    s.strideW = s.strideH = stride, s.biasTerm = bias;
    return s;
  };
  const Case cases[] = {
      {"tracker 12-net first convolution", 3, 12, 12, conv(1, 10, 3, 0, 1, 1), 10 * 27 + 10, {1, 10, 10, 10}},
      {"detector first convolution", 3, 128, 128, conv(1, 12, 3, 1, 2, 1), 12 * 27 + 12, {1, 12, 64, 64}},
      {"grouped convolution", 12, 10, 10, conv(12, 12, 3, 1, 1, 1), 12 * 9 + 12, {1, 12, 10, 10}},
      {"zero-extended stride-2 kernel", 3, 128, 128, conv(1, 24, 6, 2, 2, 1), 24 * 108 + 24, {1, 24, 64, 64}},
  };
  for (const Case& c : cases) {
    // Each case builds with the exact number of weights and again with one too few. The second
    // build must be refused, since the layer would otherwise read past the end of the array.
    for (int32_t missing : {0, 1}) {
      LayerHarness<VersionA> h;
      const int32_t in = h.Shaped({1, c.c, c.h, c.w});
      const int32_t out = h.writer().NewTensor();
      h.writer().Convolution(c.spec, in, out, std::vector<float>(static_cast<size_t>(c.weights - missing), 0.1f));
      ASSERT_EQ(h.Build(), missing ? 2 : 0) << c.what;
      if (!missing) {
        EXPECT_EQ(h.Dims(out), c.dims) << c.what;
      }
    }
  }
  // The 24-net's first inner product: (1, 64, 3, 3) in, K = 576.
  for (int32_t missing : {0, 1}) {
    LayerHarness<VersionB> h;
    const int32_t in = h.Shaped({1, 64, 3, 3});
    const int32_t out = h.writer().NewTensor();
    // The planes are flattened into 64 * 3 * 3 = 576 inputs, so 128 outputs need 73728 weights and
    // 128 biases.
    h.writer().InnerProduct(128, 1, in, out, std::vector<float>(static_cast<size_t>(128 * 576 + 128 - missing)));
    ASSERT_EQ(h.Build(), missing ? 2 : 0);
    if (!missing) {
      EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 128}));
    }
  }
}

TEST(WeightedLayers, DeconvolutionDoublesWithStrideTwoAndRepeatsItsValues) {
  LayerHarness<VersionA> h;
  const int32_t in = h.Shaped({1, 2, 8, 8});
  const int32_t out = h.writer().NewTensor();
  cpunetdesc::ConvSpec s;
  // The output side is (8 - 1) * 2 + 4 - 2 * 1 = 16, twice the input's.
  s.numOutput = 2, s.kernelW = s.kernelH = 4, s.strideW = s.strideH = 2, s.padW = s.padH = 1, s.biasTerm = 1;
  h.writer().Deconvolution(s, in, out, Iota(2 * 2 * 16, -10.0f), {0.5f, -0.5f});
  ASSERT_EQ(h.Build(), 0);
  EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 2, 16, 16}));
  h.Fill(in, Iota(128));
  h.RunLast();
  // The second run uses the same input. A layer that added to its old output would return
  // different values then.
  const std::vector<float> first = h.Values(out);
  h.RunLast();
  EXPECT_EQ(h.Values(out), first);  // cleared before every scatter
  // A deconvolution that changes the channel count is refused.
  LayerHarness<VersionA> other;
  const int32_t x = other.Shaped({1, 2, 8, 8});
  s.numOutput = 3;
  // The 2 * 3 * 16 weights and three biases suit three outputs, so the change from two channels to
  // three is what gets refused.
  other.writer().Deconvolution(s, x, other.writer().NewTensor(), std::vector<float>(2 * 3 * 16), {1, 2, 3});
  EXPECT_EQ(other.Build(), 2);
}

// The 18 weights are nine for each of the two channels. With weights and inputs all 1, each output
// counts the taps that fall inside the plane: 2 x 2 in a corner, 2 x 3 on an edge and 3 x 3
// inside.
TEST(WeightedLayers, DepthwiseConvolutionKeepsTheShapeAndSumsOnlyInsideTaps) {
  LayerHarness<VersionB> h;
  const int32_t in = h.Shaped({1, 2, 4, 5});
  const int32_t out = h.writer().NewTensor();
  cpunetdesc::DepthwiseSpec d;
  d.padW = d.padH = 1;
  h.writer().DepthwiseConvolution(d, in, out, std::vector<float>(18, 1.0f));
  ASSERT_EQ(h.Build(), 0);
  EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 2, 4, 5}));
  h.Fill(in, std::vector<float>(40, 1.0f));
  h.RunLast();
  const std::vector<float> v = h.Values(out);
  EXPECT_EQ(v[0], 4.0f);   // a corner: four taps inside the plane
  EXPECT_EQ(v[1], 6.0f);   // an edge
  // Index 6 is row 1, column 1 of a plane five wide.
  EXPECT_EQ(v[6], 9.0f);   // inside
  EXPECT_EQ(v[39], 4.0f);  // the last corner of the second channel
}

TEST(StructuralLayers, ConcatJoinsDenseAlongItsAxis) {
  {
    LayerHarness<VersionA> h;
    const int32_t a = h.Shaped({1, 300}), b = h.Shaped({1, 200});
    const int32_t out = h.writer().NewTensor();
    h.writer().Concat(1, {a, b}, out);
    ASSERT_EQ(h.Build(), 0);
    EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 500}));
    h.Fill(a, Iota(300));
    h.Fill(b, Iota(200, 1000.0f));
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    EXPECT_EQ(v[299], 300.0f);
    EXPECT_EQ(v[300], 1000.0f);
  }
  {
    LayerHarness<VersionA> h;
    // Joining along the last axis interleaves rows: each output row holds 1024 values of the first
    // input and then 256 of the second, 1280 in all. The second input's second row therefore
    // starts at 1280 + 1024 = 2304 with 5000 + 256.
    const int32_t a = h.Shaped({1, 2, 1024}), b = h.Shaped({1, 2, 256});
    const int32_t out = h.writer().NewTensor();
    h.writer().Concat(2, {a, b}, out);
    ASSERT_EQ(h.Build(), 0);
    EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 2, 1280}));
    h.Fill(a, Iota(2048));
    h.Fill(b, Iota(512, 5000.0f));
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    EXPECT_EQ(v[1023], 1024.0f);
    EXPECT_EQ(v[1024], 5000.0f);
    EXPECT_EQ(v[1280], 1025.0f);  // the second row starts with the first input's second row
    EXPECT_EQ(v[2304], 5256.0f);
  }
  // Inputs whose other dims differ would be read past their ends: refused.
  LayerHarness<VersionA> h;
  const int32_t a = h.Shaped({1, 2, 4}), b = h.Shaped({1, 3, 4});
  h.writer().Concat(2, {a, b}, h.writer().NewTensor());
  EXPECT_EQ(h.Build(), 2);
}

TEST(StructuralLayers, PermuteFlattenAndReshapeMoveValuesDensely) {
  LayerHarness<VersionA> h;
  const int32_t in = h.Shaped({1, 16, 8, 8});
  // The number of layers before the three under test, so that RunFrom starts at the permute.
  // Running the earlier layers again would replace the filled input with the zeros that its inner
  // product yields.
  const size_t first = h.writer().LayerCount();
  const int32_t permuted = h.writer().NewTensor(), flat = h.writer().NewTensor(), shaped = h.writer().NewTensor();
  h.writer().Permute({0, 2, 3, 1}, in, permuted);
  h.writer().Flatten(1, -1, permuted, flat);
  // A 0 keeps the input's dimension and -1 is worked out from the rest: 1024 / 16 = 64.
  h.writer().Reshape(0, {0, -1, 16}, flat, shaped);
  ASSERT_EQ(h.Build(), 0);
  EXPECT_EQ(h.Dims(permuted), (std::vector<int32_t>{1, 8, 8, 16}));
  EXPECT_EQ(h.Dims(flat), (std::vector<int32_t>{1, 1024}));
  EXPECT_EQ(h.Dims(shaped), (std::vector<int32_t>{1, 64, 16}));
  // Channel c at plane position hw holds c * 64 + hw. Moving the channels last puts it at hw * 16
  // + c, so channel 3 at position 10 takes the value 202 to index 163.
  h.Fill(in, Iota(1024, 0.0f));
  h.RunFrom(first);
  const std::vector<float> v = h.Values(shaped);
  for (int32_t c = 0; c < 16; ++c) {
    for (int32_t hw = 0; hw < 64; ++hw) {
      ASSERT_EQ(v[static_cast<size_t>(hw * 16 + c)], static_cast<float>(c * 64 + hw)) << c << " " << hw;
    }
  }
  // Flatten of a three-dimensional softmax output, and the detector's reshape into rows of five.
  LayerHarness<VersionA> d;
  const int32_t scores = d.Shaped({1, 1356, 5});
  const int32_t line = d.writer().NewTensor(), rows = d.writer().NewTensor();
  d.writer().Flatten(1, -1, scores, line);
  // The 6780 values are split again into rows of five, 6780 / 5 = 1356, which restores the shape
  // before the flatten.
  d.writer().Reshape(0, {0, -1, 5}, line, rows);
  ASSERT_EQ(d.Build(), 0);
  EXPECT_EQ(d.Dims(line), (std::vector<int32_t>{1, 6780}));
  EXPECT_EQ(d.Dims(rows), (std::vector<int32_t>{1, 1356, 5}));
}

// Each case adds one faulty layer on an input of shape (1, 6, 2, 5), 60 values, and the build must
// answer 2. The lambdas capture nothing, so they convert to the plain function pointer in Case.
TEST(StructuralLayers, RefusesShapesTheyCannotMake) {
  struct Case {
    const char* what;
    void (*add)(cpunetdesc::CpuNetDescWriter&, int32_t in);
  };
  const Case cases[] = {
      {"two inferred entries",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         w.Reshape(0, {-1, -1, 5}, in, w.NewTensor());
       }},
      {"entries that do not keep the count",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // 1 * 7 is not 60.
         w.Reshape(0, {1, 7}, in, w.NewTensor());
       }},
      {"more than four entries",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // The product is 60, so the count is kept and just the fifth entry is at fault.
         w.Reshape(0, {1, 1, 1, 1, 60}, in, w.NewTensor());
       }},
      {"an inference that does not divide",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // 60 / 7 leaves a remainder, so no whole dimension can stand in for the -1.
         w.Reshape(0, {-1, 7}, in, w.NewTensor());
       }},
      {"flatten past the last axis",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) { w.Flatten(1, 4, in, w.NewTensor()); }},
      {"permute repeating an axis",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         w.Permute({0, 1, 1, 3}, in, w.NewTensor());
       }},
      {"permute naming axis 4",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         w.Permute({0, 1, 2, 4}, in, w.NewTensor());
       }},
      {"shuffle groups that do not divide",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) { w.ChannelShuffle(4, in, w.NewTensor()); }},
      {"shuffle of zero groups",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) { w.ChannelShuffle(0, in, w.NewTensor()); }},
      {"upsample by zero", [](cpunetdesc::CpuNetDescWriter& w, int32_t in) { w.Upsample(0, 1, in, w.NewTensor()); }},
      {"slice points out of order",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // The outputs match the three pieces, which leaves the falling order of the points as the
         // fault.
         w.Slice(1, {4, 2}, in, {w.NewTensor(), w.NewTensor(), w.NewTensor()});
       }},
      {"slice point at the end",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // A point at 6 equals the channel count and would leave an empty last piece.
         w.Slice(1, {6}, in, {w.NewTensor(), w.NewTensor()});
       }},
      {"slice with fewer outputs than pieces",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         // Two points cut three pieces, but there are two outputs to take them.
         w.Slice(1, {2, 4}, in, {w.NewTensor(), w.NewTensor()});
       }},
      {"slice across rows",
       [](cpunetdesc::CpuNetDescWriter& w, int32_t in) {
         w.Slice(2, {1}, in, {w.NewTensor(), w.NewTensor()});
       }},
  };
  for (const Case& c : cases) {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 6, 2, 5});
    c.add(h.writer(), in);
    EXPECT_EQ(h.Build(), 2) << c.what;
  }
}

TEST(StructuralLayers, UpsampleChannelShuffleSliceAndShuffleSplit) {
  {
    for (int32_t scale : {1, 3}) {
      LayerHarness<VersionA> h;
      const int32_t in = h.Shaped({1, 1, 4, 4});
      const int32_t out = h.writer().NewTensor();
      h.writer().Upsample(2, scale, in, out);
      ASSERT_EQ(h.Build(), 0);
      EXPECT_EQ(h.Dims(out), (std::vector<int32_t>{1, 1, 8, 8}));
      h.Fill(in, Iota(16));
      h.RunLast();
      const std::vector<float> v = h.Values(out);
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          // Each input value fills a 2 x 2 block and is multiplied by the scale. Output (5, 3)
          // comes from input row 2, column 1, which holds 2 * 4 + 1 + 1 = 10, so scale 3 makes it
          // 30.
          ASSERT_EQ(v[static_cast<size_t>(y * 8 + x)], static_cast<float>((y / 2 * 4 + x / 2 + 1) * scale));
        }
      }
    }
  }
  {
    LayerHarness<VersionA> h;
    const int32_t in = h.Shaped({1, 6, 1, 3});
    const int32_t out = h.writer().NewTensor();
    h.writer().ChannelShuffle(2, in, out);
    ASSERT_EQ(h.Build(), 0);
    h.Fill(in, Iota(18, 0.0f));
    h.RunLast();
    const std::vector<float> v = h.Values(out);
    // The six channels form the groups 0 1 2 and 3 4 5, and the output takes one from each in
    // turn. Channel p starts with the value 3p, so output channel 1 must start with 9.
    const int32_t order[] = {0, 3, 1, 4, 2, 5};
    for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(v[static_cast<size_t>(c * 3)], static_cast<float>(order[c] * 3));
  }
  {
    LayerHarness<VersionB> h;
    const int32_t in = h.Shaped({1, 10, 2, 3});
    const int32_t a = h.writer().NewTensor(), b = h.writer().NewTensor(), c = h.writer().NewTensor();
    // The points 3 and 7 cut ten channels into 0 to 2, 3 to 6 and 7 to 9. With six values per
    // channel the second piece starts at 3 * 6 = 18, and the last ends at 59.
    h.writer().Slice(1, {3, 7}, in, {a, b, c});
    ASSERT_EQ(h.Build(), 0);
    EXPECT_EQ(h.Dims(a)[1], 3);
    EXPECT_EQ(h.Dims(b)[1], 4);
    EXPECT_EQ(h.Dims(c)[1], 3);
    h.Fill(in, Iota(60, 0.0f));
    h.RunLast();
    EXPECT_EQ(h.Values(b).front(), 18.0f);
    EXPECT_EQ(h.Values(c).back(), 59.0f);
  }
  {
    // Two inputs of two channels, two groups, split at 2: the shuffled order is 0, 2, 1, 3.
    LayerHarness<VersionA> h;
    const int32_t x = h.Shaped({1, 2, 1, 2}), y = h.Shaped({1, 2, 1, 2});
    const int32_t a = h.writer().NewTensor(), b = h.writer().NewTensor();
    h.writer().ShuffleSplit(2, {2}, {x, y}, {a, b});
    ASSERT_EQ(h.Build(), 0);
    // Each channel holds its own number in the joined order, so the outputs show directly which
    // channels they received.
    h.Fill(x, {0, 0, 1, 1});
    h.Fill(y, {2, 2, 3, 3});
    h.RunLast();
    EXPECT_EQ(h.Values(a), (std::vector<float>{0, 0, 2, 2}));
    EXPECT_EQ(h.Values(b), (std::vector<float>{1, 1, 3, 3}));
  }
}

// PriorBox on a feature map of `side` cells over a 128 x 128 image.
struct PriorRun {
  LayerHarness<VersionA> h;
  int32_t out = -1;
  int32_t result;
  PriorRun(int32_t side, const cpunetdesc::PriorBoxSpec& spec, bool inner = false) {
    const int32_t feature = h.Shaped({1, 1, side, side});
    const int32_t image = h.Shaped({1, 1, 2, 2});
    out = h.writer().NewTensor();
    if (inner) {
      h.writer().PriorBoxInner(spec, feature, image, out);
    } else {
      h.writer().PriorBox(spec, feature, image, out);
    }
    result = h.Build();
    // A refused network is not run, so the refusing cases can simply read `result`.
    if (result == 0) h.RunLast();
  }
};

// The 16 x 16 cells are 8 pixels wide, which centres the first at (4, 4). Its four boxes are the
// 13 square from -2.5 to 10.5, a square of side sqrt(13 * 26) = 18.38, and the ratio box of 13 *
// sqrt(0.714286) = 10.99 by 15.38 with its flipped form.
TEST(PriorBoxLayers, TheDetectorsBoxesAndVariances) {
  cpunetdesc::PriorBoxSpec spec;
  spec.minSizes = {13};
  spec.maxSizes = {26};
  spec.ratios = {0.714286f};
  spec.imageWidth = spec.imageHeight = 128;
  PriorRun run(16, spec);
  ASSERT_EQ(run.result, 0);
  // The second dimension separates boxes from variances. Each row has 16 * 16 cells with four
  // boxes of four values, 4096 in all.
  EXPECT_EQ(run.h.Dims(run.out), (std::vector<int32_t>{1, 2, 16 * 16 * 4 * 4}));
  const std::vector<float> v = run.h.Values(run.out);
  // Coordinate e of box k in pixels. The layer stores fractions of the image size, hence the
  // factor of 128.
  auto box = [&](int32_t k, int32_t e) { return v[static_cast<size_t>(4 * k + e)] * 128.0f; };
  EXPECT_NEAR(box(0, 0), -2.5f, 1e-4f);
  EXPECT_NEAR(box(0, 3), 10.5f, 1e-4f);
  EXPECT_NEAR(box(1, 2) - box(1, 0), std::sqrt(338.0f), 1e-3f);
  EXPECT_NEAR(box(2, 2) - box(2, 0), 10.99f, 1e-2f);
  EXPECT_NEAR(box(2, 3) - box(2, 1), 15.38f, 1e-2f);
  EXPECT_NEAR(box(3, 2) - box(3, 0), 15.38f, 1e-2f);
  EXPECT_NEAR(box(3, 3) - box(3, 1), 10.99f, 1e-2f);
  // Cell (0, 1) is centred at (12, 4); variances follow the boxes.
  EXPECT_NEAR((box(4, 0) + box(4, 2)) / 2, 12.0f, 1e-4f);
  const size_t variances = 16 * 16 * 4 * 4;
  EXPECT_EQ(std::vector<float>(v.begin() + variances, v.begin() + variances + 4),
            (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
}

TEST(PriorBoxLayers, RatioListsAndBoxCounts) {
  struct Case {
    const char* what;
    std::vector<int32_t> minSizes, maxSizes;
    int32_t flip;
    std::vector<float> ratios;
    int32_t boxesPerCell;  // -1: refused
  };
  // A cell gets one box per minimum size, one more per size pair if maxima are given, and one per
  // distinct ratio. Flipping 2 yields 0.5, so a listed 0.5 adds nothing and the count stays 1 + 2
  // = 3. A ratio of 1 repeats the square and adds nothing either. Two minima with a single maximum
  // do not pair up and are refused.
  const Case cases[] = {
      {"no maximum size", {104}, {}, 1, {0.714286f}, 3},
      {"ratios 2 and 0.5 with flip", {10}, {}, 1, {2.0f, 0.5f}, 3},
      {"ratios 2 and 0.5 without flip", {10}, {}, 0, {2.0f, 0.5f}, 3},
      {"a given ratio of 1", {10}, {}, 1, {1.0f}, 1},
      {"two minimum sizes, one maximum", {10, 20}, {30}, 1, {}, -1},
      {"two of each", {10, 20}, {30, 40}, 1, {}, 4},
      {"six ratios", {10}, {}, 1, {2, 3, 4, 5, 6, 7}, -1},
  };
  for (const Case& c : cases) {
    cpunetdesc::PriorBoxSpec spec;
    spec.minSizes = c.minSizes;
    spec.maxSizes = c.maxSizes;
    spec.flip = c.flip;
    spec.ratios = c.ratios;
    spec.imageWidth = spec.imageHeight = 128;
    PriorRun run(2, spec);
    if (c.boxesPerCell < 0) {
      EXPECT_EQ(run.result, 2) << c.what;
    } else {
      ASSERT_EQ(run.result, 0) << c.what;
      // The factors of 4 are the coordinates per box and the 2 x 2 cells.
      EXPECT_EQ(run.h.Dims(run.out)[2], c.boxesPerCell * 4 * 4) << c.what;
    }
  }
}

TEST(PriorBoxLayers, VersionBVariancesAndImageSizeAndTheInnerCells) {
  LayerHarness<VersionB> h;
  const int32_t feature = h.Shaped({1, 1, 2, 2});
  // Height comes before width: the image is 40 high and 20 wide. Its four cells are 10 wide and 20
  // high, which gives the centre (5, 10) below.
  const int32_t image = h.Shaped({1, 1, 40, 20});
  const int32_t out = h.writer().NewTensor();
  cpunetdesc::PriorBoxSpec spec;
  spec.minSizes = {10};
  spec.variances = {0.3f};
  h.writer().PriorBox(spec, feature, image, out);  // image size 0: from the image tensor
  ASSERT_EQ(h.Build(), 0);
  h.RunLast();
  const std::vector<float> v = h.Values(out);
  // Cell (0, 0) of a 20 x 40 image: centre (5, 10).
  EXPECT_EQ(v[0], (5.0f - 5.0f) / 20.0f);
  EXPECT_EQ(v[1], (10.0f - 5.0f) / 40.0f);
  // Four cells with one box each fill 16 values, so the variances start at 16. The single given
  // variance is repeated for all four coordinates.
  EXPECT_EQ(std::vector<float>(v.begin() + 16, v.begin() + 20), (std::vector<float>{0.3f, 0.3f, 0.3f, 0.3f}));

  cpunetdesc::PriorBoxSpec inner;
  inner.minSizes = {16};
  inner.imageWidth = inner.imageHeight = 96;
  PriorRun run(3, inner, true);
  ASSERT_EQ(run.result, 0);
  const std::vector<float> b = run.h.Values(run.out);
  // The centre cell of 3 x 3 over 96 pixels is centred at 48.
  EXPECT_EQ(b[0], 40.0f / 96.0f);
  EXPECT_EQ(b[2], 56.0f / 96.0f);
}

TEST(PSROIPoolingLayer, AveragesRegionBinsAndGivesZeroOutside) {
  struct Case {
    std::vector<float> region;
    float expected;
  };
  // A region is a batch index followed by left, top, right and bottom. The far edges count as
  // inside, so 0 to 1 covers two rows and two columns. The degenerate region reads column 2 of row
  // 1, where the plane holds 1 * 4 + 2 + 1 = 7.
  const Case cases[] = {
      {{0, 0, 0, 1, 1}, (1 + 2 + 5 + 6) / 4.0f},  // the top-left 2 x 2
      {{0, 10, 10, 12, 12}, 0.0f},                // wholly outside
      {{0, 2, 1, 1, 1}, 7.0f},                    // degenerate: width 0.1, still one column
      {{3, 0, 0, 1, 1}, 0.0f},                    // a batch index outside the feature map
  };
  for (const Case& c : cases) {
    LayerHarness<VersionA> h;
    const int32_t feature = h.Shaped({1, 1, 4, 4});
    const int32_t regions = h.Shaped({1, 5});
    const int32_t out = h.writer().NewTensor();
    h.writer().PSROIPooling(1.0f, 1, 1, feature, regions, out);
    ASSERT_EQ(h.Build(), 0);
    h.Fill(feature, Iota(16));
    h.Fill(regions, c.region);
    h.RunLast();
    EXPECT_EQ(h.Values(out), std::vector<float>{c.expected}) << c.region[1];
  }
}

// A DetectionOutput over given priors, offsets and confidences.
struct DetectionRun {
  LayerHarness<VersionB> h;
  int32_t out;
  DetectionRun(const cpunetdesc::DetectionOutputSpec& spec, const std::vector<float>& priors,
               const std::vector<float>& offsets, const std::vector<float>& scores) {
    // A prior takes eight values, four coordinates and four variances. All boxes come first and
    // all variances after them, which matches the two rows of the prior tensor.
    const int32_t count = static_cast<int32_t>(priors.size() / 8);
    const int32_t loc = h.Shaped({1, static_cast<int32_t>(offsets.size())});
    const int32_t conf = h.Shaped({1, static_cast<int32_t>(scores.size())});
    const int32_t prior = h.Shaped({1, 2, 4 * count});
    out = h.writer().NewTensor();
    h.writer().DetectionOutput(spec, {loc, conf, prior}, out);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does
    // not allow that.
    EXPECT_EQ(h.Build(), 0);
    h.Fill(loc, offsets);
    h.Fill(conf, scores);
    h.Fill(prior, priors);
    h.RunLast();
  }
  std::vector<float> Rows() {
    const CnnTensor* t = h.tensor(out);
    // The first dimension is read after the run, as the layer sets it to the number of rows kept.
    // A row is the label, the score and the four box edges.
    return std::vector<float>(t->data, t->data + t->dims[0] * 6);
  }
};

TEST(DetectionOutputLayer, DecodesKeepsSortsAndSuppresses) {
  cpunetdesc::DetectionOutputSpec spec;
  spec.numClasses = 2;
  spec.nmsThreshold = 0.5f;
  spec.confidenceThreshold = 0.5f;
  spec.topK = 10;
  spec.keepTopK = 10;
  // Two priors that overlap with IoU 0.6: (0, 0, 10, 10) and (0, 0, 10, 6); zero variances.
  const std::vector<float> priors = {0, 0, 10, 10, 0, 0, 10, 6, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<float> offsets(8, 0.0f);
  {
    // Scores come prior by prior with the background class first, so class 1 scores 0.9 and 0.7.
    // The IoU of 60 / 100 = 0.6 exceeds the threshold of 0.5.
    DetectionRun run(spec, priors, offsets, {0.1f, 0.9f, 0.2f, 0.7f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.9f, 0, 0, 10, 10}));  // the lower-scored one is dropped
  }
  {
    spec.numClasses = 3;
    // Prior 0 now scores for class 1 and prior 1 for class 2. Suppression works within a class, so
    // both boxes stay in spite of their overlap.
    DetectionRun run(spec, priors, std::vector<float>(8, 0.0f), {0.1f, 0.9f, 0.0f, 0.2f, 0.0f, 0.7f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.9f, 0, 0, 10, 10, 2, 0.7f, 0, 0, 10, 6}));  // other labels stay
    spec.numClasses = 2;
  }
  {
    spec.keepTopK = 1;
    // The second prior scores higher, so its box is the one row that comes out, although it comes
    // later in the input.
    DetectionRun run(spec, priors, offsets, {0.1f, 0.7f, 0.2f, 0.9f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.9f, 0, 0, 10, 6}));
    spec.keepTopK = 10;
  }
  {
    spec.noBackground = 1;
    spec.nmsThreshold = 0.7f;
    // Without a background class the first score counts as well and is reported under label 1. The
    // threshold of 0.7 lies above the overlap of 0.6, so both boxes stay.
    DetectionRun run(spec, priors, offsets, {0.8f, 0.1f, 0.6f, 0.1f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.8f, 0, 0, 10, 10, 1, 0.6f, 0, 0, 10, 6}));
    spec.noBackground = 0;
  }
  {
    // Offsets with variances: dx = 1 and variance 0.5 move the centre by half the width.
    std::vector<float> p = {0, 0, 10, 10, 0.5f, 0.5f, 0.0f, 0.0f};
    // The centre moves by 1 * 0.5 * 10 = 5 pixels, from 5 to 10. The size offsets are 0 and leave
    // the width at 10, so x runs from 5 to 15.
    DetectionRun run(spec, p, {1, 0, 0, 0}, {0.0f, 0.9f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.9f, 5, 0, 15, 10}));
  }
  {
    spec.topK = 1;
    // The limit of one candidate is reached at the first prior with 0.6, so the later 0.9 is not
    // considered.
    DetectionRun run(spec, priors, offsets, {0.0f, 0.6f, 0.0f, 0.9f});
    EXPECT_EQ(run.Rows(), (std::vector<float>{1, 0.6f, 0, 0, 10, 10}));  // collected in prior order
    // Both class 1 scores lie below the threshold of 0.5, and the output has no rows at all.
    DetectionRun none(spec, priors, offsets, {0.9f, 0.1f, 0.9f, 0.2f});
    EXPECT_EQ(none.h.tensor(none.out)->dims[0], 0);
  }
}

// AnchorProposal over one row of cells of one anchor.
struct ProposalRun {
  LayerHarness<VersionA> h;
  int32_t out;
  ProposalRun(const cpunetdesc::AnchorProposalSpec& spec, const std::vector<float>& scores,
              const std::vector<float>& deltas) {
    const int32_t cells = static_cast<int32_t>(scores.size());
    const int32_t s = h.Shaped({1, 2, 1, cells});
    const int32_t d = h.Shaped({1, 4, 1, cells});
    // The image is 200 high and 100 wide, the limits for clipping.
    const int32_t image = h.Shaped({1, 1, 200, 100});
    out = h.writer().NewTensor();
    h.writer().AnchorProposal(spec, s, d, image, out);
    EXPECT_EQ(h.Build(), 0);
    std::vector<float> sv(static_cast<size_t>(2 * cells), 0.0f);
    // The score tensor has two planes, and the layer's object scores are the second, which starts
    // at index `cells`. The first plane stays 0.
    for (int32_t k = 0; k < cells; ++k) sv[static_cast<size_t>(cells + k)] = scores[static_cast<size_t>(k)];
    h.Fill(s, sv);
    h.Fill(d, deltas);
    h.RunLast();
  }
  std::vector<float> Row(int32_t k) {
    // A row has five values, the batch index and then the four box edges.
    const float* r = h.tensor(out)->data + 5 * k;
    return std::vector<float>(r, r + 5);
  }
};

TEST(AnchorProposalLayer, AnchorsDecodingClippingAndSuppression) {
  cpunetdesc::AnchorProposalSpec spec;
  // A stride of 0 puts the anchors of all cells in the same place, so the boxes differ by their
  // deltas alone.
  spec.featStride = 0;
  spec.maxProposals = 3;
  {
    ProposalRun run(spec, {0.9f}, {0, 0, 0, 0});
    // Base 15, ratio 1, scale 8: the anchor (-56, -56, 71, 71) is 128 wide about 7.5; decoded
    // without deltas it spans 7.5 -+ 64, clipped to the 100 x 200 image.
    EXPECT_EQ(run.Row(0), (std::vector<float>{0, 0, 0, 71.5f, 71.5f}));
    // The output has room for three proposals, and rows without one are filled with zeros.
    EXPECT_EQ(run.Row(1), (std::vector<float>{0, 0, 0, 0, 0}));
  }
  {
    cpunetdesc::AnchorProposalSpec half = spec;
    half.ratios = {0.5f};
    half.scales = {1.0f};
    ProposalRun run(half, {0.9f}, {0, 0, 0, 0});
    // The ratio anchor (-3.5, 2, 18.5, 13): 23 x 12 about 7.5.
    EXPECT_EQ(run.Row(0), (std::vector<float>{0, 0, 1.5f, 19, 13.5f}));
  }
  {
    // Equal scores overlapping by more than 0.7: the earlier stays; a higher later score wins.
    ProposalRun equal(spec, {0.9f, 0.9f}, {0, 0.01f, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(equal.Row(0), (std::vector<float>{0, 0, 0, 71.5f, 71.5f}));
    EXPECT_EQ(equal.Row(1), (std::vector<float>{0, 0, 0, 0, 0}));
    ProposalRun better(spec, {0.5f, 0.9f}, {0, 0.01f, 0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(better.Row(0)[3], 71.5f + 1.28f, 1e-4f);
  }
  {
    // Boxes moved apart until they only touch, one of them off the image: nothing suppressed.
    cpunetdesc::AnchorProposalSpec small = spec;
    small.scales = {1.0f};
    // At scale 1 the anchor is 16 wide and spans -0.5 to 15.5. A shift of 1 moves the second box
    // by one full width to 15.5 .. 31.5, so the two share an edge but no area.
    ProposalRun run(small, {0.9f, 0.8f, 0.2f}, {0, 1, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(run.Row(0), (std::vector<float>{0, 0, 0, 15.5f, 15.5f}));
    EXPECT_EQ(run.Row(1), (std::vector<float>{0, 15.5f, 0, 31.5f, 15.5f}));
    // The shift of -5 * 16 = -80 pixels puts the box wholly left of the image. Clipping sets both
    // of its vertical edges to 0, and the box is still reported with no width.
    ProposalRun left(small, {0.9f}, {-5, 0, 0, 0});
    EXPECT_EQ(left.Row(0), (std::vector<float>{0, 0, 0, 0, 15.5f}));
  }
  {
    // Neither score is high enough for a proposal, so all three rows must be zero.
    ProposalRun none(spec, {0.29f, 0.1f}, std::vector<float>(8, 0.0f));
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(none.Row(k), std::vector<float>(5, 0.0f));
  }
}

}  // namespace
