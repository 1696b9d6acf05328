// The ReLU layer on the device against the reference executor, on images
// and vectors with every ReLU type, its work sizes and its checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/layers/relu_layer.h"
#include "support/layer_oracle.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

netconv::ReluLayer Relu(int reluType, size_t slopes) {
  netconv::ReluLayer r;
  r.reluType = reluType;
  if (reluType == 1) r.slopes = {-0.5f};
  if (reluType == 2) r.slopes = RandomValues(slopes, 9);
  return r;
}

// Values up to 8, so that the clipped ReLU clips.
netconv::Tensor Wide(int channels, int height, int width, uint32_t seed) {
  netconv::Tensor t = RandomTensor(channels, height, width, seed);
  for (float& v : t.data) v *= 8.0f;
  return t;
}

TEST(ReluLayer, ImagesWithEveryReluType) {
  for (int reluType = 0; reluType <= 3; ++reluType) {
    SCOPED_TRACE(reluType);
    LayerNet net;
    const int in = net.Input(5, 7, 9);
    net.Output(net.Add(Relu(reluType, 5), {in}, 5, 7, 9));
    const DeviceRun run = ExpectAgreement(net, {Wide(5, 7, 9, 10 + static_cast<uint32_t>(reluType))});
    EXPECT_EQ(run.kernels, std::vector<std::string>{"mcReluImg"});
  }
}

TEST(ReluLayer, VectorsTakeOneSlopePerElement) {
  for (int reluType = 0; reluType <= 3; ++reluType) {
    SCOPED_TRACE(reluType);
    LayerNet net;
    const int in = net.Input(1, 1, 10);
    net.graph.blobs[static_cast<size_t>(in)].rank = 1;
    net.Output(net.Add(Relu(reluType, 10), {in}, 1, 1, 10, 1));
    const DeviceRun run = ExpectAgreement(net, {Wide(1, 1, 10, 20 + static_cast<uint32_t>(reluType))});
    EXPECT_EQ(run.kernels, std::vector<std::string>{"mcReluVec"});
  }
}

TEST(ReluLayer, WorkSizes) {
  const GpuTensorDesc vector{1, 0, 1, 10, 1, 12, 12, nullptr};
  const GpuLaunch v = ReluVecLaunchFor(vector);
  EXPECT_EQ(std::vector<size_t>(v.global, v.global + 3), (std::vector<size_t>{3, 1, 1}));
  EXPECT_EQ(std::vector<size_t>(v.local, v.local + 3), (std::vector<size_t>{4, 1, 1}));
  EXPECT_EQ(v.creationFailure, -30);
  const GpuTensorDesc image{3, 0, 7, 9, 5, 12, 84, nullptr};
  const GpuLaunch i = ReluImgLaunchFor(image);
  EXPECT_EQ(std::vector<size_t>(i.global, i.global + 3), (std::vector<size_t>{3, 4, 3}));
  EXPECT_EQ(std::vector<size_t>(i.local, i.local + 3), (std::vector<size_t>{4, 8, 8}));
}

TEST(ReluLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord a{}, b{};
  a.mem = reinterpret_cast<cl_mem>(&a);  // never handed to OpenCL
  b.mem = reinterpret_cast<cl_mem>(&b);
  GpuTensorDesc in{3, 0, 4, 4, 3, 4, 16, &a}, out = in;
  GpuFloatBuffer slopes{0, 3, a.mem, 0};
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrMissing);  // in place
  out.memory = &b;
  slopes.count = 1;  // one slope for three channels would be read past its end
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrShape);
  slopes.buffer = nullptr;
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrMissing);
  slopes = GpuFloatBuffer{0, 3, a.mem, 0};
  in.rank = 1;  // a vector of 4 with 3 slopes
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrShape);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}

}  // namespace
