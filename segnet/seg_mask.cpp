#include "segnet/seg_mask.h"

#include <cfloat>
#include <cmath>

namespace {

// Model 17 stretches a raw channel: keep it finite so that the extremes are.
float Finite(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::fmin(std::fmax(v, -FLT_MAX), FLT_MAX);
}

}  // namespace

float SegTwoWaySoftmax(float a, float b) {
  // exp(a) / (exp(a) + exp(b)) = 1 / (1 + exp(b - a)); the exponent is kept
  // at or below 0, so nothing overflows and the denominator lies in [1, 2].
  const float d = b - a;
  if (std::isnan(d)) return 0.0f;
  if (d <= 0.0f) return 1.0f / (1.0f + std::exp(d));
  const float e = std::exp(-d);
  return e / (e + 1.0f);
}

uint8_t SegTruncToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

void SegStretchToMask(const float* p, int32_t n, uint8_t* mask) {
  float lo = -1.0f, hi = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    if (lo < 0.0f || p[i] < lo) lo = p[i];
    hi = std::fmax(p[i], hi);
  }
  const float scale = 255.0f / (hi - lo);
  if (!std::isfinite(scale)) {
    for (int32_t i = 0; i < n; ++i) mask[i] = 0;
    return;
  }
  for (int32_t i = 0; i < n; ++i) mask[i] = SegTruncToByte((p[i] - lo) * scale);
}

void SegMaskFromOutput(int32_t modelId, float* c0, const float* c1, int32_t n, uint8_t* mask) {
  if (modelId == 18) {
    for (int32_t i = 0; i < n; ++i) mask[i] = SegTruncToByte(c0[i] * 255.0f);
    return;
  }
  if (modelId == 17) {
    for (int32_t i = 0; i < n; ++i) c0[i] = Finite(c1[i]);
  } else if (modelId == 25 || modelId == 28 || modelId == 29 || modelId == 30) {
    for (int32_t i = 0; i < n; ++i) c0[i] = SegTwoWaySoftmax(c0[i], c1[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) c0[i] = SegTwoWaySoftmax(c1[i], c0[i]);
  }
  SegStretchToMask(c0, n, mask);
}

void SegFeedbackFromLogits(const float* c0, const float* c1, int32_t n, uint8_t* feedback) {
  for (int32_t i = 0; i < n; ++i) feedback[i] = c0[i] - c1[i] <= 0.0f ? 127 : 0;
}

void SegFeedbackFromScores(const float* c0, const float* c1, int32_t n, uint8_t* feedback) {
  for (int32_t i = 0; i < n; ++i) feedback[i] = c0[i] > c1[i] ? 1 : 0;
}
