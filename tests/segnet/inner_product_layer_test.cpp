// The inner-product layer on the device against the reference executor: the
// vector, 1 x 1 and image kernels with and without bias, and the two stages of
// a 7 x 7 x 96 input through the planned intermediate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
      {1, 1, 1, 13, 6, true, "mcInnerProductKnlVec"},    {1, 1, 1, 16, 9, false, "mcInnerProductKnlVec"},
      {3, 29, 1, 1, 9, true, "mcInnerProduct1x1KnlImg"}, {3, 3, 5, 7, 6, true, "mcInnerProductKnlImg"},
      {3, 2, 4, 8, 5, false, "mcInnerProductKnlImg"},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    const size_t inputs = static_cast<size_t>(c.channels) * c.height * c.width;
    netconv::InnerProductLayer ip;
    ip.weights =
        RandomValues(inputs * static_cast<size_t>(c.outputs), seed += 10, 1.0f / std::sqrt(static_cast<float>(inputs)));
    if (c.bias) ip.bias = RandomValues(static_cast<size_t>(c.outputs), seed + 1);
    LayerNet net;
    const int in = net.Input(c.channels, c.height, c.width);
    net.graph.blobs[static_cast<size_t>(in)].rank = c.rank;
    net.Output(net.Add(ip, {in}, 1, 1, c.outputs, 1));
    const DeviceRun run = ExpectAgreement(net, {RandomTensor(c.channels, c.height, c.width, seed + 2)});
    EXPECT_EQ(run.kernels, std::vector<std::string>{c.kernel});
  }
}

netconv::InnerProductLayer RandomInnerProduct(size_t inputs, int outputs, bool bias, uint32_t seed) {
  netconv::InnerProductLayer ip;
  ip.weights = RandomValues(inputs * static_cast<size_t>(outputs), seed, 1.0f / std::sqrt(static_cast<float>(inputs)));
  if (bias) ip.bias = RandomValues(static_cast<size_t>(outputs), seed + 1);
  return ip;
}

const std::vector<std::string> kTwoStages = {"mcInnerProductKnlImgS1", "mcInnerProductKnlImgS2"};

// Output counts that fill whole texels and ones that leave lanes over, in a
// work group of the second stage or across two; with and without bias; two
// runs on different inputs reuse the stages' kernels; in float and half.
TEST(InnerProductLayer, SevenBySevenBy96TakesTheTwoStages) {
  struct TwoStageCase {
    int outputs;
    bool bias;
    int32_t precision;
  };
  const TwoStageCase cases[] = {{10, true, 0}, {8, false, 0}, {1, true, 0}, {37, true, 0}, {10, true, 1}};
  uint32_t seed = 400;
  for (const TwoStageCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.outputs << " outputs, bias " << c.bias << ", precision " << c.precision);
    LayerNet net;
    const int in = net.Input(96, 7, 7);
    net.Output(net.Add(RandomInnerProduct(96 * 49, c.outputs, c.bias, seed += 10), {in}, 1, 1, c.outputs, 1));
    const DeviceRun run = segtest::ExpectAgreementOnEveryRun(
        net, {{RandomTensor(96, 7, 7, seed + 2)}, {RandomTensor(96, 7, 7, seed + 3)}}, c.precision);
    std::vector<std::string> kernels = kTwoStages;
    if (c.precision == 1) kernels.insert(kernels.begin(), "mcFloat2Half");  // the input's staging image
    EXPECT_EQ(run.kernels, kernels);
  }
}

// Two such layers of different output counts share the one intermediate of
// the context, sized for the larger; each stage reads only its own outputs.
// A 7 x 7 input of other channel counts keeps the image kernel.
TEST(InnerProductLayer, TwoStageLayersShareTheIntermediate) {
  LayerNet net;
  const int in = net.Input(96, 7, 7);
  const int other = net.Input(95, 7, 7);
  net.Output(net.Add(RandomInnerProduct(96 * 49, 21, true, 501), {in}, 1, 1, 21, 1));
  net.Output(net.Add(RandomInnerProduct(96 * 49, 6, true, 503), {in}, 1, 1, 6, 1));
  net.Output(net.Add(RandomInnerProduct(95 * 49, 5, true, 505), {other}, 1, 1, 5, 1));
  const DeviceRun run = ExpectAgreement(net, {RandomTensor(96, 7, 7, 507), RandomTensor(95, 7, 7, 508)});
  EXPECT_EQ(run.kernels,
            (std::vector<std::string>{"mcInnerProductKnlImgS1", "mcInnerProductKnlImgS2", "mcInnerProductKnlImgS1",
                                      "mcInnerProductKnlImgS2", "mcInnerProductKnlImg"}));
}

}  // namespace
