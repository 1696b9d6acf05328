// The 1x1 direct kernels (stride 1 over whole planes, stride 2 through a
// subsampled copy) and the 4x4 stride-4 patch kernel.
#include <algorithm>
#include <cstddef>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

void Fill(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

// Input channels whose broadcast weights are held at a time.
constexpr int32_t kPointwiseChunk = 64;

// OB output planes (OB = 2 or 1) over n pixels, sixteen pixels (a cache line
// of every input plane) per step: the step's outputs stay in registers while
// every input channel of a chunk adds its products, one channel after the
// other; the pixels left over four and then one at a time in the same order.
template <int OB>
void PointwiseBlock(const FeatureMap& in, const float* weights, int32_t n, float* const* dst) {
  const int32_t cin = in.channels;
  const int32_t wide = n / 16 * 16, steps = n / 4 * 4;
  float32x4_t wv[kPointwiseChunk][OB];
  for (int32_t first = 0; first < cin; first += kPointwiseChunk) {
    const int32_t count = std::min(kPointwiseChunk, cin - first);
    for (int32_t t = 0; t < count; ++t) {
#pragma GCC unroll 2
      for (int a = 0; a < OB; ++a) wv[t][a] = vdupq_n_f32(weights[static_cast<size_t>(a) * cin + first + t]);
    }
    const float* planes = PlaneOf(in, first);
    const size_t stride = static_cast<size_t>(in.planeStride);
    for (int32_t p = 0; p < wide; p += 16) {
      float32x4_t acc[OB][4];
#pragma GCC unroll 2
      for (int a = 0; a < OB; ++a) {
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) acc[a][q] = vld1q_f32(dst[a] + p + 4 * q);
      }
      const float* x = planes + p;
      for (int32_t k = 0; k < count; ++k, x += stride) {
        const float32x4_t v0 = vld1q_f32(x), v1 = vld1q_f32(x + 4), v2 = vld1q_f32(x + 8), v3 = vld1q_f32(x + 12);
#pragma GCC unroll 2
        for (int a = 0; a < OB; ++a) {
          const float32x4_t w = wv[k][a];
          acc[a][0] = vmlaq_f32(acc[a][0], v0, w);
          acc[a][1] = vmlaq_f32(acc[a][1], v1, w);
          acc[a][2] = vmlaq_f32(acc[a][2], v2, w);
          acc[a][3] = vmlaq_f32(acc[a][3], v3, w);
        }
      }
#pragma GCC unroll 2
      for (int a = 0; a < OB; ++a) {
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) vst1q_f32(dst[a] + p + 4 * q, acc[a][q]);
      }
    }
    for (int32_t p = wide; p < steps; p += 4) {
      float32x4_t acc[OB];
#pragma GCC unroll 2
      for (int a = 0; a < OB; ++a) acc[a] = vld1q_f32(dst[a] + p);
      const float* x = planes + p;
      for (int32_t k = 0; k < count; ++k, x += stride) {
        const float32x4_t v = vld1q_f32(x);
#pragma GCC unroll 2
        for (int a = 0; a < OB; ++a) acc[a] = vmlaq_f32(acc[a], v, wv[k][a]);
      }
#pragma GCC unroll 2
      for (int a = 0; a < OB; ++a) vst1q_f32(dst[a] + p, acc[a]);
    }
    for (int32_t p = steps; p < n; ++p) {
      for (int a = 0; a < OB; ++a) {
        const float* w = weights + static_cast<size_t>(a) * cin + first;
        float v = dst[a][p];
        for (int32_t k = 0; k < count; ++k) v += planes[static_cast<size_t>(k) * stride + p] * w[k];
        dst[a][p] = v;
      }
    }
  }
}

}  // namespace

void CpuConv1x1S1(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                  FeatureMap* out) {
  const int32_t n = in->height * in->width;
  int32_t o = 0;
  for (; o + 2 <= out->channels; o += 2) {
    float* dst[2];
    for (int a = 0; a < 2; ++a) {
      dst[a] = PlaneOf(*out, o + a);
      Fill(dst[a], out->planeStride, BiasOf(bias, biasTerm, o + a));
    }
    PointwiseBlock<2>(*in, weights->data + static_cast<size_t>(o) * in->channels, n, dst);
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

// Four outputs of one input channel, output k over columns 4 (x + k) ..
// 4 (x + k) + 3. Each output's lanes follow the kernel columns down the four
// rows (the chains of Patch4x4); two rounds of unzipping then add lanes 0
// and 1 and lanes 2 and 3 of every output, and the two pair sums.
inline float32x4_t Patches4(const float* rows, int32_t pitch, const float32x4_t* w) {
  float32x4_t chain[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) chain[k] = vmulq_f32(vld1q_f32(rows + 4 * k), w[0]);
#pragma GCC unroll 3
  for (int i = 1; i < 4; ++i) {
    const float* r = rows + static_cast<ptrdiff_t>(i) * pitch;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) chain[k] = vmlaq_f32(chain[k], vld1q_f32(r + 4 * k), w[i]);
  }
  const float32x4x2_t u01 = vuzpq_f32(chain[0], chain[1]);
  const float32x4x2_t u23 = vuzpq_f32(chain[2], chain[3]);
  const float32x4x2_t pairs = vuzpq_f32(vaddq_f32(u01.val[0], u01.val[1]), vaddq_f32(u23.val[0], u23.val[1]));
  return vaddq_f32(pairs.val[0], pairs.val[1]);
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
