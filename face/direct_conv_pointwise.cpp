// The 1x1 direct kernels (stride 1 over whole planes, stride 2 through a
// subsampled copy) and the 4x4 stride-4 patch kernel.
#include <cstddef>

#include "face/aligned_block.h"
#include "face/direct_conv_kernels.h"
#include "face/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

void Fill(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

inline float32x4_t Quad4(float32x4_t acc, float32x4_t x0, float32x4_t x1, float32x4_t x2, float32x4_t x3,
                         const float32x4_t* w) {
  const float32x4_t pair0 = vmlaq_f32(vmulq_f32(x0, w[0]), x1, w[1]);
  const float32x4_t pair1 = vmlaq_f32(vmulq_f32(x2, w[2]), x3, w[3]);
  return vaddq_f32(acc, vaddq_f32(pair0, pair1));
}

// OB output planes (OB = 4 or 1) over n pixels: input channels four at a
// time, then one at a time; eight pixels per step, then one at a time.
template <int OB>
void PointwiseBlock(const FeatureMap& in, const float* weights, int32_t n, float* const* dst) {
  const int32_t cin = in.channels;
  const int32_t steps = n / 8 * 8;
  int32_t c = 0;
  for (; c + 3 < cin; c += 4) {
    const float* x[4];
    for (int k = 0; k < 4; ++k) x[k] = PlaneOf(in, c + k);
    float32x4_t w[OB][4];
    float ws[OB][4];
    for (int a = 0; a < OB; ++a) {
      for (int k = 0; k < 4; ++k) {
        ws[a][k] = weights[static_cast<size_t>(a) * cin + c + k];
        w[a][k] = vdupq_n_f32(ws[a][k]);
      }
    }
    for (int32_t p = 0; p < steps; p += 8) {
      const float32x4_t lo0 = vld1q_f32(x[0] + p), lo1 = vld1q_f32(x[1] + p);
      const float32x4_t lo2 = vld1q_f32(x[2] + p), lo3 = vld1q_f32(x[3] + p);
      const float32x4_t hi0 = vld1q_f32(x[0] + p + 4), hi1 = vld1q_f32(x[1] + p + 4);
      const float32x4_t hi2 = vld1q_f32(x[2] + p + 4), hi3 = vld1q_f32(x[3] + p + 4);
      for (int a = 0; a < OB; ++a) {
        vst1q_f32(dst[a] + p, Quad4(vld1q_f32(dst[a] + p), lo0, lo1, lo2, lo3, w[a]));
        vst1q_f32(dst[a] + p + 4, Quad4(vld1q_f32(dst[a] + p + 4), hi0, hi1, hi2, hi3, w[a]));
      }
    }
    for (int32_t p = steps; p < n; ++p) {
      for (int a = 0; a < OB; ++a) dst[a][p] = Quad1x1(dst[a][p], x[0][p], x[1][p], x[2][p], x[3][p], ws[a]);
    }
  }
  for (; c < cin; ++c) {
    const float* x = PlaneOf(in, c);
    float32x4_t w[OB];
    float ws[OB];
    for (int a = 0; a < OB; ++a) {
      ws[a] = weights[static_cast<size_t>(a) * cin + c];
      w[a] = vdupq_n_f32(ws[a]);
    }
    for (int32_t p = 0; p < steps; p += 8) {
      const float32x4_t lo = vld1q_f32(x + p), hi = vld1q_f32(x + p + 4);
      for (int a = 0; a < OB; ++a) {
        vst1q_f32(dst[a] + p, vmlaq_f32(vld1q_f32(dst[a] + p), lo, w[a]));
        vst1q_f32(dst[a] + p + 4, vmlaq_f32(vld1q_f32(dst[a] + p + 4), hi, w[a]));
      }
    }
    for (int32_t p = steps; p < n; ++p) {
      for (int a = 0; a < OB; ++a) dst[a][p] += x[p] * ws[a];
    }
  }
}

}  // namespace

void CpuConv1x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out) {
  const int32_t n = in->height * in->width;
  int32_t o = 0;
  for (; o + 4 <= out->channels; o += 4) {
    float* dst[4];
    for (int a = 0; a < 4; ++a) {
      dst[a] = PlaneOf(*out, o + a);
      Fill(dst[a], out->planeStride, BiasOf(bias, biasTerm, o + a));
    }
    PointwiseBlock<4>(*in, weights->data + static_cast<size_t>(o) * in->channels, n, dst);
  }
  for (; o < out->channels; ++o) {
    float* dst[1] = {PlaneOf(*out, o)};
    Fill(dst[0], out->planeStride, BiasOf(bias, biasTerm, o));
    PointwiseBlock<1>(*in, weights->data + static_cast<size_t>(o) * in->channels, n, dst);
  }
}

FeatureMap SubsampleByTwo(const FeatureMap& in) {
  const int32_t hs = (in.height - 1) / 2 + 1, ws = (in.width - 1) / 2 + 1;
  const int32_t plane = (hs * ws + 3) & ~3;
  FeatureMap s = {in.channels, hs, ws, plane, nullptr};
  const int64_t bytes = static_cast<int64_t>(plane) * in.channels * static_cast<int64_t>(sizeof(float));
  if (bytes > UINT32_MAX) return s;
  s.data = static_cast<float*>(AlignedMalloc16(static_cast<uint32_t>(bytes)));
  if (s.data == nullptr) return s;
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* src = PlaneOf(in, c);
    float* dst = PlaneOf(s, c);
    for (int32_t r = 0; r < hs; ++r) {
      const float* row = src + static_cast<size_t>(2 * r) * in.width;
      for (int32_t k = 0; k < ws; ++k) dst[r * ws + k] = row[2 * k];
    }
  }
  return s;
}

void CpuConv1x1S2(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out) {
  FeatureMap s = SubsampleByTwo(*in);
  if (s.data == nullptr) return;
  CpuConv1x1S1(&s, weights, bias, biasTerm, out);
  AlignedFree16(s.data);
}

namespace {

// Four outputs of one input channel: each the 4x4 patch at columns 4x .. 4x + 3.
inline float32x4_t Patches4(const float* rows, int32_t pitch, const float32x4_t* w) {
  float32x2_t sums[4];
  for (int k = 0; k < 4; ++k) {
    const float* p = rows + 4 * k;
    float32x4_t v = vmulq_f32(vld1q_f32(p), w[0]);
    for (int i = 1; i < 4; ++i) v = vmlaq_f32(v, vld1q_f32(p + static_cast<ptrdiff_t>(i) * pitch), w[i]);
    sums[k] = vpadd_f32(vget_low_f32(v), vget_high_f32(v));
  }
  return vcombine_f32(vpadd_f32(sums[0], sums[1]), vpadd_f32(sums[2], sums[3]));
}

}  // namespace

void CpuConv4x4S4(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out) {
  if (out->channels < 1) return;
  const int32_t groups = out->width / 4 * 4;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* plane = PlaneOf(*out, o);
    Fill(plane, out->planeStride, BiasOf(bias, biasTerm, o));
    for (int32_t c = 0; c < in->channels; ++c) {
      const float* wc = weights->data + (static_cast<size_t>(o) * in->channels + c) * 16;
      float32x4_t w[4];
      for (int i = 0; i < 4; ++i) w[i] = vld1q_f32(wc + 4 * i);
      const float* src = PlaneOf(*in, c);
      for (int32_t y = 0; y < out->height; ++y) {
        const float* rows = src + static_cast<size_t>(4 * y) * in->width;
        float* dst = plane + static_cast<size_t>(y) * out->width;
        for (int32_t x = 0; x < groups; x += 4) {
          vst1q_f32(dst + x, vaddq_f32(vld1q_f32(dst + x), Patches4(rows + 4 * x, in->width, w)));
        }
        for (int32_t x = groups; x < out->width; ++x) dst[x] = Patch4x4(dst[x], rows + 4 * x, in->width, wc);
      }
    }
  }
}
