#include "face/cnn/kernels/conv_1d_kernels.h"

#include <algorithm>
#include <cstddef>

#include "face/cnn/kernels/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

void Fill(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

// acc[g] plus the k taps of one input channel for group g of four output
// columns starting at p; the groups' chains are independent and interleaved.
template <int K, int G>
inline void AddLineTaps(const float* p, ptrdiff_t step, const float32x4_t* w, float32x4_t* acc) {
  // Unrolled, so that the chains stay in registers.
  float32x4_t s[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) s[g] = vmulq_f32(vld1q_f32(p + 4 * g), w[0]);
#pragma GCC unroll 7
  for (int j = 1; j < K; ++j) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) s[g] = vmlaq_f32(s[g], vld1q_f32(p + j * step + 4 * g), w[j]);
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) acc[g] = vaddq_f32(acc[g], s[g]);
}

// Input channels whose broadcast weights are held at a time.
constexpr int32_t kChannelChunk = 32;

// G groups of four output columns of OB output channels, through input
// channels first .. first + count - 1 with the outputs held in registers.
template <int K, int OB, int G>
inline void LineColumns(const FeatureMap& in, ptrdiff_t step, const float32x4_t (*wv)[kChannelChunk * K], int32_t first,
                        int32_t count, int32_t y, int32_t x, float* const* dst) {
  float32x4_t acc[OB][G];
#pragma GCC unroll 2
  for (int b = 0; b < OB; ++b) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) acc[b][g] = vld1q_f32(dst[b] + x + 4 * g);
  }
  for (int32_t c = 0; c < count; ++c) {
    const float* p = PlaneOf(in, first + c) + static_cast<size_t>(y) * in.width + x;
#pragma GCC unroll 2
    for (int b = 0; b < OB; ++b) AddLineTaps<K, G>(p, step, wv[b] + c * K, acc[b]);
  }
#pragma GCC unroll 2
  for (int b = 0; b < OB; ++b) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) vst1q_f32(dst[b] + x + 4 * g, acc[b][g]);
  }
}

// OB output channels at a time; output columns sixteen at a time, then four,
// then one at a time, each through a chunk of input channels before it is
// stored.
template <int K, bool Horizontal, int OB>
void LineBlock(const FeatureMap& in, const ConvWeights& weights, const ConvBias* bias, int32_t biasTerm,
               const FeatureMap& out, int32_t o) {
  float* planes[OB];
  const float* ws[OB];
  for (int b = 0; b < OB; ++b) {
    planes[b] = PlaneOf(out, o + b);
    Fill(planes[b], out.planeStride, BiasOf(bias, biasTerm, o + b));
    ws[b] = weights.data + static_cast<size_t>(o + b) * in.channels * K;
  }
  const ptrdiff_t step = Horizontal ? 1 : in.width;
  const int32_t wide = out.width / 16 * 16, groups = out.width / 4 * 4;
  float32x4_t wv[OB][kChannelChunk * K];
  for (int32_t first = 0; first < in.channels; first += kChannelChunk) {
    const int32_t count = std::min(kChannelChunk, in.channels - first);
    for (int b = 0; b < OB; ++b) {
      for (int32_t t = 0; t < count * K; ++t) wv[b][t] = vdupq_n_f32(ws[b][first * K + t]);
    }
    for (int32_t y = 0; y < out.height; ++y) {
      float* dst[OB];
      for (int b = 0; b < OB; ++b) dst[b] = planes[b] + static_cast<size_t>(y) * out.width;
      for (int32_t x = 0; x < wide; x += 16) LineColumns<K, OB, 4>(in, step, wv, first, count, y, x, dst);
      for (int32_t x = wide; x < groups; x += 4) LineColumns<K, OB, 1>(in, step, wv, first, count, y, x, dst);
      for (int32_t x = groups; x < out.width; ++x) {
        for (int b = 0; b < OB; ++b) {
          float v = dst[b][x];
          for (int32_t c = first; c < first + count; ++c) {
            v = LineTapSum<K>(PlaneOf(in, c) + static_cast<size_t>(y) * in.width + x, step, ws[b] + c * K, v);
          }
          dst[b][x] = v;
        }
      }
    }
  }
}

template <int K, bool Horizontal, int OB>
void LineConv(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
              FeatureMap* out) {
  int32_t o = 0;
  for (; o + OB <= out->channels; o += OB) LineBlock<K, Horizontal, OB>(*in, *weights, bias, biasTerm, *out, o);
  for (; o < out->channels; ++o) LineBlock<K, Horizontal, 1>(*in, *weights, bias, biasTerm, *out, o);
}

}  // namespace

void CpuConv1x3S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<3, true, 2>(in, w, b, bt, out);
}
void CpuConv1x5S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<5, true, 1>(in, w, b, bt, out);
}
void CpuConv1x7S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<7, true, 2>(in, w, b, bt, out);
}
void CpuConv3x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<3, false, 2>(in, w, b, bt, out);
}
void CpuConv5x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<5, false, 1>(in, w, b, bt, out);
}
void CpuConv7x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<7, false, 2>(in, w, b, bt, out);
}
