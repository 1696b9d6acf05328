// The layers beyond the convolution family in half-precision networks (half
// storage of tensors and parameter buffers, float arithmetic on a device
// without cl_khr_fp16) against the float reference.
#include <gtest/gtest.h>

#include <functional>

#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

// Builds small networks, runs them with half storage requested and compares their outputs with the
// float reference. Each table entry pairs a trace name with a function that receives an empty
// LayerNet and the id of its input blob, adds layers and marks the blobs to be compared as
// outputs. The loop at the end of the test creates the network and its input, calls the function,
// and only then hands the finished graph and one random tensor to ExpectAgreement. A second test
// does the same for a rank-1 input.
constexpr int32_t kHalf = 1;

TEST(HalfPrecision, RemainingLayerTypes) {
  using namespace netconv;
  // The three sizes all differ, so a layer that mixes up two axes cannot produce the right layout
  // by chance.
  const int c = 5, h = 6, w = 9;
  const auto n = static_cast<size_t>(c);
  // Each network reads one planar input of c x h x w and has at most three
  // outputs (a half network has three output staging images).
  const std::vector<std::pair<const char*, std::function<void(LayerNet&, int)>>> nets = {
      {"affine channels",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(BatchNormLayer{RandomValues(n, 1), RandomValues(n, 2)}, {in}, c, h, w));
         net.Output(net.Add(ScaleLayer{RandomValues(n, 3), RandomValues(n, 4)}, {in}, c, h, w));
       }},
      {"LRN",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(LrnLayer{3, 0.5f, 0.75f, 0}, {in}, c, h, w));
         net.Output(net.Add(LrnLayer{5, 0.5f, 0.75f, 1}, {in}, c, h, w));
       }},
      {"activations",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(SigmoidLayer{}, {in}, c, h, w));
         net.Output(net.Add(DropoutLayer{0.5f}, {in}, c, h, w));
         net.Output(net.Add(UpsampleLayer{}, {in}, c, 2 * h, 2 * w));
       }},
      {"softmax and integral",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(SoftmaxLayer{0}, {in}, c, h, w));
         net.Output(net.Add(SoftmaxLayer{2}, {in}, c, h, w));
         // The integral's vector, read back as a rank-3 tensor.
         const int sums = net.Add(IntegralLayer{2}, {in}, 1, 1, 2 * c, 1);
         // The 2 * c = 10 sums become a 2 x 1 x 5 tensor, which keeps the element count.
         net.Output(net.Add(ReshapeLayer{}, {sums}, 2, 1, c));
       }},
      {"element-wise",
       [&](LayerNet& net, int in) {
         // Both are derived from the one input to give the layers below distinct operands. They
         // are not marked as outputs, so they do not count towards the limit of three.
         const int a = net.Add(SigmoidLayer{}, {in}, c, h, w), b = net.Add(DropoutLayer{2.0f}, {in}, c, h, w);
         net.Output(net.Add(EltwiseLayer{EltwiseLayer::kSum, {}}, {in, a, b}, c, h, w));
         // The same three operands as above, now with one coefficient each, a negative one among
         // them.
         net.Output(net.Add(EltwiseLayer{EltwiseLayer::kSum, {0.5f, -1.0f, 2.0f}}, {in, a, b}, c, h, w));
         net.Output(net.Add(EltwiseLayer{EltwiseLayer::kMaximum, {}}, {in, a}, c, h, w));
       }},
      {"concatenation and slice",
       [&](LayerNet& net, int in) {
         const int a = net.Add(SigmoidLayer{}, {in}, c, h, w), b = net.Add(DropoutLayer{2.0f}, {in}, c, h, w);
         const int cat = net.Add(ConcatLayer{2}, {in, a, b}, c, h, 3 * w);
         // The widths 5 + 13 + 9 add up to the 27 joined columns. The first cut falls inside the
         // first operand: the second part takes its last 4 columns and all 9 of a, and the third
         // part is exactly b.
         for (int part : net.AddSplit(SliceLayer{2}, cat, {{c, h, 5}, {c, h, 13}, {c, h, 9}})) net.Output(part);
       }},
      {"normalisation",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(InstanceNormLayer{1e-5f, RandomValues(n, 5), RandomValues(n, 6)}, {in}, c, h, w));
         net.Output(net.Add(MvnLayer{true, false, 1e-6f}, {in}, c, h, w));
         net.Output(net.Add(NormalizeLayer{false, 1e-6f, RandomValues(n, 7)}, {in}, c, h, w));
       }},
      {"shapes",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(PermuteLayer{3}, {in}, h, w, c));
         const int vec = net.Add(FlattenLayer{}, {in}, 1, 1, c * h * w, 1);
         // The vector has 5 * 6 * 9 = 270 values, and 9 x 5 x 6 holds the same number in a
         // different shape.
         net.Output(net.Add(ReshapeLayer{}, {vec}, w, c, h));
         net.Output(net.Add(ChannelShuffleLayer{5}, {in}, c, h, w));
       }},
      {"resize and blend",
       [&](LayerNet& net, int in) {
         // From 6 x 9, this layer enlarges to 8 x 11 and the next one shrinks to 4 x 5; neither
         // ratio is a whole number.
         net.Output(net.Add(ResizeLayer{0}, {in}, c, 8, 11));
         net.Output(net.Add(ResizeLayer{1}, {in}, c, 4, 5));
         const int styled = net.Add(SigmoidLayer{}, {in}, c, h, w);
         net.Output(net.Add(BlendLayer{}, {in, styled, styled}, c, h, w));
       }},
      {"prior boxes",
       [&](LayerNet& net, int in) {
         PriorBoxLayer boxes;
         boxes.minSizes = {3.0f};
         boxes.aspectRatios = {2.0f};
         // The width is four coordinates for each of three boxes in each of the 6 * 9 = 54 cells,
         // 648 in all.
         net.Output(net.Add(boxes, {in, in}, 1, 2, 4 * 3 * h * w));
       }},
      {"vector outputs",
       [&](LayerNet& net, int in) {
         net.Output(net.Add(IntegralLayer{2}, {in}, 1, 1, 2 * c, 1));
         net.Output(net.Add(FlattenLayer{}, {in}, 1, 1, c * h * w, 1));
         // There is one weight for each pair of input and output, 270 * 7 = 1890. The factor 0.1
         // keeps sums over 270 products small, where halves are spaced more finely.
         net.Output(
             net.Add(InnerProductLayer{RandomValues(n * h * w * 7, 8, 0.1f), RandomValues(7, 9)}, {in}, 1, 1, 7, 1));
       }},
  };
  uint32_t seed = 300;
  for (const auto& [name, build] : nets) {
    SCOPED_TRACE(name);
    LayerNet net;
    // The input blob must exist before the builder runs, since its id is what the layers connect
    // to.
    build(net, net.Input(c, h, w));
    // The seed advances with each network, so the inputs differ between entries but repeat from
    // run to run.
    segtest::ExpectAgreement(net, {RandomTensor(c, h, w, seed++)}, kHalf);
  }
}

// A vector input is stored as halves like any other tensor of the network.
TEST(HalfPrecision, VectorInputs) {
  using namespace netconv;
  const int w = 13;
  LayerNet net;
  const int in = net.Input(1, 1, w);
  // Input() takes three dimensions, so the rank is set by hand to make the 1 x 1 x 13 blob a
  // vector.
  net.graph.blobs[static_cast<size_t>(in)].rank = 1;
  net.Output(net.Add(SigmoidLayer{}, {in}, 1, 1, w, 1));
  net.Output(net.Add(InnerProductLayer{RandomValues(w * 6, 20, 0.3f), RandomValues(6, 21)}, {in}, 1, 1, 6, 1));
  segtest::ExpectAgreement(net, {RandomTensor(1, 1, w, 22)}, kHalf);
}

}  // namespace
