// Instance normalisation, mean-variance normalisation and the normalisation
// across channels on the device against the reference executor.
#include <gtest/gtest.h>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

struct Shape {
  int c, h, w;
};

netconv::Tensor Offset(netconv::Tensor t, float scale, float offset) {
  for (float& v : t.data) v = v * scale + offset;
  return t;
}

TEST(NormalizationLayers, AgreeWithTheReference) {
  uint32_t seed = 100;
  for (const Shape& s : {Shape{3, 5, 7}, Shape{6, 9, 2}, Shape{5, 32, 40}}) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w);
    const auto n = static_cast<size_t>(s.c);
    LayerNet net;
    const int in = net.Input(s.c, s.h, s.w);
    net.Output(net.Add(netconv::InstanceNormLayer{1e-5f, RandomValues(n, seed++), RandomValues(n, seed++)}, {in}, s.c,
                       s.h, s.w));
    net.Output(net.Add(netconv::InstanceNormLayer{1e-3f, RandomValues(n, seed++), {}}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(netconv::MvnLayer{true, false, 1e-6f}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(netconv::NormalizeLayer{false, 1e-6f, RandomValues(n, seed++)}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(netconv::NormalizeLayer{true, 1e-6f, {2.5f}}, {in}, s.c, s.h, s.w));
    const segtest::DeviceRun run =
        segtest::ExpectAgreement(net, {Offset(RandomTensor(s.c, s.h, s.w, seed++), 3.0f, 1.5f)}, 0, 2e-4f);
    ASSERT_EQ(run.runCode, kGpuOk);
    // Each instance normalisation: mean, variance, normalisation; the small
    // mean-variance normalisation the same two statistics kernels.
    EXPECT_EQ(std::count(run.kernels.begin(), run.kernels.end(), "mcPixelMean"), 3);
    EXPECT_EQ(std::count(run.kernels.begin(), run.kernels.end(), "mcInstanceNorm"), 2);
  }
}

// Planes of at least 33 x 33 are first reduced in 4 x 4 blocks.
TEST(NormalizationLayers, LargePlanesReduceInBlocks) {
  for (const Shape& s : {Shape{3, 33, 33}, Shape{4, 35, 50}}) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w);
    LayerNet net;
    net.Output(net.Add(netconv::MvnLayer{true, false, 1e-6f}, {net.Input(s.c, s.h, s.w)}, s.c, s.h, s.w));
    const segtest::DeviceRun run =
        segtest::ExpectAgreement(net, {Offset(RandomTensor(s.c, s.h, s.w, 120), 2.0f, -4.0f)}, 0, 2e-4f);
    EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcPixelMeanStep0", "mcPixelMeanStep1", "mcPixelVarStep0",
                                                     "mcPixelVarStep1", "mcMVN"}));
  }
}

// The kernels normalise each channel with its variance only; other switch
// pairs are refused instead of leaving the output unwritten.
TEST(NormalizationLayers, MvnSwitchesTheKernelsDoNotComputeAreRefused) {
  for (const netconv::MvnLayer& m : {netconv::MvnLayer{false, false, 1e-6f}, netconv::MvnLayer{true, true, 1e-6f}}) {
    LayerNet net;
    net.Output(net.Add(m, {net.Input(2, 4, 5)}, 2, 4, 5));
    EXPECT_EQ(segtest::RunOnDevice(net, {RandomTensor(2, 4, 5, 130)}).runCode, 0x1100344);
  }
}

}  // namespace
