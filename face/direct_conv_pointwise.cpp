// The 1x1 direct kernels (stride 1 over whole planes, stride 2 through a
// subsampled copy) and the 4x4 stride-4 patch kernel.
#include <algorithm>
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

// Input channels whose broadcast weights are held at a time (a multiple of
// four, so that the blocks of four input channels fall as without chunks),
// and pixels taken through all the channels of a chunk before the next ones
// (whole cache lines of every plane, and output rows that stay in the
// first-level cache however far apart the planes lie).
constexpr int32_t kPointwiseChunk = 64;
constexpr int32_t kPixelRun = 64;

// OB output planes (OB = 4 or 1) over n pixels: input channels four at a
// time, then one at a time, eight pixels per step; the pixels left over one
// at a time.
template <int OB>
void PointwiseBlock(const FeatureMap& in, const float* weights, int32_t n, float* const* dst) {
  const int32_t cin = in.channels;
  const int32_t steps = n / 8 * 8;
  float32x4_t wv[OB][kPointwiseChunk];
  for (int32_t first = 0; first < cin; first += kPointwiseChunk) {
    const int32_t count = std::min(kPointwiseChunk, cin - first);
    const int32_t quads = count / 4 * 4;
    for (int a = 0; a < OB; ++a) {
      for (int32_t t = 0; t < count; ++t) wv[a][t] = vdupq_n_f32(weights[static_cast<size_t>(a) * cin + first + t]);
    }
    for (int32_t run = 0; run < steps; run += kPixelRun) {
      const int32_t runEnd = std::min(steps, run + kPixelRun);
      for (int32_t k = 0; k < quads; k += 4) {
        const float* x0 = PlaneOf(in, first + k);
        const float* x1 = PlaneOf(in, first + k + 1);
        const float* x2 = PlaneOf(in, first + k + 2);
        const float* x3 = PlaneOf(in, first + k + 3);
        for (int32_t p = run; p < runEnd; p += 8) {
          const float32x4_t l0 = vld1q_f32(x0 + p), l1 = vld1q_f32(x1 + p), l2 = vld1q_f32(x2 + p);
          const float32x4_t l3 = vld1q_f32(x3 + p);
#pragma GCC unroll 4
          for (int a = 0; a < OB; ++a) vst1q_f32(dst[a] + p, Quad4(vld1q_f32(dst[a] + p), l0, l1, l2, l3, &wv[a][k]));
          const float32x4_t h0 = vld1q_f32(x0 + p + 4), h1 = vld1q_f32(x1 + p + 4), h2 = vld1q_f32(x2 + p + 4);
          const float32x4_t h3 = vld1q_f32(x3 + p + 4);
#pragma GCC unroll 4
          for (int a = 0; a < OB; ++a) {
            vst1q_f32(dst[a] + p + 4, Quad4(vld1q_f32(dst[a] + p + 4), h0, h1, h2, h3, &wv[a][k]));
          }
        }
      }
      for (int32_t k = quads; k < count; ++k) {
        const float* x = PlaneOf(in, first + k);
        for (int32_t p = run; p < runEnd; p += 8) {
          const float32x4_t l = vld1q_f32(x + p), h = vld1q_f32(x + p + 4);
#pragma GCC unroll 4
          for (int a = 0; a < OB; ++a) {
            vst1q_f32(dst[a] + p, vmlaq_f32(vld1q_f32(dst[a] + p), l, wv[a][k]));
            vst1q_f32(dst[a] + p + 4, vmlaq_f32(vld1q_f32(dst[a] + p + 4), h, wv[a][k]));
          }
        }
      }
    }
    for (int32_t p = steps; p < n; ++p) {
      for (int a = 0; a < OB; ++a) {
        const float* w = weights + static_cast<size_t>(a) * cin + first;
        float v = dst[a][p];
        int32_t k = 0;
        for (; k < quads; k += 4) {
          v = Quad1x1(v, PlaneOf(in, first + k)[p], PlaneOf(in, first + k + 1)[p], PlaneOf(in, first + k + 2)[p],
                      PlaneOf(in, first + k + 3)[p], w + k);
        }
        for (; k < count; ++k) v += PlaneOf(in, first + k)[p] * w[k];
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
