// The direct kernels of size 2 and above, from one template: output channels
// and output rows in blocks, four output columns per vector step, the columns
// left over one at a time.
#include <algorithm>
#include <cstddef>

#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/direct_conv_math.h"
#include "taskpool/neon.h"

namespace {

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
// tap; stride 2 splits sixteen consecutive columns into even and odd lanes
// and shifts them. kReach is the floats a group reads from its first input
// column: groups that would read past the input row are left to the
// one-value-at-a-time columns.
template <int K, int S, int D>
struct RowTaps;

template <int K, int D>
struct RowTaps<K, 1, D> {
  static constexpr int kReach = (K - 1) * D + 4;
  const float* p;
  void Load(const float* row) { p = row; }
  void LoadEdge(const float* row) { p = row; }
  template <int J>
  float32x4_t Tap() const {
    return vld1q_f32(p + J * D);
  }
};

template <int K>
struct RowTaps<K, 2, 1> {
  static constexpr int kReach = 16;
  float32x4_t even0, odd0, even1, odd1;
  void Load(const float* row) {
    const float32x4x2_t a = vld2q_f32(row);
    const float32x4x2_t b = vld2q_f32(row + 8);
    even0 = a.val[0], odd0 = a.val[1], even1 = b.val[0], odd1 = b.val[1];
  }
  // The same taps from exactly the columns the windows use (up to 6 + K after
  // the group's first), for the groups at the end of a row.
  void LoadEdge(const float* row) {
    const float32x4x2_t a = vld2q_f32(row);
    even0 = a.val[0], odd0 = a.val[1];
    even1 = odd1 = vdupq_n_f32(0.0f);
    if constexpr (K >= 3) even1 = vsetq_lane_f32(row[8], even1, 0);
    if constexpr (K >= 5) {
      odd1 = vsetq_lane_f32(row[9], odd1, 0);
      even1 = vsetq_lane_f32(row[10], even1, 1);
    }
    if constexpr (K >= 7) {
      odd1 = vsetq_lane_f32(row[11], odd1, 1);
      even1 = vsetq_lane_f32(row[12], even1, 2);
    }
  }
  template <int J>
  float32x4_t Tap() const {
    if constexpr (J % 2 == 0) {
      return ExtractFrom<J / 2>(even0, even1);
    } else {
      return ExtractFrom<J / 2>(odd0, odd1);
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

void FillPlane(float* p, int32_t floats, float value) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t i = 0;
  for (; i + 4 <= floats; i += 4) vst1q_f32(p + i, v);
  for (; i < floats; ++i) p[i] = value;
}

// The output columns whose four-column groups may load a whole kReach of
// floats without passing the end of the input row; the other full groups
// load exactly the columns they use.
template <int K, int S, int D>
int32_t FastColumns(int32_t inWidth, int32_t outWidth) {
  constexpr int kReach = RowTaps<K, S, D>::kReach;
  if (inWidth < kReach) return 0;
  const int32_t lastStart = (inWidth - kReach) / S;  // the last first column whose group fits
  return std::min(outWidth / 4, lastStart / 4 + 1) * 4;
}

// OB output channels and RB output rows at a time, for one input channel c.
template <int K, int S, int D, int OB, int RB>
void AccumulateChannel(const FeatureMap& in, int32_t c, const float* const* weights, const float32x4_t* wv,
                       const FeatureMap& out, int32_t o, int32_t y, int32_t fastColumns) {
  const int32_t W = in.width;
  const float* plane = PlaneOf(in, c);
  float* rows[OB][RB];
#pragma GCC unroll 7
  for (int b = 0; b < OB; ++b) {
#pragma GCC unroll 7
    for (int r = 0; r < RB; ++r) rows[b][r] = PlaneOf(out, o + b) + static_cast<size_t>(y + r) * out.width;
  }
  const int32_t groups = out.width / 4 * 4;
  for (int32_t x = 0; x < groups; x += 4) {
    float32x4_t acc[OB][RB];
#pragma GCC unroll 7
    for (int b = 0; b < OB; ++b) {
#pragma GCC unroll 7
      for (int r = 0; r < RB; ++r) acc[b][r] = vld1q_f32(rows[b][r] + x);
    }
#pragma GCC unroll 7
    for (int i = 0; i < K; ++i) {
#pragma GCC unroll 7
      for (int r = 0; r < RB; ++r) {
        RowTaps<K, S, D> taps;
        const float* source = plane + static_cast<size_t>((y + r) * S + i * D) * W + static_cast<size_t>(x) * S;
        if (x < fastColumns) {
          taps.Load(source);
        } else {
          taps.LoadEdge(source);
        }
#pragma GCC unroll 7
        for (int b = 0; b < OB; ++b) {
          const float32x4_t* w = wv + (b * K + i) * K;
          const float32x4_t rowSum = RowSum<K, S, D>(taps, w, RowStart<K, S, D>(taps, w));
          acc[b][r] = vaddq_f32(acc[b][r], rowSum);
        }
      }
    }
#pragma GCC unroll 7
    for (int b = 0; b < OB; ++b) {
#pragma GCC unroll 7
      for (int r = 0; r < RB; ++r) vst1q_f32(rows[b][r] + x, acc[b][r]);
    }
  }
  for (int32_t x = groups; x < out.width; ++x) {
#pragma GCC unroll 7
    for (int r = 0; r < RB; ++r) {
      const float* window = plane + static_cast<size_t>((y + r) * S) * W + static_cast<size_t>(x) * S;
#pragma GCC unroll 7
      for (int b = 0; b < OB; ++b) {
        rows[b][r][x] = SpatialTapSum<K, D>(window, W, weights[b], rows[b][r][x]);
      }
    }
  }
}

template <int K, int S, int D, int OB, int RB>
void OutputBlock(const FeatureMap& in, const ConvWeights& weights, const ConvBias* bias, int32_t biasTerm,
                 const FeatureMap& out, int32_t o) {
  for (int b = 0; b < OB; ++b) FillPlane(PlaneOf(out, o + b), out.planeStride, BiasOf(bias, biasTerm, o + b));
  const int32_t fastColumns = FastColumns<K, S, D>(in.width, out.width);
  // The k x k weights of each output channel of the block, broadcast once per input channel.
  float32x4_t wv[OB * K * K];
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* w[OB];
    for (int b = 0; b < OB; ++b) {
      w[b] = weights.data + (static_cast<size_t>(o + b) * static_cast<size_t>(in.channels) + c) * (K * K);
      for (int t = 0; t < K * K; ++t) wv[b * K * K + t] = vdupq_n_f32(w[b][t]);
    }
    int32_t y = 0;
    for (; y + RB <= out.height; y += RB) AccumulateChannel<K, S, D, OB, RB>(in, c, w, wv, out, o, y, fastColumns);
    for (; y < out.height; ++y) AccumulateChannel<K, S, D, OB, 1>(in, c, w, wv, out, o, y, fastColumns);
  }
}

template <int K, int S, int D, int OB, int RB>
void SpatialConv(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                 FeatureMap* out) {
  if (out->channels < 1) return;
  int32_t o = 0;
  for (; o + OB <= out->channels; o += OB) OutputBlock<K, S, D, OB, RB>(*in, *weights, bias, biasTerm, *out, o);
  for (; o < out->channels; ++o) OutputBlock<K, S, D, 1, RB>(*in, *weights, bias, biasTerm, *out, o);
}

}  // namespace

void CpuConv2x2S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<2, 1, 1, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 1, 2, 2>(in, w, b, bt, out);
}
void CpuConv3x3S1D2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 2, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1D4(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 4, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S1D8(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 1, 8, 1, 1>(in, w, b, bt, out);
}
void CpuConv3x3S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<3, 2, 1, 2, 1>(in, w, b, bt, out);
}
void CpuConv5x5S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<5, 1, 1, 1, 2>(in, w, b, bt, out);
}
void CpuConv5x5S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<5, 2, 1, 2, 1>(in, w, b, bt, out);
}
void CpuConv7x7S1(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<7, 1, 1, 1, 1>(in, w, b, bt, out);
}
void CpuConv7x7S2(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) {
  SpatialConv<7, 2, 1, 2, 1>(in, w, b, bt, out);
}
