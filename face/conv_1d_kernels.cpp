/*
 * Convolves feature maps with one-row or one-column kernels of 3, 5 or 7 taps at stride 1, using
 * NEON vectors. The entry points only choose template arguments for LineConv, which hands output
 * channels to LineBlock in groups and the leftover ones singly. LineBlock fills the output planes
 * with the bias and then adds one input channel after another, so they hold partial sums until the
 * last channel is done. The output size must leave every tap inside the input.
 */
#include "face/conv_1d_kernels.h"

#include <cstddef>

#include "face/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

void Fill(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

// The k taps of four output columns starting at p, `step` floats apart.
template <int K>
inline float32x4_t LineTaps4(const float* p, ptrdiff_t step, const float32x4_t* w, float32x4_t acc) {
  // The taps are summed on their own and added to acc last; starting from acc would round
  // differently.
  float32x4_t s = vmulq_f32(vld1q_f32(p), w[0]);
  for (int j = 1; j < K; ++j) s = vmlaq_f32(s, vld1q_f32(p + j * step), w[j]);
  return vaddq_f32(acc, s);
}

// OB output channels at a time, COLS output columns (4 or 8) per vector step.
template <int K, bool Horizontal, int OB, int COLS>
void LineBlock(const FeatureMap& in, const ConvWeights& weights, const ConvBias* bias, int32_t biasTerm,
               const FeatureMap& out, int32_t o) {
  float* planes[OB];
  for (int b = 0; b < OB; ++b) {
    planes[b] = PlaneOf(out, o + b);
    // The fill covers the whole plane stride, padding included, and replaces old contents, so the
    // output needs no clearing beforehand.
    Fill(planes[b], out.planeStride, BiasOf(bias, biasTerm, o + b));
  }
  // Neighbouring taps lie one float apart in a row, or one packed input row apart in a column.
  const ptrdiff_t step = Horizontal ? 1 : in.width;
  // For an output width of 13, steps of 8 leave columns 8 to 12 to the scalar loop, and steps of 4
  // leave only column 12.
  const int32_t groups = out.width / COLS * COLS;
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* ws[OB];
    float32x4_t w[OB][K];
    for (int b = 0; b < OB; ++b) {
      // Weights are ordered by output channel, input channel, then tap: with K 3 and 4 input
      // channels, output 2 and input 1 start at (2 * 4 + 1) * 3 = 27.
      ws[b] = weights.data + (static_cast<size_t>(o + b) * in.channels + c) * K;
      for (int j = 0; j < K; ++j) w[b][j] = vdupq_n_f32(ws[b][j]);
    }
    const float* src = PlaneOf(in, c);
    for (int32_t y = 0; y < out.height; ++y) {
      const float* row = src + static_cast<size_t>(y) * in.width;
      for (int32_t x = 0; x < groups; x += COLS) {
        for (int32_t h = 0; h < COLS; h += 4) {
          for (int b = 0; b < OB; ++b) {
            float* dst = planes[b] + static_cast<size_t>(y) * out.width + x + h;
            vst1q_f32(dst, LineTaps4<K>(row + x + h, step, w[b], vld1q_f32(dst)));
          }
        }
      }
      for (int32_t x = groups; x < out.width; ++x) {
        for (int b = 0; b < OB; ++b) {
          float* dst = planes[b] + static_cast<size_t>(y) * out.width + x;
          *dst = LineTapSum<K>(row + x, step, ws[b], *dst);
        }
      }
    }
  }
}

template <int K, bool Horizontal, int OB, int COLS>
void LineConv(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
              FeatureMap* out) {
  int32_t o = 0;
  for (; o + OB <= out->channels; o += OB) LineBlock<K, Horizontal, OB, COLS>(*in, *weights, bias, biasTerm, *out, o);
  // With 5 output channels and OB 2, channels 0 to 3 go in pairs and channel 4 comes here.
  for (; o < out->channels; ++o) LineBlock<K, Horizontal, 1, COLS>(*in, *weights, bias, biasTerm, *out, o);
}

}  // namespace

void CpuConv1x3S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<3, true, 2, 4>(in, w, b, bt, out);
}
void CpuConv1x5S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<5, true, 1, 4>(in, w, b, bt, out);
}
void CpuConv1x7S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  // This one advances eight columns per step, so an output width of 12 leaves four columns to
  // LineTapSum.
  LineConv<7, true, 2, 8>(in, w, b, bt, out);
}
void CpuConv3x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<3, false, 2, 4>(in, w, b, bt, out);
}
void CpuConv5x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<5, false, 1, 4>(in, w, b, bt, out);
}
void CpuConv7x1S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  LineConv<7, false, 2, 4>(in, w, b, bt, out);
}
