// The mask step: the two-way softmax, the min-max stretch and the feedback
// rules, with the extreme values a network can give.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "segnet/seg_mask.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SegMask, SoftmaxIsFiniteForEveryInput) {
  const struct {
    float a, b, p;
  } kCases[] = {
      {0.0f, 0.0f, 0.5f},           {-300.0f, -300.0f, 0.5f}, {1000.0f, 0.0f, 1.0f}, {0.0f, 1000.0f, 0.0f},
      {990.0f, 989.0f, 0.7310586f}, {kInf, 0.0f, 1.0f},       {0.0f, kInf, 0.0f},    {-kInf, 5.0f, 0.0f},
      {kInf, kInf, 0.0f},           {kNaN, 0.0f, 0.0f},       {0.0f, kNaN, 0.0f},    {FLT_MAX, -FLT_MAX, 1.0f},
  };
  for (const auto& c : kCases) {
    const float p = SegTwoWaySoftmax(c.a, c.b);
    EXPECT_TRUE(std::isfinite(p)) << c.a << " " << c.b;
    EXPECT_NEAR(p, c.p, 1e-6f) << c.a << " " << c.b;
  }
}

// The converted networks give c0 = -logit and c1 = 0; in that range the
// result is exactly the single-precision exp(c1) / (exp(c0) + exp(c1)).
TEST(SegMask, SoftmaxMatchesTheDirectFormulaWhereItDoesNotOverflow) {
  for (float c0 = -80.0f; c0 <= 0.0f; c0 += 0.37f) {
    const float direct = std::exp(0.0f) / (std::exp(c0) + std::exp(0.0f));
    EXPECT_EQ(SegTwoWaySoftmax(0.0f, c0), direct) << c0;
  }
}

TEST(SegMask, TruncationToBytes) {
  const struct {
    float v;
    uint8_t byte;
  } kCases[] = {{0.0f, 0},  {254.99f, 254}, {255.0f, 255}, {1e30f, 255}, {kInf, 255},
                {-0.5f, 0}, {-kInf, 0},     {kNaN, 0},     {127.5f, 127}};
  for (const auto& c : kCases) EXPECT_EQ(SegTruncToByte(c.v), c.byte) << c.v;
}

std::vector<uint8_t> Stretch(const std::vector<float>& p) {
  std::vector<uint8_t> mask(p.size(), 77);
  SegStretchToMask(p.data(), static_cast<int32_t>(p.size()), mask.data());
  return mask;
}

TEST(SegMask, StretchSpansTheExtremes) {
  EXPECT_EQ(Stretch({0.25f, 0.5f, 0.75f}), (std::vector<uint8_t>{0, 127, 255}));
  // The minimum takes every value while it is negative, then only smaller
  // ones (here 1, not -4); the maximum starts at 0.
  EXPECT_EQ(Stretch({-4.0f, 1.0f, 2.0f, 3.0f}), (std::vector<uint8_t>{0, 0, 127, 255}));
  EXPECT_EQ(Stretch({-3.0f, -1.0f, -2.0f}), (std::vector<uint8_t>{0, 127, 0}));
}

TEST(SegMask, EqualValuesGiveAZeroMask) {
  EXPECT_EQ(Stretch({0.5f, 0.5f, 0.5f, 0.5f, 0.5f}), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(Stretch({0.0f, 0.0f}), std::vector<uint8_t>(2, 0));
  // A range so small that its reciprocal overflows counts as no range.
  EXPECT_EQ(Stretch({1e-39f, 2e-39f}), std::vector<uint8_t>(2, 0));
  EXPECT_TRUE(Stretch({}).empty());
}

// The stretch runs four pixels at a time with a scalar tail; every lane and
// every tail length must give the scalar rule. The first three values fix
// the minimum at 1 (the -4 is replaced while the minimum is negative) and the
// maximum at 3, so the scale is exactly 127.5 and the -4 in lane 0 stretches
// below zero.
TEST(SegMask, StretchGivesTheScalarRuleInEveryLane) {
  const std::vector<float> kValues = {1.0f, 3.0f, 2.0f, kNaN, 1.0000001f, 2.9999998f, 1.5f, 2.003922f, 1.0f};
  for (size_t n = 3; n <= 3 + 2 * kValues.size(); ++n) {
    std::vector<float> p = {-4.0f, 1.0f, 3.0f};
    for (size_t i = 3; i < n; ++i) p.push_back(kValues[(i * 7) % kValues.size()]);
    const std::vector<uint8_t> mask = Stretch(p);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(mask[i], SegTruncToByte((p[i] - 1.0f) * 127.5f)) << n << " " << i;

    // Written over its own input, the stretch takes the scalar loop and
    // still gives the same bytes.
    std::vector<float> inPlace = p;
    auto* bytes = reinterpret_cast<uint8_t*>(inPlace.data());
    SegStretchToMask(inPlace.data(), static_cast<int32_t>(n), bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), mask) << n;
  }
}

struct Output {
  std::vector<float> c0, c1;
};

std::vector<uint8_t> MaskOf(int32_t modelId, Output out) {
  std::vector<uint8_t> mask(out.c0.size(), 77);
  SegMaskFromOutput(modelId, out.c0.data(), out.c1.data(), static_cast<int32_t>(mask.size()), mask.data());
  return mask;
}

TEST(SegMask, PostProcessingByModel) {
  // Models 3, 4 and 5: the probability of channel 1, stretched; c0 = c1 is 0.5.
  const Output logits = {{-1000.0f, 0.0f, 1000.0f}, {0.0f, 0.0f, 0.0f}};
  for (const int32_t modelId : {3, 4, 5}) EXPECT_EQ(MaskOf(modelId, logits), (std::vector<uint8_t>{255, 127, 0}));
  // The encoding that overflows a direct softmax gives the same mask.
  EXPECT_EQ(MaskOf(5, {{0.0f, 0.0f, 0.0f}, {1000.0f, 0.0f, -1000.0f}}), (std::vector<uint8_t>{255, 127, 0}));
  // Models 25 and 28 to 30 take channel 0.
  for (const int32_t modelId : {25, 28, 29, 30})
    EXPECT_EQ(MaskOf(modelId, logits), (std::vector<uint8_t>{0, 127, 255}));
  // Model 17 stretches channel 1 itself; infinities and NaN stay finite.
  EXPECT_EQ(MaskOf(17, {{0, 0, 0}, {0.0f, 2.0f, 4.0f}}), (std::vector<uint8_t>{0, 127, 255}));
  const std::vector<uint8_t> extremes = MaskOf(17, {{0, 0, 0, 0}, {kInf, -kInf, kNaN, 1.0f}});
  EXPECT_GE(extremes[0], 254);
  EXPECT_EQ(std::vector<uint8_t>(extremes.begin() + 1, extremes.end()), (std::vector<uint8_t>{0, 0, 0}));
  // Model 18 scales channel 0 and truncates.
  EXPECT_EQ(MaskOf(18, {{1.0f, 0.5f, 0.0f, 2.0f, -1.0f, kNaN}, {0, 0, 0, 0, 0, 0}}),
            (std::vector<uint8_t>{255, 127, 0, 255, 0, 0}));
}

TEST(SegMask, OutputsWithTheSameProbabilityEverywhereGiveAZeroMask) {
  EXPECT_EQ(MaskOf(5, {{3.0f, 3.0f, 3.0f}, {3.0f, 3.0f, 3.0f}}), std::vector<uint8_t>(3, 0));
  EXPECT_EQ(MaskOf(5, {{kNaN, kNaN}, {1.0f, 2.0f}}), std::vector<uint8_t>(2, 0));
  EXPECT_EQ(MaskOf(4, {{2000.0f, 900.0f}, {0.0f, 0.0f}}), std::vector<uint8_t>(2, 0));
}

TEST(SegMask, FeedbackRules) {
  const std::vector<float> c0 = {-1.0f, 0.0f, 1.0f, kNaN, 0.0f};
  const std::vector<float> c1 = {0.0f, 0.0f, 0.0f, 0.0f, kNaN};
  std::vector<uint8_t> feedback(c0.size(), 9);
  SegFeedbackFromLogits(c0.data(), c1.data(), 5, feedback.data());
  EXPECT_EQ(feedback, (std::vector<uint8_t>{127, 127, 0, 0, 0}));
  SegFeedbackFromScores(c0.data(), c1.data(), 5, feedback.data());
  EXPECT_EQ(feedback, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
}

}  // namespace
