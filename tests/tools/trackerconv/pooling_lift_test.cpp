// The lift before rounded-up max pooling: with it, the library's zero-border
// pooling computes what the trained networks compute with clipped windows.
#include "tools/trackerconv/pooling_lift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "random_runs.h"
#include "reference_forward.h"
#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {
namespace {

// Biases and slopes pushed negative, so that whole windows of negative values
// are common.
NetworkSpec RandomlyBound(const NetworkSpec& net, unsigned seed) { return RandomlyBound(net, seed, 0.3f, -0.5f); }

std::vector<float> RandomInput(const NetworkSpec& net, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(0, 255);
  std::vector<float> in(static_cast<size_t>(net.channels * net.height * net.width));
  for (float& v : in) v = static_cast<float>(u(rng));
  return in;
}

// Checks that the lifted network on a zero border gives the trained network's
// outputs; returns how far the unlifted network on a zero border is from them.
double ExpectSameOutputs(const NetworkSpec& trained, const NetworkSpec& lifted, unsigned seed) {
  const std::vector<float> in = RandomInput(trained, seed);
  const auto want = ReferenceForward(trained, in, PoolingEdge::kClipWindows);
  const auto got = ReferenceForward(lifted, in, PoolingEdge::kZeroBorder);
  const auto plain = ReferenceForward(trained, in, PoolingEdge::kZeroBorder);
  double largestGap = 0.0;
  for (int t : {trained.scoreTensor, trained.regressionTensor}) {
    if (t < 0) continue;
    const auto& w = want[static_cast<size_t>(t)];
    const auto& g = got[static_cast<size_t>(t)];
    if (w.size() != g.size()) {
      ADD_FAILURE() << trained.name << ": tensor " << t << " has another size";
      return largestGap;
    }
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(g[i], w[i], 1e-6 * std::max(1.0, std::fabs(w[i]))) << trained.name << " tensor " << t << " at " << i;
      largestGap = std::max(largestGap, std::fabs(plain[static_cast<size_t>(t)][i] - w[i]));
    }
  }
  return largestGap;
}

TEST(LiftPoolingInputs, CascadeNetworksComputeTheTrainedFunctionOnAZeroBorder) {
  for (const char* name : {"net12", "net24", "net48"}) {
    const NetworkSpec trained = RandomlyBound(TrackerNetwork(name), 3);
    const NetworkSpec lifted = LiftPoolingInputs(trained);
    // One lift, in front of the first pooling, on a tensor of its own.
    EXPECT_EQ(lifted.layers.size(), trained.layers.size() + 1) << name;
    EXPECT_EQ(lifted.tensorCount, trained.tensorCount + 1) << name;
    EXPECT_EQ(lifted.layers[3].kind, LayerKind::kConvolution);
    EXPECT_EQ(lifted.layers[3].group, lifted.layers[3].numOutput);
    EXPECT_EQ(lifted.layers[3].outputs[0], trained.tensorCount);
    EXPECT_EQ(lifted.layers[4].inputs[0], trained.tensorCount);
    EXPECT_EQ(lifted.scoreTensor, trained.scoreTensor);
    for (unsigned seed : {1u, 2u, 3u}) {
      const double gap = ExpectSameOutputs(trained, lifted, seed);
      // Without the lift the zero border shows where the windows overhang:
      // in the 24- and 48-net at their size, not in the 12-net at 12 x 12.
      if (std::string(name) != "net12") {
        EXPECT_GT(gap, 1e-3) << name;
      }
    }
  }
}

TEST(LiftPoolingInputs, TheTwelveNetAgreesAtLevelSizesWhosePoolingRoundsUp) {
  const NetworkSpec lifted = LiftPoolingInputs(RandomlyBound(TrackerNetwork("net12"), 8));
  for (const auto& [h, w] : {std::make_pair(13, 17), std::make_pair(24, 31), std::make_pair(12, 16)}) {
    NetworkSpec trainedAtSize = RandomlyBound(TrackerNetwork("net12"), 8);
    NetworkSpec liftedAtSize = lifted;
    trainedAtSize.height = liftedAtSize.height = h;
    trainedAtSize.width = liftedAtSize.width = w;
    const double gap = ExpectSameOutputs(trainedAtSize, liftedAtSize, 4);
    if (h == 13) {
      EXPECT_GT(gap, 1e-3);  // 11 x 15 maps pool to 6 x 8
    }
  }
}

TEST(LiftPoolingInputs, LeavesPoolingThatNeedsNoLift) {
  // OrientNet pools after a ReLU; the cascade's later poolings fit their maps.
  const NetworkSpec orient = RandomlyBound(TrackerNetwork("orientnet"), 2);
  EXPECT_EQ(LiftPoolingInputs(orient).layers.size(), orient.layers.size());
  const NetworkSpec net48 = RandomlyBound(TrackerNetwork("net48"), 2);
  const NetworkSpec lifted = LiftPoolingInputs(net48);
  int lifts = 0;
  for (const LayerSpec& l : lifted.layers) lifts += l.kind == LayerKind::kConvolution && l.kernel == 1 && l.group > 1;
  EXPECT_EQ(lifts, 1);
}

TEST(LiftPoolingInputs, RefusesAPoolingThatFeedsAPaddedConvolution) {
  NetworkSpec net = RandomlyBound(TrackerNetwork("net24"), 1);
  net.layers[4].pad = 1;  // the convolution after the first pooling
  EXPECT_THROW(LiftPoolingInputs(net), std::runtime_error);
}

}  // namespace
}  // namespace trackerconv
