// Sigmoid, Dropout, Integral, Upsample, ChannelShuffle and Softmax on the
// device against the reference executor.
#include <gtest/gtest.h>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

struct Shape {
  int c, h, w;
};

// Every size but 4x8x8 has a width that is no multiple of 4, and 1x1x5 has a single channel and a
// single row.
constexpr Shape kShapes[] = {{3, 5, 7}, {6, 4, 9}, {4, 8, 8}, {1, 1, 5}, {9, 3, 2}};

TEST(SmallLayers, AgreeWithTheReference) {
  uint32_t seed = 11;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w);
    LayerNet net;
    const int in = net.Input(s.c, s.h, s.w);
    net.Output(net.Add(netconv::SigmoidLayer{}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(netconv::DropoutLayer{0.625f}, {in}, s.c, s.h, s.w));
    // The result has two values a channel whatever the stride, so 3x5x7 gives a vector of 6 for
    // each of the three strides.
    for (int stride : {1, 2, 0}) net.Output(net.Add(netconv::IntegralLayer{stride}, {in}, 1, 1, 2 * s.c, 1));
    net.Output(net.Add(netconv::UpsampleLayer{}, {in}, s.c, 2 * s.h, 2 * s.w));
    // Only divisors of the channel count make valid groups: 6 channels run with 1, 2, 3 and 6, and
    // 9 channels with 1, 3 and 9.
    for (int groups = 1; groups <= s.c; ++groups) {
      if (s.c % groups == 0) net.Output(net.Add(netconv::ChannelShuffleLayer{groups}, {in}, s.c, s.h, s.w));
    }
    segtest::ExpectAgreement(net, {RandomTensor(s.c, s.h, s.w, seed++)});
  }
}

TEST(SmallLayers, SigmoidOfAVector) {
  LayerNet net;
  const int in = net.Input(2, 3, 5);
  const int vec = net.Add(netconv::FlattenLayer{}, {in}, 1, 1, 30, 1);
  // The network input has rank 3, so a flattening has to come first. The kernel list then shows
  // that a rank 1 tensor takes the vector kernel.
  net.Output(net.Add(netconv::SigmoidLayer{}, {vec}, 1, 1, 30, 1));
  const segtest::DeviceRun run = segtest::ExpectAgreement(net, {RandomTensor(2, 3, 5, 3)});
  EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcFlattenAxis0_2", "mcSigmoidVec"}));
}

// The six layer codes: rank 1 along its length, rank 2 along the rows and the
// columns, rank 3 along channels, rows and columns.
TEST(Softmax, EveryCodeAgreesWithTheReference) {
  struct Case {
    int rank, axis;
    const char* kernel;
  };
  const Case cases[] = {{1, 2, "mcSoftmaxD1AxisW"}, {2, 1, "mcSoftmaxD2AxisH"}, {2, 2, "mcSoftmaxD2AxisW"},
                        {3, 0, "mcSoftmaxD3AxisC"}, {3, 1, "mcSoftmaxD3AxisH"}, {3, 2, "mcSoftmaxD3AxisW"}};
  for (const Case& k : cases) {
    for (const Shape& s : {Shape{5, 6, 7}, Shape{3, 9, 4}}) {
      SCOPED_TRACE(::testing::Message() << k.kernel << " " << s.c << "x" << s.h << "x" << s.w);
      // Rank 1 and 2 tensors are cut from a flattened input.
      const int c = k.rank == 3 ? s.c : 1, h = k.rank == 1 ? 1 : s.h, w = k.rank == 1 ? s.h * s.w : s.w;
      LayerNet net;
      int x = net.Input(s.c, s.h, s.w);
      if (k.rank != 3) {
        const int vec = net.Add(netconv::FlattenLayer{}, {x}, 1, 1, s.c * s.h * s.w, 1);
        x = net.Add(netconv::ReshapeLayer{}, {vec}, s.c, s.h, s.w);
        // Splits along the channels and keeps channel 0 alone. For 5x6x7 that leaves 1x6x7, which
        // becomes a vector of 42 for rank 1 or a 6x7 matrix for rank 2. Both input widths, 7 and
        // 4, are ones that reshaping a rank 3 tensor accepts.
        x = net.AddSplit(netconv::SliceLayer{0}, x, {{1, s.h, s.w}, {s.c - 1, s.h, s.w}})[0];
        if (k.rank == 1) x = net.Add(netconv::FlattenLayer{}, {x}, 1, 1, w, 1);
        if (k.rank == 2) x = net.Add(netconv::ReshapeLayer{}, {x}, 1, h, w, 2);
      }
      net.Output(net.Add(netconv::SoftmaxLayer{k.axis}, {x}, c, h, w, k.rank));
      netconv::Tensor input = RandomTensor(s.c, s.h, s.w, 7);
      // Larger inputs spread the exponentials further apart, so the results are far from uniform
      // and a sum over the wrong axis shows clearly.
      for (float& v : input.data) v *= 4.0f;
      const segtest::DeviceRun run = segtest::ExpectAgreement(net, {input});
      ASSERT_EQ(run.runCode, kGpuOk);
      // Softmax is the last layer added, so its kernel ends the list whatever the preparing layers
      // launched.
      EXPECT_EQ(run.kernels.back(), k.kernel);
    }
  }
}

}  // namespace
