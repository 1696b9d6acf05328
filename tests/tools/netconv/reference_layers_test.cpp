// The reference executor's remaining layer types on values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/netconv/conversion_error.h"
#include "tools/netconv/reference_executor.h"

namespace netconv {
namespace {

Tensor Make(int c, int h, int w, std::vector<float> values) {
  Tensor t(c, h, w);
  EXPECT_EQ(values.size(), t.data.size());
  t.data = std::move(values);
  return t;
}

Blob Shape(int c, int h, int w) {
  Blob b;
  b.channels = c;
  b.height = h;
  b.width = w;
  return b;
}

std::vector<Tensor> Apply(const LayerParams& p, const std::vector<Tensor>& in, const std::vector<Blob>& out) {
  std::vector<const Tensor*> args;
  for (const Tensor& t : in) args.push_back(&t);
  std::vector<const Blob*> targets;
  for (const Blob& b : out) targets.push_back(&b);
  return RunLayerInto(p, args, targets);
}

Tensor Apply1(const LayerParams& p, const std::vector<Tensor>& in, const Blob& out = Shape(0, 0, 0)) {
  return Apply(p, in, {out}).front();
}

void ExpectValues(const Tensor& t, const std::vector<float>& values) {
  ASSERT_EQ(t.data.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(t.data[i], values[i], 1e-5f) << "value " << i;
}

TEST(ReferenceLayers, ChannelOrderAndLayout) {
  // Six channels in two groups: input channels 0 1 2 | 3 4 5 become 0 3 1 4 2 5.
  ExpectValues(Apply1(ChannelShuffleLayer{2}, {Make(6, 1, 1, {0, 1, 2, 3, 4, 5})}), {0, 3, 1, 4, 2, 5});
  EXPECT_THROW(Apply1(ChannelShuffleLayer{4}, {Make(6, 1, 1, {0, 1, 2, 3, 4, 5})}), ConversionError);
  // (channels, height, width) = (2, 1, 3) to (1, 3, 2): output (y, x, c) = input (c, y, x).
  const Tensor p = Apply1(PermuteLayer{3}, {Make(2, 1, 3, {1, 2, 3, 4, 5, 6})});
  EXPECT_EQ(p.channels, 1);
  EXPECT_EQ(p.height, 3);
  ExpectValues(p, {1, 4, 2, 5, 3, 6});
  const std::vector<Tensor> parts =
      Apply(SliceLayer{2}, {Make(1, 2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}, {Shape(1, 2, 2), Shape(1, 2, 3)});
  ExpectValues(parts[0], {1, 2, 6, 7});
  ExpectValues(parts[1], {3, 4, 5, 8, 9, 10});
  ExpectValues(Apply1(ReshapeLayer{}, {Make(1, 2, 3, {1, 2, 3, 4, 5, 6})}, Shape(3, 1, 2)), {1, 2, 3, 4, 5, 6});
  ExpectValues(Apply1(UpsampleLayer{}, {Make(1, 1, 2, {1, 2})}), {1, 1, 2, 2, 1, 1, 2, 2});
}

TEST(ReferenceLayers, SumsAndNormalisations) {
  // Stride 2 over 3 x 3 samples the four corners.
  ExpectValues(Apply1(IntegralLayer{2}, {Make(1, 3, 3, {1, 0, 2, 0, 0, 0, 3, 0, 4})}), {10, 30});
  const Tensor plane = Make(1, 1, 4, {1, 2, 3, 4});  // mean 2.5, variance 1.25
  const float sd = std::sqrt(1.25f);
  ExpectValues(Apply1(MvnLayer{true, false, 0.0f}, {plane}), {-1.5f / sd, -0.5f / sd, 0.5f / sd, 1.5f / sd});
  ExpectValues(Apply1(InstanceNormLayer{0.0f, {2.0f}, {1.0f}}, {plane}),
               {1 - 3.0f / sd, 1 - 1.0f / sd, 1 + 1.0f / sd, 1 + 3.0f / sd});
  ExpectValues(Apply1(NormalizeLayer{true, 0.0f, {10.0f}}, {Make(2, 1, 1, {3, 4})}), {6, 8});
  // Across channels a window of 3 around channel 0 holds channels 0 and 1.
  const float a = 1.0f, b = 2.0f;
  const Tensor lrn = Apply1(LrnLayer{3, 0.3f, 0.5f, 0}, {Make(2, 1, 1, {a, b})});
  EXPECT_NEAR(lrn.data[0], a / std::sqrt(1 + 0.1f * (a * a + b * b)), 1e-6f);
  EXPECT_THROW(Apply1(LrnLayer{9, 0.3f, 0.5f, 1}, {plane}), ConversionError);
  const Tensor soft = Apply1(SoftmaxLayer{0}, {Make(2, 1, 2, {0, 1, std::log(3.0f), 1})});
  ExpectValues(soft, {0.25f, 0.5f, 0.75f, 0.5f});
  ExpectValues(Apply1(BatchNormLayer{{2, 3}, {1, -1}}, {Make(2, 1, 1, {1, 1})}), {3, 2});
}

TEST(ReferenceLayers, PriorBoxesInCellOrder) {
  // One 10 x 10 cell: the 2 x 2 box, the sqrt(2 * 8) square, then 4 x 1 and
  // (flipped) 1 x 4 for the ratio 4.
  PriorBoxLayer p;
  p.minSizes = {2.0f};
  p.maxSizes = {8.0f};
  p.aspectRatios = {4.0f};
  const Tensor boxes = Apply1(p, {Tensor(1, 1, 1), Tensor(1, 10, 10)});
  ASSERT_EQ(boxes.width, 16);
  ExpectValues(Make(1, 1, 16, {boxes.data.begin(), boxes.data.begin() + 16}),
               {0.4f, 0.4f, 0.6f, 0.6f, 0.3f, 0.3f, 0.7f, 0.7f, 0.3f, 0.45f, 0.7f, 0.55f, 0.45f, 0.3f, 0.55f, 0.7f});
  EXPECT_FLOAT_EQ(boxes.at(0, 1, 2), 0.2f);  // variances in the second row
}

TEST(ReferenceLayers, DetectionAndBytes) {
  DetectionOutputLayer d;
  d.numClasses = 2;
  d.keepTopK = 3;
  // Two equal priors and a third that only touches them; zero offsets.
  const Tensor priors = Make(1, 2, 12, {0,   0,   1,   1,   0,   0,   1,   1,   1,   0,   2,   1,  //
                                        .1f, .1f, .2f, .2f, .1f, .1f, .2f, .2f, .1f, .1f, .2f, .2f});
  const Tensor rows = Apply1(d, {Tensor(1, 1, 12), Make(1, 1, 6, {0, 0.6f, 0, 0.9f, 0, 0.7f}), priors}, Shape(1, 3, 6));
  ExpectValues(rows, {1, 0.9f, 0, 0, 1, 1, 1, 0.7f, 1, 0, 2, 1, 0, 0, 0, 0, 0, 0});
  // Rounding to nearest with ties to even, saturated.
  ExpectValues(Apply1(OutputConvertLayer{0}, {Make(1, 1, 4, {2.5f, 3.5f, -7, 300})}), {2, 4, 0, 255});
  ExpectValues(Apply1(BlendLayer{}, {Make(1, 1, 2, {0, 10}), Make(1, 1, 2, {4, 20}), Make(1, 1, 2, {0.25f, 1})}),
               {1, 20});
}

}  // namespace
}  // namespace netconv
