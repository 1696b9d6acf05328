// The ReLU layer on the device against the reference executor, on images
// and vectors with every ReLU type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/segnet/layer_test_nets.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

// Builds one-layer ReLU nets, runs them through ExpectAgreement and checks which kernel ran:
// mcReluImg for images, mcReluVec for rank 1 blobs. Relu sets the slopes that a type needs, and
// Wide supplies scaled random input.
netconv::ReluLayer Relu(int reluType, size_t slopes) {
  netconv::ReluLayer r;
  r.reluType = reluType;
  // Type 1 shares one slope and type 2 takes `slopes` of them; types 0 and 3 leave the list as it
  // was.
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
    // Input takes three sides, so the rank is lowered to 1 by hand before the layer is added; the
    // output gets its rank through the last argument of Add.
    net.graph.blobs[static_cast<size_t>(in)].rank = 1;
    net.Output(net.Add(Relu(reluType, 10), {in}, 1, 1, 10, 1));
    const DeviceRun run = ExpectAgreement(net, {Wide(1, 1, 10, 20 + static_cast<uint32_t>(reluType))});
    EXPECT_EQ(run.kernels, std::vector<std::string>{"mcReluVec"});
  }
}

}  // namespace
