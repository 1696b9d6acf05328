/*
 * Applies a ReLU with a negative slope to channel planes or to a flat vector, four floats at a
 * time with a scalar tail. The entry picks the planar or the flat routine by form. Both check
 * their records before anything is written, then send runs that share one slope through a common
 * loop; flat input with a slope per element has a loop of its own.
 */
#include "face/cnn/kernels/cpu_activation.h"

#include <cstddef>

#include "taskpool/neon.h"

namespace {

// The comparison masks the lanes below zero, and the select takes the product there and x
// elsewhere. A slope of 0 goes through the maximum, since multiplying would turn -2 into -0.0.
inline float32x4_t ScaleNegative4(float32x4_t x, float slope) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  if (slope == 0.0f) return vmaxq_f32(x, zero);
  return vbslq_f32(vcltq_f32(x, zero), vmulq_f32(x, vdupq_n_f32(slope)), x);
}

// Each group is loaded before it is stored at the same offset, so src and dst may be the same
// array. For n = 10, groups is 8 and elements 8 and 9 take the scalar rule.
void ScaleRun(const float* src, float* dst, int32_t n, float slope) {
  const int32_t groups = n / 4 * 4;
  for (int32_t i = 0; i < groups; i += 4) vst1q_f32(dst + i, ScaleNegative4(vld1q_f32(src + i), slope));
  for (int32_t i = groups; i < n; ++i) dst[i] = ScaleNegative(src[i], slope);
}

}  // namespace

void ScalePlaneNegativeInPlace(int32_t width, int32_t height, float slope, float* plane) {
  ScaleRun(plane, plane, width * height, slope);
}

void ScalePlaneNegative(int32_t width, int32_t height, float slope, const float* src, float* dst) {
  ScaleRun(src, dst, width * height, slope);
}

int32_t ActivatePlanes(const FeatureMap* in, const CnnVector* slopes, FeatureMap* out) {
  if (in == nullptr || slopes == nullptr || out == nullptr) return kActivationNoRecord;
  if (in->data == nullptr || out->data == nullptr || slopes->data == nullptr) return kActivationNoData;
  if (slopes->count != 1 && slopes->count != in->channels) return kActivationBadShape;
  if (in->width != out->width || in->height != out->height || in->channels != out->channels) {
    return kActivationBadShape;
  }
  for (int32_t c = 0; c < in->channels; ++c) {
    // The index stops at the last slope: a single slope gives index 0 for each channel, one slope
    // per channel gives c itself.
    const float slope = slopes->data[c < slopes->count - 1 ? c : slopes->count - 1];
    const float* src = in->data + static_cast<size_t>(c) * static_cast<size_t>(in->planeStride);
    float* dst = out->data + static_cast<size_t>(c) * static_cast<size_t>(out->planeStride);
    // With shared data the step reads and writes through dst, so both maps need the same
    // planeStride.
    if (in->data == out->data) {
      ScalePlaneNegativeInPlace(in->width, in->height, slope, dst);
    } else {
      ScalePlaneNegative(in->width, in->height, slope, src, dst);
    }
  }
  return 0;
}

int32_t ActivateVector(const CnnVector* in, const CnnVector* slopes, CnnVector* out) {
  if (in == nullptr || slopes == nullptr || out == nullptr) return kActivationNoRecord;
  if (in->data == nullptr || out->data == nullptr || slopes->data == nullptr) return kActivationNoData;
  if ((slopes->count != 1 && slopes->count != in->count) || in->count != out->count) return kActivationBadShape;
  if (slopes->count == 1 || in->count == 1) {
    ScaleRun(in->data, out->data, in->count, slopes->data[0]);
    return 0;
  }
  const int32_t groups = in->count / 4 * 4;
  // Slopes of 0 are not singled out here, so a negative x gives -0.0 for them.
  for (int32_t i = 0; i < groups; i += 4) {
    const float32x4_t x = vld1q_f32(in->data + i);
    const float32x4_t scaled = vmulq_f32(x, vld1q_f32(slopes->data + i));
    vst1q_f32(out->data + i, vbslq_f32(vcltq_f32(x, vdupq_n_f32(0.0f)), scaled, x));
  }
  for (int32_t i = groups; i < in->count; ++i) {
    out->data[i] = in->data[i] < 0.0f ? in->data[i] * slopes->data[i] : in->data[i];
  }
  return 0;
}

int32_t CpuActivationForward(ActivationArgs* args) {
  if (args == nullptr) return kActivationNoRecord;
  if (args->form == 0) return ActivatePlanes(&args->input, &args->slopes, &args->output);
  return ActivateVector(&args->inputVector, &args->slopes, &args->outputVector);
}
