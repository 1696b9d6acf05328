/*
 * Pools square windows of any kernel size and stride with one general loop. A table built once
 * holds the distance from a window's first value to each of its taps, and each output then walks
 * that table. Shapes are checked before anything is written, and the table is released on both
 * paths that follow its allocation.
 */
#include "face/cnn/kernels/pool_windows.h"

#include <cstddef>

#include "platform/nu_mem.h"

int32_t PoolWindows(const FeatureMap* in, const PoolParams* params, FeatureMap* out) {
  if (in->data == nullptr || out->data == nullptr) return kWindowPoolNoData;
  const int32_t k = params->kernel, s = params->stride;
  // The limit on k * k keeps the tap count, and its size at four bytes a tap, within 32 bits.
  if (k < 1 || s < 1 || static_cast<int64_t>(k) * k > INT32_MAX / 4) return kPoolBadShape;
  auto* offsets = static_cast<int32_t*>(NuMemAlloc(nullptr, static_cast<size_t>(k) * k * sizeof(int32_t)));
  if (offsets == nullptr) return kWindowPoolNoData;
  const bool fits = out->channels <= in->channels && out->height >= 0 && out->width >= 0 &&
                    (out->height == 0 || static_cast<int64_t>(out->height - 1) * s + k <= in->height) &&
                    (out->width == 0 || static_cast<int64_t>(out->width - 1) * s + k <= in->width);
  if ((params->method != kPoolMax && params->method != kPoolAverage) || !fits) {
    NuMemFree(nullptr, offsets);
    return kPoolBadShape;
  }
  for (int32_t i = 0; i < k; ++i) {
    // Input rows are packed, so with width 10 and kernel 2 the offsets are 0, 1, 10 and 11.
    for (int32_t j = 0; j < k; ++j) offsets[i * k + j] = i * in->width + j;
  }
  const int32_t taps = k * k;
  const float area = static_cast<float>(taps);
  for (int32_t c = 0; c < out->channels; ++c) {
    const float* plane = in->data + static_cast<size_t>(c) * static_cast<size_t>(in->planeStride);
    float* dst = out->data + static_cast<size_t>(c) * static_cast<size_t>(out->planeStride);
    for (int32_t y = 0; y < out->height; ++y) {
      for (int32_t x = 0; x < out->width; ++x) {
        const float* window = plane + static_cast<size_t>(y) * s * in->width + static_cast<size_t>(x) * s;
        float v;
        if (params->method == kPoolMax) {
          v = window[0];
          for (int32_t t = 0; t < taps; ++t) v = v > window[offsets[t]] ? v : window[offsets[t]];
        } else {
          v = 0.0f;
          for (int32_t t = 0; t < taps; ++t) v += window[offsets[t]];
          v /= area;
        }
        dst[y * out->width + x] = v;
      }
    }
  }
  NuMemFree(nullptr, offsets);
  return 0;
}
