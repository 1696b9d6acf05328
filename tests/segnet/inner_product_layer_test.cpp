// The inner-product layer on the device against the reference executor: the
// vector, 1 x 1 and image kernels with and without bias, its kernel choice,
// work sizes and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/inner_product_layer.h"
#include "support/layer_oracle.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

struct Case {
  int rank, channels, height, width, outputs;
  bool bias;
  const char* kernel;
};

TEST(InnerProductLayer, VectorOneByOneAndImageInputs) {
  const Case cases[] = {
      {1, 1, 1, 13, 6, true, "mcInnerProductKnlVec"},
      {1, 1, 1, 16, 9, false, "mcInnerProductKnlVec"},
      {3, 29, 1, 1, 9, true, "mcInnerProduct1x1KnlImg"},
      {3, 3, 5, 7, 6, true, "mcInnerProductKnlImg"},
      {3, 2, 4, 8, 5, false, "mcInnerProductKnlImg"},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    const size_t inputs = static_cast<size_t>(c.channels) * c.height * c.width;
    netconv::InnerProductLayer ip;
    ip.weights = RandomValues(inputs * static_cast<size_t>(c.outputs), seed += 10,
                              1.0f / std::sqrt(static_cast<float>(inputs)));
    if (c.bias) ip.bias = RandomValues(static_cast<size_t>(c.outputs), seed + 1);
    LayerNet net;
    const int in = net.Input(c.channels, c.height, c.width);
    net.graph.blobs[static_cast<size_t>(in)].rank = c.rank;
    net.Output(net.Add(ip, {in}, 1, 1, c.outputs, 1));
    const DeviceRun run = ExpectAgreement(net, {RandomTensor(c.channels, c.height, c.width, seed + 2)});
    EXPECT_EQ(run.kernels, std::vector<std::string>{c.kernel});
  }
}

TEST(InnerProductLayer, KernelChoiceAndWorkSizes) {
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 1, 1, 512, 4, 4, nullptr}), kSlotInnerProduct1x1KnlImg);
  // 7 x 7 x 96 runs the image kernel (no planned tensor holds an intermediate).
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 7, 7, 96, 8, 56, nullptr}), kSlotInnerProductKnlImg);
  EXPECT_EQ(ChooseInnerProductKernel({1, 0, 1, 30, 1, 32, 32, nullptr}), kSlotInnerProductKnlVec);
  const GpuTensorDesc out{1, 0, 1, 10, 1, 12, 12, nullptr};
  GpuLaunch l = InnerProductLaunchFor(kSlotInnerProductKnlImg, out);
  EXPECT_EQ(l.dims, 1u);
  EXPECT_EQ(l.global[0], 3u);
  EXPECT_EQ(l.local[0], 8u);
  l = InnerProductLaunchFor(kSlotInnerProductKnlVec, out);
  EXPECT_EQ(l.global[0], 3u);  // the output's host row pitch / 4
  EXPECT_EQ(l.creationFailure, -30);
}

TEST(InnerProductLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  GpuTensorDesc in{3, 0, 2, 2, 2, 4, 8, &record}, out{1, 0, 1, 4, 1, 4, 4, &record};
  GpuWeightImage kernel{};
  GpuFloatBuffer bias{0, 4, record.mem, 0};
  EXPECT_EQ(RunInnerProductLayer(&ctx, kGpuElemF32, &in, &kernel, &bias, &out, 1), kGpuErrWeights);
  kernel.image = record.mem;
  GpuTensorDesc image = out;
  image.rank = 3;
  EXPECT_EQ(RunInnerProductLayer(&ctx, kGpuElemF32, &in, &kernel, &bias, &image, 1), kGpuErrOutputs);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}

}  // namespace
