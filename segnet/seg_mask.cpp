#include "segnet/seg_mask.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "taskpool/neon.h"

namespace {

// True when n bytes at `bytes` share memory with n floats at `floats`; the
// vector loops read four floats ahead of the bytes they write.
bool Overlap(const uint8_t* bytes, const float* floats, int32_t n) {
  const auto b = reinterpret_cast<uintptr_t>(bytes);
  const auto f = reinterpret_cast<uintptr_t>(floats);
  const auto count = static_cast<uintptr_t>(n);
  return b < f + count * sizeof(float) && f < b + count;
}

// The low byte of each lane of `v` (every lane holds 0..255), to out[0..3].
void StoreLaneBytes(uint32x4_t v, uint8_t* out) {
  const uint16x4_t words = vmovn_u32(v);
  const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(vcombine_u16(words, words))), 0);
  std::memcpy(out, &four, sizeof four);
}

// The conversion truncates towards zero and gives 0 for negatives and NaN;
// the minimum caps at 255: the scalar rule, four pixels at a time.
void StoreTruncatedBytes(float32x4_t v, uint8_t* out) {
  StoreLaneBytes(vminq_u32(vcvtq_u32_f32(v), vdupq_n_u32(255)), out);
}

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
  int32_t i = 0;
  if (!Overlap(mask, p, n)) {
    const float32x4_t vlo = vdupq_n_f32(lo), vscale = vdupq_n_f32(scale);
    for (; i + 4 <= n; i += 4) StoreTruncatedBytes(vmulq_f32(vsubq_f32(vld1q_f32(p + i), vlo), vscale), mask + i);
  }
  for (; i < n; ++i) mask[i] = SegTruncToByte((p[i] - lo) * scale);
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
  int32_t i = 0;
  if (!Overlap(feedback, c0, n) && !Overlap(feedback, c1, n)) {
    // A comparison with NaN is false in the lanes as in the scalar rule.
    const uint32x4_t v127 = vdupq_n_u32(127);
    const float32x4_t zero = vdupq_n_f32(0.0f);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t d = vsubq_f32(vld1q_f32(c0 + i), vld1q_f32(c1 + i));
      StoreLaneBytes(vandq_u32(vcleq_f32(d, zero), v127), feedback + i);
    }
  }
  for (; i < n; ++i) feedback[i] = c0[i] - c1[i] <= 0.0f ? 127 : 0;
}

void SegFeedbackFromScores(const float* c0, const float* c1, int32_t n, uint8_t* feedback) {
  for (int32_t i = 0; i < n; ++i) feedback[i] = c0[i] > c1[i] ? 1 : 0;
}
