// The convolution layer on the device against the reference executor: every
// regular and depthwise kernel, grouped, per-channel, multiplier and
// full-depth runs, the conv-plus-sum layer, and shapes the layer refuses.
#include <gtest/gtest.h>

#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/layers/conv_layer.h"
#include "tests/segnet/layer_test_nets.h"

using segtest::ConvNet;
using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::PadAround;
using segtest::RandomConv;
using segtest::RandomTensor;
using segtest::Window;

namespace {

// Kernel height and width, strides, then dilations. In {1, 3, 1, 2, 1, 1} and {3, 1, 2, 1, 1, 1}
// the stride of 2 lies along the kernel's long side, so the axes must not be swapped.
const Window kRegularWindows[] = {
    {1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1}, {3, 3, 1, 1, 1, 1}, {3, 3, 2, 2, 1, 1}, {4, 4, 1, 1, 1, 1},
    {5, 5, 1, 1, 1, 1}, {5, 5, 2, 2, 1, 1}, {7, 7, 1, 1, 1, 1}, {7, 7, 2, 2, 1, 1}, {3, 3, 1, 1, 2, 2},
    {3, 3, 1, 1, 4, 4}, {3, 3, 1, 1, 8, 8}, {1, 2, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1},
    {1, 3, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {1, 3, 1, 2, 1, 1}, {3, 1, 2, 1, 1, 1}, {1, 5, 1, 1, 1, 1},
    {5, 1, 1, 1, 1, 1}, {1, 7, 1, 1, 1, 1}, {7, 1, 1, 1, 1, 1},
};

// Dilation 8 is left out: it has no depthwise kernel and is tested below as a run per channel.
const Window kDepthwiseWindows[] = {
    {3, 3, 1, 1, 1, 1}, {3, 3, 2, 2, 1, 1}, {5, 5, 1, 1, 1, 1}, {5, 5, 2, 2, 1, 1},
    {7, 7, 1, 1, 1, 1}, {7, 7, 2, 2, 1, 1}, {1, 1, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1},
    {1, 3, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {3, 3, 1, 1, 2, 2}, {3, 3, 1, 1, 4, 4},
};

// One convolution's channel counts and input size. padMode and padValue are read only when
// `padded` is set, so unpadded shapes may carry any values there.
struct Shape {
  int inChannels, outChannels, height, width;
  bool padded;
  int padMode, padValue;
};

// Runs one convolution on both sides and compares. `groups` must divide both channel counts; for a
// depthwise window it equals them.
void ExpectConv(const Window& w, int groups, const Shape& s, uint32_t seed, int32_t precision = 0) {
  SCOPED_TRACE(segtest::Describe(w) + " groups " + std::to_string(groups) + ", " + std::to_string(s.inChannels) +
               " -> " + std::to_string(s.outChannels) + " channels, " + std::to_string(s.height) + " x " +
               std::to_string(s.width) + (s.padded ? " padded" : ""));
  netconv::ConvolutionLayer c = RandomConv(w, groups, s.inChannels, s.outChannels, seed);
  if (s.padded) PadAround(c, s.padMode, s.padValue);
  // The input's seed lies 2 past the weights' seed; callers that step by 10 keep the cases apart.
  ExpectAgreement(ConvNet(c, s.inChannels, s.height, s.width, s.outChannels),
                  {RandomTensor(s.inChannels, s.height, s.width, seed + 2)}, precision);
}

// Sides and channel counts from 1 to 17, crossing every texel and tile edge.
std::vector<Shape> Sweep(bool depthwise) {
  std::vector<Shape> shapes;
  for (int i = 1; i <= 17; ++i) {
    const int c = depthwise ? (i * 5) % 17 + 1 : i;
    // For i = 1 a regular shape is 1 -> 8 channels, 3 x 19, padded with mode 1 and value -7; for i
    // = 17 it is 17 -> 1 channels, 19 x 3. As 5 and 7 share no factor with 17, the modulo steps
    // visit each count from 1 to 17 once. Every third shape is unpadded; the shortest side among
    // those is 5, so a 5x5 window still fits.
    shapes.push_back({c, depthwise ? c : (i * 7) % 17 + 1, i + 2, 20 - i, i % 3 != 0, i % 2, i - 8});
  }
  return shapes;
}

TEST(ConvLayer, EveryRegularKernelMatchesTheReference) {
  uint32_t seed = 1;
  for (const Window& w : kRegularWindows) {
    // Padding is needed in this loop: a 3x3 window of dilation 8 spans 2 * 8 + 1 = 17 pixels, more
    // than either side of both inputs. The two calls cover constant padding with a value other
    // than zero and edge padding.
    ExpectConv(w, 1, {3, 5, 7, 9, true, 0, -3}, seed += 10);
    ExpectConv(w, 1, {17, 6, 13, 11, true, 1, 0}, seed += 10);
  }
}

TEST(ConvLayer, MainKernelsAcrossSidesAndChannels) {
  uint32_t seed = 500;
  for (const Window& w : {Window{1, 1, 1, 1, 1, 1}, Window{3, 3, 1, 1, 1, 1}, Window{3, 3, 2, 2, 1, 1}}) {
    for (const Shape& s : Sweep(false)) ExpectConv(w, 1, s, seed += 10);
  }
  // Past the largest tiles: 64 output channels, 64 columns and 32 input
  // channels of the 1x1 group; 16 rows and 16 channels of the 3x3.
  ExpectConv({1, 1, 1, 1, 1, 1}, 1, {33, 67, 5, 70, false, 0, 0}, 700);
  ExpectConv({3, 3, 1, 1, 1, 1}, 1, {17, 19, 37, 35, true, 0, 0}, 710);
  // A single pixel with 40 input channels, past the 32 of a group, so only the channel loops have
  // work to split.
  ExpectConv({1, 1, 1, 1, 1, 1}, 1, {40, 24, 1, 1, false, 0, 0}, 720);
}

TEST(ConvLayer, EveryDepthwiseKernelMatchesTheReference) {
  uint32_t seed = 1000;
  for (const Window& w : kDepthwiseWindows) {
    // Groups equal to both channel counts select the depthwise path; a change to one of these
    // numbers has to be made to all three.
    ExpectConv(w, 6, {6, 6, 9, 10, true, 0, 2}, seed += 10);
    ExpectConv(w, 9, {9, 9, 18, 13, true, 1, 0}, seed += 10);
  }
  for (const Window& w :
       {Window{3, 3, 1, 1, 1, 1}, Window{3, 3, 2, 2, 1, 1}, Window{5, 5, 1, 1, 1, 1}, Window{5, 5, 2, 2, 1, 1}}) {
    // Sweep(true) gives equal input and output counts, so the input count serves as the group
    // count. At i = 17 it is 1, where depthwise and regular convolution coincide.
    for (const Shape& s : Sweep(true)) ExpectConv(w, s.inChannels, s, seed += 10);
    // Past a group's 32 columns, 16 rows and 8 channels.
    ExpectConv(w, 10, {10, 10, 37, 70, true, 0, 1}, seed += 10);
  }
}

TEST(ConvLayer, GroupedRunsOnePerGroup) {
  // 8 -> 12 channels in 4 groups: offsets (0, 0), (2, 3), (4, 6), (6, 9).
  netconv::ConvolutionLayer c = RandomConv({3, 3, 1, 1, 1, 1}, 4, 8, 12, 30);
  PadAround(c, 0, 0);
  const DeviceRun run = ExpectAgreement(ConvNet(c, 8, 6, 7, 12), {RandomTensor(8, 6, 7, 31)});
  // The whole input is padded once; after that each group has a launch of the regular kernel with
  // its own channel offsets.
  EXPECT_EQ(run.kernels,
            (std::vector<std::string>{"mcAddConstPad", "mcConv3x3S1", "mcConv3x3S1", "mcConv3x3S1", "mcConv3x3S1"}));
  // Three groups of 3 -> 2 channels without padding. With stride 2 the 9 x 11 input becomes 5 x 6.
  ExpectConv({1, 1, 2, 2, 1, 1}, 3, {9, 6, 9, 11, false, 0, 0}, 40);
}

TEST(ConvLayer, DepthwiseWithoutItsOwnKernelRunsPerChannel) {
  netconv::ConvolutionLayer c = RandomConv({3, 3, 1, 1, 8, 8}, 3, 3, 3, 50);
  PadAround(c, 1, 0);
  const DeviceRun run = ExpectAgreement(ConvNet(c, 3, 11, 9, 3), {RandomTensor(3, 11, 9, 51)});
  // Padding mode 1 shows up as mcAddEdgePad where mode 0 gives mcAddConstPad; the three channel
  // launches follow it.
  EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcAddEdgePad", "mcConv3x3S1D8", "mcConv3x3S1D8", "mcConv3x3S1D8"}));
  // An even window in five groups of one channel, compared by values alone.
  ExpectConv({2, 2, 1, 1, 1, 1}, 5, {5, 5, 6, 7, true, 0, 0}, 52);
}

TEST(ConvLayer, DepthwiseWithAChannelMultiplier) {
  for (int stride : {1, 2}) {
    // Five groups turn 5 channels into 10, so each input channel feeds two outputs.
    netconv::ConvolutionLayer c = RandomConv({3, 3, stride, stride, 1, 1}, 5, 5, 10, 60 + stride);
    PadAround(c, 0, 0);
    const DeviceRun run = ExpectAgreement(ConvNet(c, 5, 9, 11, 10), {RandomTensor(5, 9, 11, 70)});
    // Padding is launched first, so the multiplier kernel is looked for at the end of the list.
    EXPECT_EQ(run.kernels.back(), stride == 1 ? "mcConv3x3S1MXDW" : "mcConv3x3S2MXDW");
  }
  // No multiplier kernel for 5x5: the layer refuses it.
  netconv::ConvolutionLayer c = RandomConv({5, 5, 1, 1, 1, 1}, 4, 4, 8, 80);
  PadAround(c, 0, 0);
  // The refusal comes at run time: a failed creation would leave the run code at -1. The code also
  // differs from the kConvErrShape that the windows in the last test give.
  EXPECT_EQ(segtest::RunOnDevice(ConvNet(c, 4, 6, 6, 8), {RandomTensor(4, 6, 6, 81)}).runCode, kGpuErrOutputs);
}

TEST(ConvLayer, FullDepthGivesOneValuePerChannel) {
  for (const int width : {5, 8}) {
    // The window is as large as the 3 x `width` input, so it has one position and each of the six
    // channels yields one value. Width 5 leaves a partly filled texel, 8 does not.
    netconv::ConvolutionLayer c = RandomConv({3, width, 1, 1, 1, 1}, 6, 6, 6, 90);
    c.fullDepth = true;
    LayerNet net;
    const int in = net.Input(6, 3, width);
    net.Output(net.Add(c, {in}, 1, 1, 6, 1));
    const DeviceRun run = ExpectAgreement(net, {RandomTensor(6, 3, width, 91)});
    // The exact list also shows that no padding launch is made.
    EXPECT_EQ(run.kernels, std::vector<std::string>{"mcConvFullDepth"});
  }
}

// Input and addend -> conv-plus-sum -> output.
void ExpectEltSum(const Window& w, int groups, int channels, int reluType, uint32_t seed) {
  SCOPED_TRACE(segtest::Describe(w) + " groups " + std::to_string(groups) + " reluType " + std::to_string(reluType));
  netconv::ConvEltSumLayer e;
  e.conv = RandomConv(w, groups, channels, channels, seed);
  // The sum needs the convolution's result to have the addend's 7 x 10 size: a 3x3 window keeps it
  // only with padding, a 1x1 window without.
  if (w.kernelH > 1) PadAround(e.conv, 0, 0);
  e.reluType = reluType;
  LayerNet net;
  const int in = net.Input(channels, 7, 10);
  const int addend = net.Input(channels, 7, 10);
  // The order matters: the first input is convolved, the second is added. The random tensors below
  // follow the order of the Input calls.
  net.Output(net.Add(e, {in, addend}, channels, 7, 10));
  ExpectAgreement(net, {RandomTensor(channels, 7, 10, seed + 2), RandomTensor(channels, 7, 10, seed + 3)});
}

TEST(ConvEltSumLayer, ConvolvesAddsAndActivates) {
  uint32_t seed = 1500;
  for (int reluType : {0, 3, 7}) {
    for (int groups : {1, 2, 6}) {  // 6: depthwise, through the group loop
      ExpectEltSum({1, 1, 1, 1, 1, 1}, groups, 6, reluType, seed += 10);
      ExpectEltSum({3, 3, 1, 1, 1, 1}, groups, 6, reluType, seed += 10);
    }
  }
}

TEST(ConvLayer, ShapesWithoutAKernelAreRefused) {
  // A shape can be turned down when the network is created or when it runs, so each case names the
  // code expected from both steps.
  struct Case {
    Window window;
    int groups, inChannels, outChannels;
    int32_t createCode, runCode;
  };
  constexpr int32_t kNotRun = -1;  // DeviceRun's run code when creation failed
  const Case cases[] = {
      {{3, 3, 1, 1, 3, 3}, 1, 2, 2, kGpuOk, kConvErrShape},  // dilation 3
      {{6, 6, 1, 1, 1, 1}, 1, 2, 2, kGpuOk, kConvErrShape},
      // 3 output channels in 2 groups: refused with its weights already
      {{3, 3, 1, 1, 1, 1}, 2, 6, 3, kGpuErrWeights, kNotRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(segtest::Describe(c.window));
    netconv::ConvolutionLayer conv = RandomConv(c.window, c.groups, c.inChannels, c.outChannels, 3);
    PadAround(conv, 0, 0);
    const DeviceRun run =
        segtest::RunOnDevice(ConvNet(conv, c.inChannels, 9, 9, c.outChannels), {RandomTensor(c.inChannels, 9, 9, 4)});
    // Both codes are compared, so a refusal that moves from one step to the other fails the test.
    EXPECT_EQ(run.createCode, c.createCode);
    EXPECT_EQ(run.runCode, c.runCode);
  }
}

}  // namespace
