// A convolution followed by a ReLU: one fused launch for the fusable
// windows (regular, depthwise and per-channel runs) with every ReLU type, two
// launches for the others; the fused kernels' local sizes and error codes.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/kernel_table.h"
#include "segnet/layers/conv_bsr_layer.h"
#include "tests/segnet/conv_test_nets.h"

using segtest::ConvOutSide;
using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::PadAround;
using segtest::RandomConv;
using segtest::RandomTensor;
using segtest::RandomValues;
using segtest::Window;

namespace {

struct Fusable {
  Window window;
  const char* kernel;
};

const Fusable kRegular[] = {
    {{1, 1, 1, 1, 1, 1}, "mcConvBSR1x1S1"},   {{1, 1, 2, 2, 1, 1}, "mcConvBSR1x1S2"},
    {{1, 3, 1, 1, 1, 1}, "mcConvBSR1x3S1"},   {{3, 1, 1, 1, 1, 1}, "mcConvBSR3x1S1"},
    {{3, 3, 1, 1, 1, 1}, "mcConvBSR3x3S1"},   {{3, 3, 1, 1, 2, 2}, "mcConvBSR3x3s1d2"},
    {{3, 3, 1, 1, 4, 4}, "mcConvBSR3x3s1d4"}, {{3, 3, 1, 1, 8, 8}, "mcConvBSR3x3s1d8"},
    {{3, 3, 2, 2, 1, 1}, "mcConvBSR3x3S2"},   {{5, 5, 2, 2, 1, 1}, "mcConvBSR5x5S2"},
    {{7, 7, 1, 1, 1, 1}, "mcConvBSR7x7S1"},   {{7, 7, 2, 2, 1, 1}, "mcConvBSR7x7S2"},
};

const Fusable kDepthwise[] = {
    {{1, 1, 1, 1, 1, 1}, "mcConvBSR1x1S1DW"}, {{1, 1, 2, 2, 1, 1}, "mcConvBSR1x1S2DW"},
    {{1, 3, 1, 1, 1, 1}, "mcConvBSR1x3S1DW"}, {{3, 1, 1, 1, 1, 1}, "mcConvBSR3x1S1DW"},
    {{3, 3, 1, 1, 1, 1}, "mcConvBSR3x3S1DW"}, {{3, 3, 2, 2, 1, 1}, "mcConvBSR3x3S2DW"},
    {{5, 5, 2, 2, 1, 1}, "mcConvBSR5x5S2DW"}, {{7, 7, 1, 1, 1, 1}, "mcConvBSR7x7S1DW"},
    {{7, 7, 2, 2, 1, 1}, "mcConvBSR7x7S2DW"},
};

netconv::ReluLayer Relu(int reluType, int channels, uint32_t seed) {
  netconv::ReluLayer r;
  r.reluType = reluType;
  if (reluType == 1) r.slopes = {0.25f};
  if (reluType == 2) r.slopes = RandomValues(static_cast<size_t>(channels), seed);
  return r;
}

// Input -> convolution -> ReLU -> output.
LayerNet FusedNet(const netconv::ConvolutionLayer& c, const netconv::ReluLayer& r, int inChannels,
                  int height, int width, int outChannels) {
  LayerNet net = segtest::ConvNet(c, inChannels, height, width, outChannels);
  const int convOut = net.graph.outputs[0];
  net.graph.outputs.clear();
  net.graph.blobs[static_cast<size_t>(convOut)].name.clear();
  const netconv::Blob b = net.graph.blobs[static_cast<size_t>(convOut)];
  net.Output(net.Add(r, {convOut}, b.channels, b.height, b.width));
  return net;
}

std::vector<std::string> Launches(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// Weights scaled up so that outputs pass 6 and the clipped ReLU bites.
DeviceRun ExpectFused(const Window& w, int groups, int inChannels, int outChannels, int reluType,
                      uint32_t seed, int32_t precision = 0) {
  SCOPED_TRACE(segtest::Describe(w) + " groups " + std::to_string(groups) + " reluType " +
               std::to_string(reluType));
  netconv::ConvolutionLayer c = RandomConv(w, groups, inChannels, outChannels, seed);
  for (float& v : c.weights) v *= 8.0f;
  PadAround(c, 0, 0);
  return ExpectAgreement(FusedNet(c, Relu(reluType, outChannels, seed + 5), inChannels, 11, 13, outChannels),
                         {RandomTensor(inChannels, 11, 13, seed + 7)}, precision);
}

TEST(ConvBSRLayer, FusableWindowsRunAsOneLaunchWithEveryReluType) {
  uint32_t seed = 10;
  for (const Fusable& f : kRegular) {
    const bool padded = f.window.kernelH * f.window.kernelW > 1;
    for (int reluType = 0; reluType <= 3; ++reluType) {
      const DeviceRun run = ExpectFused(f.window, 1, 5, 6, reluType, seed += 10);
      EXPECT_EQ(run.kernels, padded ? Launches({"mcAddConstPad", f.kernel}) : Launches({f.kernel}));
    }
  }
  // Grouped: one fused launch per group.
  const DeviceRun run = ExpectFused({3, 3, 2, 2, 1, 1}, 2, 6, 4, 2, 400);
  EXPECT_EQ(run.kernels, Launches({"mcAddConstPad", "mcConvBSR3x3S2", "mcConvBSR3x3S2"}));
}

TEST(ConvBSRLayer, DepthwiseFusedKernelsAndPerChannelRuns) {
  uint32_t seed = 500;
  for (const Fusable& f : kDepthwise) {
    const bool padded = f.window.kernelH * f.window.kernelW > 1;
    const DeviceRun run = ExpectFused(f.window, 6, 6, 6, 2, seed += 10);
    EXPECT_EQ(run.kernels, padded ? Launches({"mcAddConstPad", f.kernel}) : Launches({f.kernel}));
  }
  // Dilation 2 has no depthwise fused kernel: the regular one per channel,
  // with the ReLU's whole slope buffer.
  const DeviceRun run = ExpectFused({3, 3, 1, 1, 2, 2}, 3, 3, 3, 2, 700);
  EXPECT_EQ(run.kernels,
            Launches({"mcAddConstPad", "mcConvBSR3x3s1d2", "mcConvBSR3x3s1d2", "mcConvBSR3x3s1d2"}));
}

TEST(ConvBSRLayer, OtherWindowsRunTheConvolutionThenTheRelu) {
  for (const Window& w : {Window{5, 5, 1, 1, 1, 1}, Window{4, 4, 1, 1, 1, 1}}) {
    const DeviceRun run = ExpectFused(w, 1, 4, 5, 3, 800);
    EXPECT_EQ(run.kernels.size(), 3u);
    EXPECT_EQ(run.kernels.back(), "mcReluImg");
  }
  // A depthwise 5x5 stride 1 (the built-in networks' case) is not fused either.
  const DeviceRun run = ExpectFused({5, 5, 1, 1, 1, 1}, 8, 8, 8, 3, 810);
  EXPECT_EQ(run.kernels, Launches({"mcAddConstPad", "mcConv5x5S1DW", "mcReluImg"}));
}

ConvParams Params(int k, int s, int d) {
  ConvParams c{};
  c.kernelH = c.kernelW = k;
  c.strideH = c.strideW = s;
  c.dilationH = c.dilationW = d;
  c.groups = 1;
  return c;
}

GpuTensorDesc Out(int32_t channels, int32_t height, int32_t width) {
  return GpuTensorDesc{3, 0, height, width, channels, (width + 3) & ~3, 0, nullptr};
}

std::vector<size_t> Local(const GpuLaunch& l) { return {l.local[0], l.local[1], l.local[2]}; }
std::vector<size_t> Global(const GpuLaunch& l) { return {l.global[0], l.global[1], l.global[2]}; }

TEST(ConvBSRKernelChoice, ChannelHeavyOutputsSplitDeeper) {
  const ConvKernelInfo& k1x1 = *FindBSRConvKernel(Params(1, 1, 1));
  EXPECT_EQ(Local(ConvLaunchFor(k1x1, Out(64, 8, 8))), (std::vector<size_t>{16, 4, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(k1x1, Out(32, 8, 8))), (std::vector<size_t>{4, 8, 4}));  // 32 is not > 32
  EXPECT_EQ(Global(ConvLaunchFor(k1x1, Out(64, 8, 8))), (std::vector<size_t>{2, 8, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRConvKernel(Params(1, 2, 1)), Out(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRConvKernel(Params(3, 1, 1)), Out(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRConvKernel(Params(3, 1, 2)), Out(33, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRConvKernel(Params(3, 1, 4)), Out(64, 8, 8))),
            (std::vector<size_t>{4, 8, 8}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRDepthwiseConvKernel(Params(3, 1, 1)), Out(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  EXPECT_EQ(Local(ConvLaunchFor(*FindBSRDepthwiseConvKernel(Params(3, 1, 1)), Out(64, 8, 16))),
            (std::vector<size_t>{8, 8, 8}));
  // 7x7 stride 1: four rows per item.
  EXPECT_EQ(Global(ConvLaunchFor(*FindBSRConvKernel(Params(7, 1, 1)), Out(5, 9, 8))),
            (std::vector<size_t>{2, 3, 5}));
  EXPECT_EQ(ReluFltMax(3), 6.0f);
  EXPECT_EQ(ReluFltMax(0), FLT_MAX);
  EXPECT_EQ(FindBSRConvKernel(Params(5, 1, 1)), nullptr);
  EXPECT_EQ(FindBSRDepthwiseConvKernel(Params(3, 1, 2)), nullptr);
}

// The fused pairs are exactly the windows with a regular fused kernel.
TEST(ConvBSRKernelChoice, FusableWindowsHaveFusedKernels) {
  for (const Fusable& f : kRegular) {
    ConvParams c{};
    c.kernelH = f.window.kernelH;
    c.kernelW = f.window.kernelW;
    c.strideH = f.window.strideH;
    c.strideW = f.window.strideW;
    c.dilationH = f.window.dilationH;
    c.dilationW = f.window.dilationW;
    const ConvKernelInfo* k = FindBSRConvKernel(c);
    ASSERT_NE(k, nullptr) << f.kernel;
    EXPECT_STREQ(GpuKernelSlotTable()[k->slot].name, f.kernel);
  }
}

TEST(ConvBSRLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  ConvLayerParams conv{};
  conv.ctx = &ctx;
  conv.conv = Params(3, 1, 1);
  conv.in = conv.out = GpuTensorDesc{3, 0, 4, 4, 2, 4, 16, &record};
  conv.kernel.image = record.mem;
  conv.bias.buffer = record.mem;
  ReluParams relu{};
  EXPECT_EQ(RunConvBSRLayer(&conv, nullptr), kConvErrNoSlopes);
  void* block[4] = {&conv, nullptr, nullptr, nullptr};
  EXPECT_EQ(ForwardConvBSR(block), kConvErrNoSlopes);
  // A slopes record without its buffer.
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrNoSlopes);
  relu.slopes.buffer = record.mem;
  // A padding failure (no pooled memory for the temporary) ends the layer
  // before any convolution is launched.
  conv.pad = PadParams{1, 1, 1, 1, 0, 1, 0.0f};
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kGpuErrGpuMemory);
  conv.pad.padLeft = -1;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), 0x1100124);
  conv.pad.padEnabled = 0;
  conv.conv.groups = 0;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrShape);
  conv.conv.groups = 1;
  conv.conv.kernelH = 5;  // 5x5 stride 1: no fused kernel
  conv.conv.kernelW = 5;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrShape);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}

}  // namespace
