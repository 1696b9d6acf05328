// BatchNorm, Scale and LRN on the device against the reference executor, over
// shapes whose widths and channel counts are not multiples of 4.
#include <gtest/gtest.h>

#include "support/layer_oracle.h"

using netconv::BatchNormLayer;
using netconv::LrnLayer;
using netconv::ScaleLayer;
using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

// Extents in the order channels, height, width, as the tests pass them on to the network.
struct Shape {
  int c, h, w;
};

// The third shape is the exception, with channels and width both multiples of 4, so full texels
// are covered next to partly filled ones. The fourth has a single channel and a single row.
constexpr Shape kShapes[] = {{3, 5, 7}, {5, 6, 9}, {4, 4, 8}, {1, 1, 6}, {7, 9, 3}};

TEST(ChannelLayers, AgreeWithTheReference) {
  uint32_t seed = 1;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w);
    LayerNet net;
    const int in = net.Input(s.c, s.h, s.w);
    const auto n = static_cast<size_t>(s.c);
    // Elements of a braced list are evaluated left to right, so the two seed++ calls have a fixed
    // order: each vector gets its own seed and a failure can be reproduced.
    net.Output(net.Add(BatchNormLayer{RandomValues(n, seed++), RandomValues(n, seed++)}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(ScaleLayer{RandomValues(n, seed++), RandomValues(n, seed++)}, {in}, s.c, s.h, s.w));
    // The empty second vector is the case of a scale without an added bias.
    net.Output(net.Add(ScaleLayer{RandomValues(n, seed++), {}}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(LrnLayer{5, 0.5f, 0.75f, 0}, {in}, s.c, s.h, s.w));
    net.Output(net.Add(LrnLayer{2, 1.5f, 0.5f, 0}, {in}, s.c, s.h, s.w));
    // These three and the two LRN layers above make the five that the count of mcPixelSquare
    // launches expects; adding or dropping one changes that number.
    for (int size : {3, 5, 7}) net.Output(net.Add(LrnLayer{size, 2.0f, 0.75f, 1}, {in}, s.c, s.h, s.w));
    const netconv::Tensor x = RandomTensor(s.c, s.h, s.w, seed++);
    const segtest::DeviceRun run = segtest::ExpectAgreement(net, {x});
    // Each LRN squares into its temporary first.
    EXPECT_EQ(std::count(run.kernels.begin(), run.kernels.end(), "mcPixelSquare"), 5);
  }
}

// The 3 x 2 x 5 input flattens to 30 values, of which the first `width` are split off as a vector
// of rank 1. Width 12 fills its last group of four, 10 and 5 do not.
TEST(ChannelLayers, VectorBatchNormScalesEachElement) {
  for (int width : {10, 5, 12}) {
    SCOPED_TRACE(width);
    LayerNet net;
    const int in = net.Input(3, 2, 5);
    const int vec = net.Add(netconv::FlattenLayer{}, {in}, 1, 1, 30, 1);
    // The two pieces must add up to the 30 values; only the first is used, so the second has no
    // reader.
    const int cut = net.AddSplit(netconv::SliceLayer{2}, vec, {{1, 1, width}, {1, 1, 30 - width}}, 1)[0];
    const auto n = static_cast<size_t>(width);
    net.Output(net.Add(BatchNormLayer{RandomValues(n, 3), RandomValues(n, 4)}, {cut}, 1, 1, width, 1));
    const segtest::DeviceRun run = segtest::ExpectAgreement(net, {RandomTensor(3, 2, 5, 5)});
    // The kernel is searched for, not matched against a whole launch list, so launches of the
    // flattening or the split do not matter here.
    EXPECT_NE(std::find(run.kernels.begin(), run.kernels.end(), "mcBNVec"), run.kernels.end());
  }
}

}  // namespace
