// Later runs of a network launch the kernels of its first run with the
// arguments bound then: a chain with a padded temporary, a fused ReLU, an
// extended pooling input and a cropped deconvolution gives the reference's
// result on every run, for new inputs, and creates no kernel after the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/segnet/layer_test_nets.h"

namespace {

TEST(LayerReruns, EveryRunOfAChainMatchesTheReference) {
  segtest::LayerNet net;
  const int in = net.Input(5, 12, 14);
  netconv::ConvolutionLayer conv = segtest::RandomConv({3, 3, 1, 1, 1, 1}, 1, 5, 6, 1);
  segtest::PadAround(conv, 1, 0);
  const int convolved = net.Add(conv, {in}, 6, 12, 14);
  const int activated = net.Add(netconv::ReluLayer{}, {convolved}, 6, 12, 14);
  netconv::PoolingLayer pool;
  pool.kernelH = pool.kernelW = 3;
  pool.strideH = pool.strideW = 2;
  const int pooled = net.Add(pool, {activated}, 6, 6, 7);  // windows reach row 13 and column 15
  netconv::DeconvolutionLayer deconv;
  deconv.kernelH = deconv.kernelW = 4;
  deconv.strideH = deconv.strideW = 2;
  deconv.weights = segtest::RandomValues(6 * 3 * 16, 2, 0.3f);
  deconv.bias = segtest::RandomValues(3, 3);
  deconv.cropEnabled = true;
  deconv.cropTop = deconv.cropBottom = deconv.cropLeft = deconv.cropRight = 1;
  net.Output(net.Add(deconv, {pooled}, 3, 12, 14));
  const segtest::DeviceRun run = segtest::ExpectAgreementOnEveryRun(net, {{segtest::RandomTensor(5, 12, 14, 4)},
                                                                          {segtest::RandomTensor(5, 12, 14, 5)},
                                                                          {segtest::RandomTensor(5, 12, 14, 6)}});
  EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcAddEdgePad", "mcConvBSR3x3S1", "mcAddEdgePad",
                                                   "mcPooling3x3S2MAX", "mcDeConv4x4S2", "mcCutPad"}));
  EXPECT_TRUE(run.sameKernelsLater);
  ASSERT_EQ(run.outputs.size(), 3u);
  EXPECT_NE(run.outputs[0][0].data, run.outputs[1][0].data);
}

}  // namespace
