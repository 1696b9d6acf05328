// ReLU with a negative slope and PReLU: y = x for x >= 0, x * slope for x < 0.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// form 0: ActivatePlanes(&input, &slopes, &output); else ActivateVector(...).
int32_t CpuActivationForward(ActivationArgs* args);

// Planar form: one slope for everything or one per channel; input and output
// may share their data. 0; kActivationNoRecord, kActivationNoData,
// kActivationBadShape.
int32_t ActivatePlanes(const FeatureMap* in, const CnnVector* slopes, FeatureMap* out);

// Flat form: one slope for everything or one per element.
int32_t ActivateVector(const CnnVector* in, const CnnVector* slopes, CnnVector* out);

// The per-plane steps over width * height packed values of a 16-byte-aligned
// plane: a slope of exactly 0 gives max(x, 0), any other slope the rule above.
// Groups of four, then the remainder one at a time.
void ScalePlaneNegativeInPlace(int32_t width, int32_t height, float slope, float* plane);
void ScalePlaneNegative(int32_t width, int32_t height, float slope, const float* src, float* dst);

// Scalar twins of the two plane steps.
void ScalePlaneNegativeInPlace_C(int32_t width, int32_t height, float slope, float* plane);
void ScalePlaneNegative_C(int32_t width, int32_t height, float slope, const float* src, float* dst);

// One element of the rule, as the twins and the vector remainders compute it.
inline float ScaleNegative(float x, float slope) {
  if (slope == 0.0f) return x > 0.0f ? x : 0.0f;
  return x < 0.0f ? x * slope : x;
}
