// The pooling layer on the device against the reference executor: every
// window kernel unpadded, extended and padded, the temporaries it takes, and
// global pooling into images and vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/segnet/layer_test_nets.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

int PooledSide(int in, int pads, int kernel, int stride) {
  return static_cast<int>(std::ceil(static_cast<float>(in + pads - kernel) / static_cast<float>(stride))) + 1;
}

netconv::PoolingLayer Pool(int kh, int kw, int stride, int method) {
  netconv::PoolingLayer p;
  p.kernelH = kh;
  p.kernelW = kw;
  p.strideH = p.strideW = stride;
  p.method = method;
  return p;
}

void PadAround(netconv::PoolingLayer& p, int mode) {
  p.padTop = (p.kernelH - 1) / 2;
  p.padBottom = p.kernelH - 1 - p.padTop;
  p.padLeft = (p.kernelW - 1) / 2;
  p.padRight = p.kernelW - 1 - p.padLeft;
  p.padMode = mode;
  p.padEnabled = true;
}

// Input -> pooling -> output.
LayerNet PoolNet(const netconv::PoolingLayer& p, int channels, int height, int width) {
  LayerNet net;
  const int in = net.Input(channels, height, width);
  const int padH = p.padEnabled ? p.padTop + p.padBottom : 0;
  const int padW = p.padEnabled ? p.padLeft + p.padRight : 0;
  net.Output(net.Add(p, {in}, channels, PooledSide(height, padH, p.kernelH, p.strideH),
                     PooledSide(width, padW, p.kernelW, p.strideW)));
  return net;
}

struct Kernel {
  int kernelH, kernelW, stride, method;
  const char* name;
};

const Kernel kKernels[] = {
    {2, 2, 2, 0, "mcPooling2x2S2Max"}, {2, 2, 2, 1, "mcPooling2x2S2AVE"}, {3, 3, 1, 0, "mcPooling3x3S1MAX"},
    {3, 3, 1, 1, "mcPooling3x3S1AVE"}, {3, 3, 2, 0, "mcPooling3x3S2MAX"}, {3, 3, 2, 1, "mcPooling3x3S2AVE"},
    {4, 4, 1, 1, "mcPooling4x4S1AVE"}, {5, 5, 1, 0, "mcPooling5x5S1MAX"}, {5, 4, 4, 1, "mcPooling5x4S4AVE"},
    {7, 7, 1, 1, "mcPooling7x7S1AVE"}, {1, 1, 2, 0, "mcPooling1x1S2"},    {1, 1, 2, 1, "mcPooling1x1S2"},
};

TEST(PoolingLayer, EveryKernelUnpaddedExtendedAndPadded) {
  uint32_t seed = 1;
  for (const Kernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    // 16 x 20 fits the 2x2 stride-2 windows exactly; 13 x 17 makes every
    // strided window run past the input, which is then extended.
    for (const int height : {16, 13}) {
      netconv::PoolingLayer p = Pool(k.kernelH, k.kernelW, k.stride, k.method);
      ExpectAgreement(PoolNet(p, 5, height, height + 4), {RandomTensor(5, height, height + 4, seed += 10)});
      for (const int mode : {0, 1}) {
        PadAround(p, mode);
        ExpectAgreement(PoolNet(p, 3, height, height + 4), {RandomTensor(3, height, height + 4, seed += 10)});
      }
    }
  }
}

TEST(PoolingLayer, TemporariesOnlyWhereAWindowLeavesTheInput) {
  // 2x2 stride 2 on 15 x 112 x 112: 56 x 56, no temporary.
  DeviceRun run = ExpectAgreement(PoolNet(Pool(2, 2, 2, 0), 15, 112, 112), {RandomTensor(15, 112, 112, 3)});
  EXPECT_EQ(run.kernels, std::vector<std::string>{"mcPooling2x2S2Max"});
  // 3x3 stride 1 with edge pads 1 on 28 x 28: a 30 x 30 temporary.
  netconv::PoolingLayer p = Pool(3, 3, 1, 0);
  PadAround(p, 1);
  run = ExpectAgreement(PoolNet(p, 4, 28, 28), {RandomTensor(4, 28, 28, 4)});
  EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcAddEdgePad", "mcPooling3x3S1MAX"}));
  // Unpadded 3x3 stride 2 on 10 x 10: 5 x 5 windows reach row and column 11.
  run = ExpectAgreement(PoolNet(Pool(3, 3, 2, 1), 4, 10, 10), {RandomTensor(4, 10, 10, 5)});
  EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcAddEdgePad", "mcPooling3x3S2AVE"}));
}

TEST(PoolingLayer, GlobalMaximumAndAverage) {
  for (const int method : {0, 1}) {
    SCOPED_TRACE(method);
    netconv::PoolingLayer p;
    p.global = true;
    p.method = method;
    LayerNet image;
    const int in = image.Input(12, 18, 18);
    image.Output(image.Add(p, {in}, 12, 1, 1));
    DeviceRun run = ExpectAgreement(image, {RandomTensor(12, 18, 18, 6)});
    EXPECT_EQ(run.kernels, std::vector<std::string>{method == 0 ? "mcGlobalPoolingMAXImg" : "mcGlobalPoolingAVEImg"});
    LayerNet vector;
    const int v = vector.Input(7, 5, 9);
    vector.Output(vector.Add(p, {v}, 1, 1, 7, 1));
    run = ExpectAgreement(vector, {RandomTensor(7, 5, 9, 7)});
    EXPECT_EQ(run.kernels, std::vector<std::string>{method == 0 ? "mcGlobalPoolingMAX" : "mcGlobalPoolingAVE"});
  }
}

}  // namespace
