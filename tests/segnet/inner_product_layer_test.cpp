// The inner-product layer on the device against the reference executor: the
// vector, 1 x 1 and image kernels with and without bias.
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

}  // namespace
