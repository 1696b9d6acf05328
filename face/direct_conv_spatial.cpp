// The direct kernels of size 2 and above, from one template: output channels
// and output rows in blocks, four output columns per vector step, the columns
// left over one at a time.
#include <algorithm>
#include <cstddef>

#include "face/direct_conv_kernels.h"
#include "face/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

// Lanes N to N + 3 of a followed by b: N = 1 gives a1, a2, a3, b0. N is a template parameter
// because vextq_f32 takes its lane number only as a compile-time constant.
template <int N>
inline float32x4_t ExtractFrom(float32x4_t a, float32x4_t b) {
  if constexpr (N == 0) {
    return a;
  } else {
    return vextq_f32(a, b, N);
  }
}

// The four-column tap vectors of one input row: tap j of output columns
// x .. x + 3 holds input columns x * S + j * D + l * S. Stride 1 loads each
// tap; stride 2 splits eight columns into even and odd lanes and takes the
// few columns after them one by one, so that no column past the last one
// the windows use is read.
template <int K, int S, int D>
struct RowTaps;

// Four neighbouring output columns read four neighbouring input columns, so a tap is one unaligned
// load. With K = 3 and D = 2, tap 2 holds columns 4 to 7 from the row pointer, and column 7 is
// also the last one the fourth window uses.
template <int K, int D>
struct RowTaps<K, 1, D> {
  const float* p;
  void Load(const float* row) { p = row; }
  template <int J>
  float32x4_t Tap() const {
    return vld1q_f32(p + J * D);
  }
};

// With stride 2 the four lanes of a tap lie two columns apart, so even taps come from the even
// lanes and odd taps from the odd ones, shifted by J / 2. Tap 3, for example, is odd shifted by
// one lane: columns 3, 5, 7 and 9.
template <int K>
struct RowTaps<K, 2, 1> {
  float32x4_t even, odd, evenNext, oddNext;
  void Load(const float* row) {
    const float32x4x2_t v = vld2q_f32(row);
    even = v.val[0];
    odd = v.val[1];
    // Columns 8, 10, 12 and 9, 11 after the pair load, as far as the taps need them.
    float e[4] = {0.0f, 0.0f, 0.0f, 0.0f}, o[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The fourth window ends at column 6 + K - 1. K = 3 therefore takes only column 8, K = 5 takes
    // 8, 10 and 9, and K = 7 takes 8, 10, 12 and 9, 11. Lanes left at zero are not reached by a
    // tap.
    for (int m = 0; m < (K - 1) / 2; ++m) e[m] = row[8 + 2 * m];
    for (int m = 0; m < (K - 2) / 2; ++m) o[m] = row[9 + 2 * m];
    evenNext = vld1q_f32(e);
    oddNext = vld1q_f32(o);
  }
  template <int J>
  float32x4_t Tap() const {
    if constexpr (J % 2 == 0) {
      return ExtractFrom<J / 2>(even, evenNext);
    } else {
      return ExtractFrom<J / 2>(odd, oddNext);
    }
  }
};

// rs = tap 0 * w0; rs += tap j * wj for j = 1 .. K - 1.
template <int K, int S, int D, int J = 1>
inline float32x4_t RowSum(const RowTaps<K, S, D>& t, const float32x4_t* w, float32x4_t rs) {
  if constexpr (J == K) {
    return rs;
  } else {
    const float32x4_t tap = t.template Tap<J>();
    return RowSum<K, S, D, J + 1>(t, w, vmlaq_f32(rs, tap, w[J]));
  }
}

template <int K, int S, int D>
inline float32x4_t RowStart(const RowTaps<K, S, D>& t, const float32x4_t* w) {
  const float32x4_t tap = t.template Tap<0>();
  return vmulq_f32(tap, w[0]);
}

// OutputBlock passes planeStride as the count, so the padding behind the last row gets the bias
// value too.
void FillPlane(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

// OB output channels and RB output rows at a time, for one input channel c.
template <int K, int S, int D, int OB, int RB>
void AccumulateChannel(const FeatureMap& in, int32_t c, const float* const* weights, const FeatureMap& out, int32_t o,
                       int32_t y) {
  // Up to 5x5 the weights are broadcast once per call, at most 25 vectors in the instantiations
  // below. The 49 of a 7x7 kernel exceed even 32 vector registers, so they are broadcast row by
  // row inside the loop.
  constexpr bool kWeightsInRegisters = K <= 5;
  [[maybe_unused]] float32x4_t wv[OB][kWeightsInRegisters ? K * K : 1];
  if constexpr (kWeightsInRegisters) {
    for (int b = 0; b < OB; ++b) {
      for (int t = 0; t < K * K; ++t) wv[b][t] = vdupq_n_f32(weights[b][t]);
    }
  }
  const int32_t W = in.width;
  const float* plane = PlaneOf(in, c);
  const int32_t groups = out.width / 4 * 4;
  // Output rows follow each other at out.width floats without a gap; only whole planes are padded.
  float* rows[OB][RB];
  for (int b = 0; b < OB; ++b) {
    for (int r = 0; r < RB; ++r) rows[b][r] = PlaneOf(out, o + b) + static_cast<size_t>(y + r) * out.width;
  }
  for (int32_t x = 0; x < groups; x += 4) {
    // The accumulators start from the output itself, which already holds the bias and the sums of
    // the input channels before c. The planes must therefore be filled before the first call.
    float32x4_t acc[OB][RB];
    for (int b = 0; b < OB; ++b) {
      for (int r = 0; r < RB; ++r) acc[b][r] = vld1q_f32(rows[b][r] + x);
    }
    for (int i = 0; i < K; ++i) {
      for (int r = 0; r < RB; ++r) {
        RowTaps<K, S, D> taps;
        // Kernel row i of output row y + r reads input row (y + r) * S + i * D: with S = 2, output
        // row 3 and i = 1 that is row 7. There is no border handling, so the input needs at least
        // (out.height - 1) * S + (K - 1) * D + 1 rows, and columns likewise.
        taps.Load(plane + static_cast<size_t>((y + r) * S + i * D) * W + static_cast<size_t>(x) * S);
        for (int b = 0; b < OB; ++b) {
          float32x4_t rw[K];
          const float32x4_t* w;
          if constexpr (kWeightsInRegisters) {
            w = &wv[b][i * K];
          } else {
            for (int j = 0; j < K; ++j) rw[j] = vld1q_dup_f32(weights[b] + i * K + j);
            w = rw;
          }
          const float32x4_t rowSum = RowSum<K, S, D>(taps, w, RowStart<K, S, D>(taps, w));
          // Each kernel row is summed on its own and then added. Float addition is not
          // associative, so merging the two steps can change the last bits of the result.
          acc[b][r] = vaddq_f32(acc[b][r], rowSum);
        }
      }
    }
    for (int b = 0; b < OB; ++b) {
      for (int r = 0; r < RB; ++r) vst1q_f32(rows[b][r] + x, acc[b][r]);
    }
  }
  // The columns beyond the last full group of four, such as 8 and 9 of a width of 10. A vector
  // step here would read and write past the end of the row.
  for (int32_t x = groups; x < out.width; ++x) {
    for (int r = 0; r < RB; ++r) {
      const float* window = plane + static_cast<size_t>((y + r) * S) * W + static_cast<size_t>(x) * S;
      for (int b = 0; b < OB; ++b) {
        rows[b][r][x] = SpatialTapSum<K, D>(window, W, weights[b], rows[b][r][x]);
      }
    }
  }
}

template <int K, int S, int D, int OB, int RB>
void OutputBlock(const FeatureMap& in, const ConvWeights& weights, const ConvBias* bias, int32_t biasTerm,
                 const FeatureMap& out, int32_t o) {
  // This overwrites whatever the planes held and has to come before the channel loop, which only
  // adds to them.
  for (int b = 0; b < OB; ++b) FillPlane(PlaneOf(out, o + b), out.planeStride, BiasOf(bias, biasTerm, o + b));
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* w[OB];
    for (int b = 0; b < OB; ++b) {
      // Weights are ordered by output channel, then input channel, then kernel row and column.
      // With K = 3 and 8 input channels, output channel 2 and input channel 1 start at (2 * 8 + 1)
      // * 9 = 153.
      w[b] = weights.data + (static_cast<size_t>(o + b) * static_cast<size_t>(in.channels) + c) * (K * K);
    }
    int32_t y = 0;
    for (; y + RB <= out.height; y += RB) AccumulateChannel<K, S, D, OB, RB>(in, c, w, out, o, y);
    // Rows that do not fill a block go singly: with RB = 2 and a height of 5, rows 0 to 3 go in
    // pairs and row 4 alone.
    for (; y < out.height; ++y) AccumulateChannel<K, S, D, OB, 1>(in, c, w, out, o, y);
  }
}

template <int K, int S, int D, int OB, int RB>
void SpatialConv(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                 FeatureMap* out) {
  if (out->channels < 1) return;
  int32_t o = 0;
  for (; o + OB <= out->channels; o += OB) OutputBlock<K, S, D, OB, RB>(*in, *weights, bias, biasTerm, *out, o);
  // Left-over output channels use the same code with OB = 1, so no plane beyond the last channel
  // is touched.
  for (; o < out->channels; ++o) OutputBlock<K, S, D, 1, RB>(*in, *weights, bias, biasTerm, *out, o);
}

}  // namespace

void CpuConv2x2S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<2, 1, 1, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  // Two output channels share the taps loaded for each input row, and two output rows are kept in
  // accumulators together.
  SpatialConv<3, 1, 1, 2, 2>(in, w, b, bt, out);
}
void CpuConv3x3S1D2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 2, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1D4(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 4, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1D8(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  // Three taps at distance 8 span 17 input columns and rows.
  SpatialConv<3, 1, 8, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  // Both output channels of a block reuse one de-interleaved load per input row.
  SpatialConv<3, 2, 1, 2, 1>(in, w, b, bt, out);
}
void CpuConv5x5S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<5, 1, 1, 1, 2>(in, w, b, bt, out);
}
void CpuConv5x5S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<5, 2, 1, 1, 1>(in, w, b, bt, out);
}
void CpuConv7x7S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<7, 1, 1, 1, 1>(in, w, b, bt, out);
}
void CpuConv7x7S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<7, 2, 1, 1, 1>(in, w, b, bt, out);
}
