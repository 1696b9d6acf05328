// Half-precision networks (half storage of tensors, weights and parameter
// buffers, float arithmetic on a device without cl_khr_fp16) against the
// float reference, within the half tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/segnet/layer_test_nets.h"

using segtest::ConvNet;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::PadAround;
using segtest::RandomConv;
using segtest::RandomTensor;
using segtest::RandomValues;
using segtest::Window;

namespace {

constexpr int32_t kHalf = 1;

TEST(HalfLayers, Convolutions) {
  struct Case {
    Window window;
    int groups, channels;
    bool relu;  // followed by a ReLU with per-channel slopes (fused where it can be)
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1, 1}, 1, 8, false}, {{3, 3, 1, 1, 1, 1}, 1, 8, false}, {{3, 3, 2, 2, 1, 1}, 1, 8, false},
      {{5, 5, 1, 1, 1, 1}, 1, 6, false}, {{1, 1, 2, 2, 1, 1}, 1, 6, false}, {{3, 3, 1, 1, 1, 1}, 8, 8, false},
      {{5, 5, 2, 2, 1, 1}, 8, 8, false}, {{3, 3, 1, 1, 1, 1}, 1, 8, true},  {{3, 3, 2, 2, 1, 1}, 1, 8, true},
      {{3, 3, 1, 1, 1, 1}, 8, 8, true},  {{1, 1, 1, 1, 1, 1}, 1, 8, true},  {{5, 5, 1, 1, 1, 1}, 6, 6, true},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(segtest::Describe(c.window) + " groups " + std::to_string(c.groups) + (c.relu ? " + ReLU" : ""));
    netconv::ConvolutionLayer conv = RandomConv(c.window, c.groups, c.channels, c.channels, seed += 10);
    PadAround(conv, 0, -2);
    LayerNet net = ConvNet(conv, c.channels, 9, 14, c.channels);
    if (c.relu) {
      netconv::ReluLayer relu;
      relu.reluType = 2;
      relu.slopes = RandomValues(static_cast<size_t>(c.channels), seed + 1);
      segtest::AppendToOutput(net, relu);
    }
    ExpectAgreement(net, {RandomTensor(c.channels, 9, 14, seed + 2)}, kHalf);
  }
}

TEST(HalfLayers, ConvEltSum) {
  for (const int kernel : {1, 3}) {
    netconv::ConvEltSumLayer e;
    e.conv = RandomConv({kernel, kernel, 1, 1, 1, 1}, 1, 6, 6, 100 + static_cast<uint32_t>(kernel));
    if (kernel == 3) PadAround(e.conv, 1, 0);
    e.reluType = 0;
    LayerNet net;
    const int in = net.Input(6, 7, 10);
    const int addend = net.Input(6, 7, 10);
    net.Output(net.Add(e, {in, addend}, 6, 7, 10));
    ExpectAgreement(net, {RandomTensor(6, 7, 10, 110), RandomTensor(6, 7, 10, 111)}, kHalf);
  }
}

TEST(HalfLayers, DeconvolutionAndPooling) {
  LayerNet net;
  const int in = net.Input(4, 6, 7);
  // Deconvolutions 2x2 stride 2 and 4x4 stride 2.
  for (const int kernel : {2, 4}) {
    netconv::DeconvolutionLayer d;
    d.kernelH = d.kernelW = kernel;
    d.strideH = d.strideW = 2;
    d.weights = RandomValues(static_cast<size_t>(4 * 3 * kernel * kernel), 200 + static_cast<uint32_t>(kernel), 0.5f);
    d.bias = RandomValues(3, 210);
    net.Output(net.Add(d, {in}, 3, 5 * 2 + kernel, 6 * 2 + kernel));
  }
  netconv::PoolingLayer pool;
  pool.kernelH = pool.kernelW = 3;
  pool.strideH = pool.strideW = 2;
  pool.method = 1;
  // (Vector outputs are not part of this table: a half network reads back
  // image outputs only through its float staging images.)
  net.Output(net.Add(pool, {in}, 4, 3, 3));
  ExpectAgreement(net, {RandomTensor(4, 6, 7, 240)}, kHalf);
}

}  // namespace
