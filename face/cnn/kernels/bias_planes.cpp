/*
 * Adds each channel's bias to its plane in place, using NEON for blocks of sixteen floats and a
 * plain loop for the rest.
 */
#include "face/cnn/kernels/bias_planes.h"

#include <cstddef>

#include "taskpool/neon.h"

void AddBiasPlanes(float* data, int32_t channels, int32_t width, int32_t height, int32_t planeStride,
                   const float* bias) {
  const int32_t n = width * height;
  for (int32_t c = 0; c < channels; ++c) {
    float* p = data + static_cast<size_t>(c) * static_cast<size_t>(planeStride);
    const float b = bias[c];
    const float32x4_t bv = vdupq_n_f32(b);
    int32_t i = 0;
    // For a 5 by 7 plane, n is 35: two rounds cover 32 floats and the scalar loop the last 3.
    for (; i + 16 <= n; i += 16) {
      vst1q_f32(p + i, vaddq_f32(vld1q_f32(p + i), bv));
      vst1q_f32(p + i + 4, vaddq_f32(vld1q_f32(p + i + 4), bv));
      vst1q_f32(p + i + 8, vaddq_f32(vld1q_f32(p + i + 8), bv));
      vst1q_f32(p + i + 12, vaddq_f32(vld1q_f32(p + i + 12), bv));
    }
    for (; i < n; ++i) p[i] += b;
  }
}
