// A convolution followed by a ReLU on the device against the reference
// executor: one fused launch for the fusable windows (regular, depthwise and
// per-channel runs) with every ReLU type, two launches for the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/segnet/layer_test_nets.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::PadAround;
using segtest::RandomConv;
using segtest::RandomTensor;
using segtest::RandomValues;
using segtest::Window;

namespace {

// A window and the exact name of the one kernel expected to do both the convolution and the ReLU.
struct Fusable {
  Window window;
  const char* kernel;
};

// Window values are kernel height and width, then the two strides, then the two dilations. Names
// are compared exactly, and the dilated ones are spelled with a small s and d.
const Fusable kRegular[] = {
    {{1, 1, 1, 1, 1, 1}, "mcConvBSR1x1S1"},   {{1, 1, 2, 2, 1, 1}, "mcConvBSR1x1S2"},
    {{1, 3, 1, 1, 1, 1}, "mcConvBSR1x3S1"},   {{3, 1, 1, 1, 1, 1}, "mcConvBSR3x1S1"},
    {{3, 3, 1, 1, 1, 1}, "mcConvBSR3x3S1"},   {{3, 3, 1, 1, 2, 2}, "mcConvBSR3x3s1d2"},
    {{3, 3, 1, 1, 4, 4}, "mcConvBSR3x3s1d4"}, {{3, 3, 1, 1, 8, 8}, "mcConvBSR3x3s1d8"},
    {{3, 3, 2, 2, 1, 1}, "mcConvBSR3x3S2"},   {{5, 5, 2, 2, 1, 1}, "mcConvBSR5x5S2"},
    {{7, 7, 1, 1, 1, 1}, "mcConvBSR7x7S1"},   {{7, 7, 2, 2, 1, 1}, "mcConvBSR7x7S2"},
};

// No dilated window is listed: dilation 2 takes the regular kernel once per channel, which the
// depthwise test checks separately.
const Fusable kDepthwise[] = {
    {{1, 1, 1, 1, 1, 1}, "mcConvBSR1x1S1DW"}, {{1, 1, 2, 2, 1, 1}, "mcConvBSR1x1S2DW"},
    {{1, 3, 1, 1, 1, 1}, "mcConvBSR1x3S1DW"}, {{3, 1, 1, 1, 1, 1}, "mcConvBSR3x1S1DW"},
    {{3, 3, 1, 1, 1, 1}, "mcConvBSR3x3S1DW"}, {{3, 3, 2, 2, 1, 1}, "mcConvBSR3x3S2DW"},
    {{5, 5, 2, 2, 1, 1}, "mcConvBSR5x5S2DW"}, {{7, 7, 1, 1, 1, 1}, "mcConvBSR7x7S1DW"},
    {{7, 7, 2, 2, 1, 1}, "mcConvBSR7x7S2DW"},
};

// Type 1 takes a single slope for all channels and type 2 one slope per channel, so `channels`
// must be the convolution's output count. Other types leave the slopes empty.
netconv::ReluLayer Relu(int reluType, int channels, uint32_t seed) {
  netconv::ReluLayer r;
  r.reluType = reluType;
  if (reluType == 1) r.slopes = {0.25f};
  if (reluType == 2) r.slopes = RandomValues(static_cast<size_t>(channels), seed);
  return r;
}

// Input -> convolution -> ReLU -> output.
LayerNet FusedNet(const netconv::ConvolutionLayer& c, const netconv::ReluLayer& r, int inChannels, int height,
                  int width, int outChannels) {
  LayerNet net = segtest::ConvNet(c, inChannels, height, width, outChannels);
  segtest::AppendToOutput(net, r);
  return net;
}

// Makes strings of the literals, so that a comparison with the run's kernels looks at characters
// and not at pointers.
std::vector<std::string> Launches(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// Weights scaled up so that outputs pass 6 and the clipped ReLU bites.
DeviceRun ExpectFused(const Window& w, int groups, int inChannels, int outChannels, int reluType, uint32_t seed,
                      int32_t precision = 0) {
  // The trace ends with this function: it labels failures inside ExpectAgreement, but not the
  // launch checks that callers make on the returned run.
  SCOPED_TRACE(segtest::Describe(w) + " groups " + std::to_string(groups) + " reluType " + std::to_string(reluType));
  netconv::ConvolutionLayer c = RandomConv(w, groups, inChannels, outChannels, seed);
  for (float& v : c.weights) v *= 8.0f;
  // Constant padding. A 1x1 window gets no padding launch from this, which is why the callers
  // expect mcAddConstPad for larger windows only.
  PadAround(c, 0, 0);
  // Slopes and input take seeds at fixed distances from the weights' seed. The loops step by 10,
  // so neighbouring cases do not share these values.
  return ExpectAgreement(FusedNet(c, Relu(reluType, outChannels, seed + 5), inChannels, 11, 13, outChannels),
                         {RandomTensor(inChannels, 11, 13, seed + 7)}, precision);
}

TEST(ConvBSRLayer, FusableWindowsRunAsOneLaunchWithEveryReluType) {
  uint32_t seed = 10;
  for (const Fusable& f : kRegular) {
    // The kernel's area decides whether a padding launch comes first: 1x3 gives 3, so two launches
    // are expected, while 1x1 gives 1 and the fused launch stands alone.
    const bool padded = f.window.kernelH * f.window.kernelW > 1;
    for (int reluType = 0; reluType <= 3; ++reluType) {
      const DeviceRun run = ExpectFused(f.window, 1, 5, 6, reluType, seed += 10);
      EXPECT_EQ(run.kernels, padded ? Launches({"mcAddConstPad", f.kernel}) : Launches({f.kernel}));
    }
  }
  // Grouped: one fused launch per group.
  const DeviceRun run = ExpectFused({3, 3, 2, 2, 1, 1}, 2, 6, 4, 2, 400);
  // 6 -> 4 channels in 2 groups is 3 -> 2 for each group. The input is padded once as a whole, and
  // both group launches read from that.
  EXPECT_EQ(run.kernels, Launches({"mcAddConstPad", "mcConvBSR3x3S2", "mcConvBSR3x3S2"}));
}

TEST(ConvBSRLayer, DepthwiseFusedKernelsAndPerChannelRuns) {
  uint32_t seed = 500;
  for (const Fusable& f : kDepthwise) {
    const bool padded = f.window.kernelH * f.window.kernelW > 1;
    // Six groups over six input and six output channels make the convolution depthwise. ReLU type
    // 2 gives each channel its own slope, so a mix-up of channels shows in the values.
    const DeviceRun run = ExpectFused(f.window, 6, 6, 6, 2, seed += 10);
    EXPECT_EQ(run.kernels, padded ? Launches({"mcAddConstPad", f.kernel}) : Launches({f.kernel}));
  }
  // Dilation 2 has no depthwise fused kernel: the regular one per channel,
  // with the ReLU's whole slope buffer.
  const DeviceRun run = ExpectFused({3, 3, 1, 1, 2, 2}, 3, 3, 3, 2, 700);
  // One padding launch serves all three channels, then the same kernel runs once for each of them.
  EXPECT_EQ(run.kernels, Launches({"mcAddConstPad", "mcConvBSR3x3s1d2", "mcConvBSR3x3s1d2", "mcConvBSR3x3s1d2"}));
}

TEST(ConvBSRLayer, OtherWindowsRunTheConvolutionThenTheRelu) {
  for (const Window& w : {Window{5, 5, 1, 1, 1, 1}, Window{4, 4, 1, 1, 1, 1}}) {
    const DeviceRun run = ExpectFused(w, 1, 4, 5, 3, 800);
    // Padding, convolution and ReLU. The convolution's own name is left open here; only the count
    // and the closing mcReluImg are fixed.
    EXPECT_EQ(run.kernels.size(), 3u);
    EXPECT_EQ(run.kernels.back(), "mcReluImg");
  }
  // A depthwise 5x5 stride 1 (the built-in networks' case) is not fused either.
  const DeviceRun run = ExpectFused({5, 5, 1, 1, 1, 1}, 8, 8, 8, 3, 810);
  EXPECT_EQ(run.kernels, Launches({"mcAddConstPad", "mcConv5x5S1DW", "mcReluImg"}));
}

}  // namespace
