// Permutation, flattening, reshaping and output conversion on the device:
// results against the reference executor, and the widths that flattening and
// reshaping refuse.
#include "segnet/layers/shape_layers.h"

#include <gtest/gtest.h>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

TEST(ShapeLayers, PermuteAndReshapeAgreeWithTheReference) {
  struct Shape {
    int c, h, w;
  };
  for (const Shape& s : {Shape{3, 5, 7}, Shape{6, 2, 9}, Shape{4, 8, 4}, Shape{5, 1, 5}}) {
    SCOPED_TRACE(::testing::Message() << s.c << "x" << s.h << "x" << s.w);
    const int n = s.c * s.h * s.w;
    LayerNet net;
    const int in = net.Input(s.c, s.h, s.w);
    net.Output(net.Add(netconv::PermuteLayer{3}, {in}, s.h, s.w, s.c));
    // A vector into rank 3 and rank 2 shapes, rank 3 into rank 3, and rank 3
    // into a vector (outputs are read by no later layer).
    const int vec = net.Add(netconv::FlattenLayer{}, {in}, 1, 1, n, 1);
    const int cube = net.Add(netconv::ReshapeLayer{}, {vec}, s.w, s.c, s.h);
    net.Output(net.Add(netconv::ReshapeLayer{}, {vec}, 1, s.c, s.h * s.w, 2));
    net.Output(net.Add(netconv::DropoutLayer{1.0f}, {cube}, s.w, s.c, s.h));
    if (s.h % 4 == 0 || (s.h % 4 == 3 && s.h > 4)) {  // widths the rank-3 reshape takes
      net.Output(net.Add(netconv::ReshapeLayer{}, {cube}, s.h, s.w, s.c));
    }
    net.Output(net.Add(netconv::ReshapeLayer{}, {in}, 1, 1, n, 1));
    const segtest::DeviceRun run = segtest::ExpectAgreement(net, {RandomTensor(s.c, s.h, s.w, 90)});
    ASSERT_EQ(run.runCode, kGpuOk);
    EXPECT_EQ(run.kernels.front(), "mcPermuteD3Type3");
    EXPECT_EQ(run.kernels.back(), "mcFlattenAxis0_2");  // rank 3 into a vector flattens
  }
}

// Widths the flattening kernel's texel packing takes: all but 3, and 1 only
// with an even height. Rank-3 reshaping takes widths of a row pitch at most
// one above them (4 and more).
TEST(ShapeLayers, FlattenAndReshapeWidths) {
  struct Case {
    int h, w;
    int32_t flatten, reshape;
  };
  const Case cases[] = {
      {2, 3, kFlattenWidth, kReshapeWidth}, {2, 1, kGpuOk, kReshapeWidth}, {3, 1, kFlattenWidth, kReshapeWidth},
      {3, 2, kGpuOk, kReshapeWidth},        {3, 4, kGpuOk, kGpuOk},        {3, 5, kGpuOk, kReshapeWidth},
      {3, 6, kGpuOk, kReshapeWidth},        {3, 7, kGpuOk, kGpuOk},        {2, 8, kGpuOk, kGpuOk}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.h << "x" << k.w);
    const netconv::Tensor x = RandomTensor(2, k.h, k.w, 91);
    for (bool flatten : {true, false}) {
      LayerNet net;
      const int in = net.Input(2, k.h, k.w);
      if (flatten) {
        net.Output(net.Add(netconv::FlattenLayer{}, {in}, 1, 1, 2 * k.h * k.w, 1));
      } else {
        net.Output(net.Add(netconv::ReshapeLayer{}, {in}, 1, 2 * k.w, k.h));
      }
      const int32_t want = flatten ? k.flatten : k.reshape;
      if (want == kGpuOk) {
        segtest::ExpectAgreement(net, {x});
      } else {
        EXPECT_EQ(segtest::RunOnDevice(net, {x}).runCode, want);
      }
    }
  }
}

TEST(OutputConvert, BytesAndTwoPlaneFrames) {
  struct Shape {
    int h, w;
  };
  for (const Shape& s : {Shape{6, 10}, Shape{4, 14}, Shape{2, 2}}) {
    SCOPED_TRACE(::testing::Message() << s.h << "x" << s.w);
    netconv::Tensor x = RandomTensor(3, s.h, s.w, 92);
    for (float& v : x.data) v = v * 160.0f + 128.0f;  // past both ends of 0 .. 255 too
    const int frame = s.h * s.w * 3 / 2;
    LayerNet net;
    const int in = net.Input(3, s.h, s.w);
    net.Output(net.Add(netconv::OutputConvertLayer{0}, {in}, s.h, s.w, 3));
    net.Output(net.Add(netconv::OutputConvertLayer{1}, {in}, 1, 1, frame));
    net.Output(net.Add(netconv::OutputConvertLayer{2}, {in}, 1, 1, frame));
    const std::vector<netconv::Tensor> want = segtest::RunOnReference(net, {x});
    const segtest::DeviceRun run = segtest::RunOnDevice(net, {x});
    ASSERT_EQ(run.runCode, kGpuOk);
    EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcFloatCHW2UcharHWC", "mcFloatCHW2NVxx", "mcFloatCHW2NVxx"}));
    // Rounding at exact halves may differ by one between the float kernel and
    // the double reference.
    for (size_t k = 0; k < want.size(); ++k) {
      for (size_t i = 0; i < want[k].data.size(); ++i) {
        ASSERT_NEAR(run.outputs[0][k].data[i], want[k].data[i], 1.0f) << "output " << k << " byte " << i;
      }
    }
  }
  // A frame of odd sizes has no room for the chroma of every pixel.
  LayerNet odd;
  odd.Output(odd.Add(netconv::OutputConvertLayer{1}, {odd.Input(3, 4, 7)}, 1, 1, 42));
  EXPECT_EQ(segtest::RunOnDevice(odd, {RandomTensor(3, 4, 7, 93)}).runCode, kFlattenWidth);
}

}  // namespace
