// One network that uses every one of the 30 layer types of the description
// format at least once: written with the description writer, created,
// planned and run on the device (twice, on different inputs), and compared
// with the reference executor.
#include <gtest/gtest.h>

#include <set>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

netconv::ConvolutionLayer Conv(int k, int in, int out, uint32_t seed) {
  netconv::ConvolutionLayer c;
  c.kernelH = c.kernelW = k;
  if (k > 1) {
    c.padTop = c.padBottom = c.padLeft = c.padRight = k / 2;
    c.padEnabled = true;
  }
  c.weights = RandomValues(static_cast<size_t>(out * in * k * k), seed, 0.5f);
  c.bias = RandomValues(static_cast<size_t>(out), seed + 1, 0.5f);
  return c;
}

netconv::InnerProductLayer InnerProduct(int in, int out, uint32_t seed, float scale) {
  return {RandomValues(static_cast<size_t>(in * out), seed, scale),
          RandomValues(static_cast<size_t>(out), seed + 1, scale)};
}

struct AllTypes {
  LayerNet net;
  std::set<uint32_t> types;

  int Add(netconv::LayerParams p, std::vector<int> in, int c, int h, int w, int rank = 3) {
    types.insert(netconv::LayerTypeCode(p));
    return net.Add(std::move(p), std::move(in), c, h, w, rank);
  }

  AllTypes() {
    using namespace netconv;
    const int in0 = net.Input(3, 10, 14);
    types.insert(LayerTypeCode(InputLayer{}));
    const int x1 = Add(ScaleLayer{{2.0f, 3.0f, 1.5f}, {0.5f, -1.0f, 0.25f}}, {in0}, 3, 10, 14);
    const int x2 = Add(BatchNormLayer{{0.8f, 1.2f, -0.6f}, {0.1f, 0.0f, -0.2f}}, {x1}, 3, 10, 14);
    // A fusable convolution and its ReLU, then pooling and a plain convolution.
    const int c1 = Add(Conv(3, 3, 6, 1), {x2}, 6, 10, 14);
    const int r1 = Add(ReluLayer{0, {}}, {c1}, 6, 10, 14);
    const int p1 = Add(PoolingLayer{2, 2, 2, 2, false, 0, 0, 0, 0, 0, false, PoolingLayer::kMaximum}, {r1}, 6, 5, 7);
    const int p2 = Add(Conv(1, 6, 6, 3), {p1}, 6, 5, 7);
    const int lrn = Add(LrnLayer{3, 0.5f, 0.75f, 0}, {p2}, 6, 5, 7);
    const int sig = Add(SigmoidLayer{}, {p2}, 6, 5, 7);
    const int sum = Add(EltwiseLayer{EltwiseLayer::kSum, {0.5f, 2.0f, -1.0f}}, {p2, lrn, sig}, 6, 5, 7);
    const int drop = Add(DropoutLayer{0.75f}, {sum}, 6, 5, 7);
    const int cat = Add(ConcatLayer{0}, {drop, p2, lrn}, 18, 5, 7);
    types.insert(LayerTypeCode(SliceLayer{}));
    const std::vector<int> cut = net.AddSplit(SliceLayer{0}, cat, {{5, 5, 7}, {6, 5, 7}, {7, 5, 7}});
    net.Output(Add(SoftmaxLayer{0}, {cut[0]}, 5, 5, 7));
    // Upsampling and resizing; a deconvolution into normalisations and layout changes.
    const int up = Add(UpsampleLayer{}, {cut[1]}, 6, 10, 14);
    const int small = Add(ResizeLayer{0}, {up}, 6, 7, 9);
    DeconvolutionLayer deconv;
    deconv.kernelH = deconv.kernelW = deconv.strideH = deconv.strideW = 2;
    deconv.weights = RandomValues(7 * 4 * 4, 5, 0.5f);
    deconv.bias = RandomValues(4, 6, 0.5f);
    const int dc = Add(deconv, {cut[2]}, 4, 10, 14);
    const int nz = Add(NormalizeLayer{false, 1e-6f, {1.0f, 2.0f, 0.5f, 1.5f}}, {dc}, 4, 10, 14);
    const int inst =
        Add(InstanceNormLayer{1e-5f, {1.0f, 0.5f, 2.0f, 1.0f}, {0.0f, 0.5f, -0.5f, 1.0f}}, {nz}, 4, 10, 14);
    const int mvn = Add(MvnLayer{true, false, 1e-6f}, {inst}, 4, 10, 14);
    const int shuffled = Add(ChannelShuffleLayer{2}, {mvn}, 4, 10, 14);
    net.Output(Add(PermuteLayer{3}, {shuffled}, 10, 14, 4));
    // Vectors: flattening, fully connected layers, reshaping and the integral sums.
    const int flat = Add(FlattenLayer{}, {small}, 1, 1, 378, 1);
    const int fc = Add(InnerProduct(378, 24, 7, 0.1f), {flat}, 1, 1, 24, 1);
    const int cube = Add(ReshapeLayer{}, {fc}, 2, 3, 4);
    net.Output(Add(IntegralLayer{1}, {cube}, 1, 1, 4, 1));
    // Detection: one prior per feature-map cell, locations and scores from the vector.
    PriorBoxLayer boxes;
    boxes.minSizes = {4.0f};
    const int priors = Add(boxes, {cut[0], in0}, 1, 2, 140);
    const int loc = Add(InnerProduct(378, 140, 9, 0.005f), {flat}, 1, 1, 140, 1);
    const int logits = Add(InnerProduct(378, 70, 11, 0.05f), {flat}, 1, 1, 70, 1);
    const int conf = Add(SigmoidLayer{}, {logits}, 1, 1, 70, 1);
    DetectionOutputLayer detect;
    detect.numClasses = 2;
    detect.keepTopK = 8;
    net.Output(Add(detect, {loc, conf, priors}, 1, 8, 6));
    // A convolution with an added input, a leaky ReLU of its own, bytes and a blend.
    ConvEltSumLayer convSum;
    convSum.conv = Conv(1, 3, 3, 13);
    const int sumConv = Add(convSum, {x2, x1}, 3, 10, 14);
    const int leaky = Add(ReluLayer{1, {0.25f}}, {sumConv}, 3, 10, 14);
    const int bright = Add(ScaleLayer{{40.0f, 40.0f, 40.0f}, {128.0f, 128.0f, 128.0f}}, {leaky}, 3, 10, 14);
    net.Output(Add(OutputConvertLayer{0}, {bright}, 10, 14, 3));
    net.Output(Add(BlendLayer{}, {x1, x2, up}, 3, 10, 14));
  }
};

TEST(AllLayerTypes, NetworkOfEveryTypeMatchesTheReference) {
  const AllTypes all;
  EXPECT_EQ(all.types.size(), 30u);
  const std::vector<std::vector<netconv::Tensor>> inputs = {{RandomTensor(3, 10, 14, 21)},
                                                            {RandomTensor(3, 10, 14, 22)}};
  const segtest::DeviceRun run = segtest::RunOnDeviceRepeatedly(all.net, inputs);
  ASSERT_EQ(run.createCode, kGpuOk);
  ASSERT_EQ(run.runCode, kGpuOk);
  ASSERT_EQ(run.outputs.size(), 2u);
  for (size_t r = 0; r < inputs.size(); ++r) {
    SCOPED_TRACE(::testing::Message() << "run " << r);
    const std::vector<netconv::Tensor> want = segtest::RunOnReference(all.net, inputs[r]);
    for (size_t k = 0; k < want.size(); ++k) {
      // The bytes round at halves, where float and double may part by one.
      const bool bytes = k == 4;
      for (size_t i = 0; bytes && i < want[k].data.size(); ++i) {
        ASSERT_NEAR(run.outputs[r][k].data[i], want[k].data[i], 1.0f) << "byte " << i;
      }
      if (!bytes) {
        EXPECT_TRUE(segtest::Agrees(run.outputs[r][k], want[k], 1e-3f)) << "output " << k;
      }
    }
    // Some detections pass the thresholds.
    EXPECT_GT(want[3].data[1], 0.5f);
  }
  // The second run launches the kernels the first one created; the first
  // convolution ran fused with its ReLU, the leaky ReLU on its own.
  EXPECT_TRUE(run.sameKernelsLater);
  const auto launched = [&](const char* kernel) {
    return std::find(run.kernels.begin(), run.kernels.end(), kernel) != run.kernels.end();
  };
  EXPECT_TRUE(launched("mcConvBSR3x3S1"));
  EXPECT_TRUE(launched("mcReluImg"));
}

}  // namespace
