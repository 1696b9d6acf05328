#include "taskpool/area_rows.h"

#include <algorithm>

#include "taskpool/neon.h"

namespace {

// Rows whose bytes always fit a 16-bit lane, and rows whose byte pairs do.
constexpr int kRowsPerByteSum = 257;
constexpr int kRowsPerPairSum = 128;

// How far ahead along a row the box and column sums prefetch: a few strips,
// enough to cover the memory latency while the other rows are summed.
constexpr int kPrefetchAhead = 512;

// The four u32 sums of adjacent pairs of 16-bit lanes (boxes of 2 lanes), of
// adjacent quads (4), and so on; Lanes is the box width in 16-bit lanes.
template <int Lanes>
void StoreLaneBoxSums(uint16x8_t v, uint32_t* sums) {
  if constexpr (Lanes == 1) {
    vst1q_u32(sums, vaddq_u32(vld1q_u32(sums), vmovl_u16(vget_low_u16(v))));
    vst1q_u32(sums + 4, vaddq_u32(vld1q_u32(sums + 4), vmovl_u16(vget_high_u16(v))));
  } else {
    const uint32x4_t pairs = vpaddlq_u16(v);
    if constexpr (Lanes == 2) {
      vst1q_u32(sums, vaddq_u32(vld1q_u32(sums), pairs));
    } else {
      const uint32x2_t quads = vpadd_u32(vget_low_u32(pairs), vget_high_u32(pairs));
      if constexpr (Lanes == 4) {
        vst1_u32(sums, vadd_u32(vld1_u32(sums), quads));
      } else {
        static_assert(Lanes == 8, "a vector holds at most one box");
        sums[0] += vget_lane_u32(quads, 0) + vget_lane_u32(quads, 1);
      }
    }
  }
}

// Eight averages of eight sums. Sums stay below 2^31 and averages below 256,
// so the signed conversion (a single instruction everywhere) gives the same
// values as an unsigned one, truncated toward zero; once limited to 255 they
// narrow without saturation, which SIMDe spells out in several instructions.
uint8x8_t ScaledAverages(const uint32_t* sums, const float* recip) {
  const int32x4_t limit = vdupq_n_s32(255);
  const auto four = [&](int at) {
    const float32x4_t v = vmulq_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(vld1q_u32(sums + at))), vld1q_f32(recip + at));
    return vmovn_u32(vreinterpretq_u32_s32(vminq_s32(vcvtq_s32_f32(v), limit)));
  };
  return vmovn_u16(vcombine_u16(four(0), four(4)));
}

// The even and the odd bytes of 16 x V columns added over `rows` rows (at
// most 257) in 16-bit lanes, then stored as 32-bit column sums in order
// (added to what `sums` holds with `accumulate`). A whole cache line of each
// row is read at a time.
template <int V>
void ColumnSums(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, bool accumulate) {
  const uint16x8_t lowByte = vdupq_n_u16(0x00FF);
  // The loops over v are unrolled so that the lanes stay in registers.
  uint16x8_t even[V], odd[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) even[v] = odd[v] = vdupq_n_u16(0);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* p = src + r * pitch;
    // The strips walk down many rows at once, more streams than the
    // hardware prefetchers follow: each row's next strips are asked for.
    __builtin_prefetch(p + kPrefetchAhead);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      const uint16x8_t bytes = vreinterpretq_u16_u8(vld1q_u8(p + 16 * v));
      even[v] = vaddq_u16(even[v], vandq_u16(bytes, lowByte));
      odd[v] = vaddq_u16(odd[v], vshrq_n_u16(bytes, 8));
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const uint16x8x2_t ordered = vzipq_u16(even[v], odd[v]);
    const uint16x4_t parts[4] = {vget_low_u16(ordered.val[0]), vget_high_u16(ordered.val[0]),
                                 vget_low_u16(ordered.val[1]), vget_high_u16(ordered.val[1])};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      uint32_t* out = sums + 16 * v + 4 * k;
      vst1q_u32(out, accumulate ? vaddw_u16(vld1q_u32(out), parts[k]) : vmovl_u16(parts[k]));
    }
  }
}

}  // namespace

void AreaSumColumns_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  std::fill(sums, sums + count, 0u);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < count; ++c) sums[c] += src[r * pitch + c];
  }
}

// Columns kept in registers over the rows (257 rows at a time), 64 at a
// time while they last, then 16.
void AreaSumColumns_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  for (int r0 = 0; r0 < rows; r0 += kRowsPerByteSum) {
    const int n = std::min(rows - r0, kRowsPerByteSum);
    const uint8_t* s = src + r0 * pitch;
    int c = 0;
    for (; c + 64 <= count; c += 64) ColumnSums<4>(s + c, pitch, n, sums + c, r0 > 0);
    for (; c < count; c += 16) ColumnSums<1>(s + c, pitch, n, sums + c, r0 > 0);
  }
}

void AreaSumColumns_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  const int bulk = count & ~15;
  AreaSumColumns_NEON(src, pitch, rows, sums, bulk);
  AreaSumColumns_C(src + bulk, pitch, rows, sums + bulk, count - bulk);
}

template <int S>
void AreaRunningSums_C(const uint32_t* in, uint32_t* out, int count) {
  for (int k = 0; k < S; ++k) out[k] = 0;
  for (int k = 0; k < count; ++k) out[k + S] = out[k] + in[k];
}

// Running sums of the four lanes of `v` alone: each lane gets its
// neighbours S and 2S below (log steps within the register).
template <int S>
uint32x4_t LaneRunningSums(uint32x4_t v) {
  const uint32x4_t zero = vdupq_n_u32(0);
  if constexpr (S == 1) v = vaddq_u32(v, vextq_u32(zero, v, 3));
  return vaddq_u32(v, vextq_u32(zero, v, 2));
}

// The last S running sums of `v`, repeated across the register: what the
// next four lanes start from.
template <int S>
uint32x4_t LastSums(uint32x4_t v) {
  if constexpr (S == 1) {
    return vdupq_lane_u32(vget_high_u32(v), 1);
  } else {
    return vcombine_u32(vget_high_u32(v), vget_high_u32(v));
  }
}

// Eight sums per step where they last: both halves are summed apart, the
// upper half takes the lower one's last sums, and only then does the carry
// of the step before join in, so that one add per step waits on the last.
template <int S>
void AreaRunningSums_NEON(const uint32_t* in, uint32_t* out, int count) {
  static_assert(S == 1 || S == 2, "single columns or interleaved pairs");
  uint32x4_t carry = vdupq_n_u32(0);
  for (int k = 0; k < S; ++k) out[k] = 0;
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const uint32x4_t lo = LaneRunningSums<S>(vld1q_u32(in + k));
    const uint32x4_t hi = vaddq_u32(LaneRunningSums<S>(vld1q_u32(in + k + 4)), LastSums<S>(lo));
    vst1q_u32(out + k + S, vaddq_u32(lo, carry));
    carry = vaddq_u32(hi, carry);
    vst1q_u32(out + k + 4 + S, carry);
    carry = LastSums<S>(carry);
  }
  if (k < count) vst1q_u32(out + k + S, vaddq_u32(LaneRunningSums<S>(vld1q_u32(in + k)), carry));
}

template <int S>
void AreaRunningSums_Any_NEON(const uint32_t* in, uint32_t* out, int count) {
  const int bulk = count & ~3;
  AreaRunningSums_NEON<S>(in, out, bulk);
  // The twin's step, continuing from the sums so far.
  for (int k = bulk; k < count; ++k) out[k + S] = out[k] + in[k];
}

template <int K>
void AreaSumUniformBoxes_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  std::fill(sums, sums + count, 0u);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < K; ++k) sums[i] += src[r * pitch + K * i + k];
    }
  }
}

// Pairwise adds: each row's byte pairs go into 16-bit lanes (128 rows fit),
// then adjacent lanes are folded into boxes.
template <int K>
void AreaSumUniformBoxes_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  static_assert(K == 2 || K == 4 || K == 8 || K == 16, "boxes of whole byte pairs up to one register");
  constexpr int kBoxesPerVector = 16 / K;
  std::fill(sums, sums + count, 0u);
  for (int i = 0; i < count; i += 4 * kBoxesPerVector) {
    const uint8_t* s = src + K * i;
    for (int r0 = 0; r0 < rows; r0 += kRowsPerPairSum) {
      const int r1 = std::min(rows, r0 + kRowsPerPairSum);
      uint16x8_t a0 = vdupq_n_u16(0), a1 = a0, a2 = a0, a3 = a0;
      for (int r = r0; r < r1; ++r) {
        const uint8_t* p = s + r * pitch;
        __builtin_prefetch(p + kPrefetchAhead);
        a0 = vpadalq_u8(a0, vld1q_u8(p));
        a1 = vpadalq_u8(a1, vld1q_u8(p + 16));
        a2 = vpadalq_u8(a2, vld1q_u8(p + 32));
        a3 = vpadalq_u8(a3, vld1q_u8(p + 48));
      }
      uint32_t* out = sums + i;
      StoreLaneBoxSums<K / 2>(a0, out);
      StoreLaneBoxSums<K / 2>(a1, out + kBoxesPerVector);
      StoreLaneBoxSums<K / 2>(a2, out + 2 * kBoxesPerVector);
      StoreLaneBoxSums<K / 2>(a3, out + 3 * kBoxesPerVector);
    }
  }
}

template <int K>
void AreaSumUniformBoxes_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  const int bulk = count - count % (64 / K);
  AreaSumUniformBoxes_NEON<K>(src, pitch, rows, sums, bulk);
  AreaSumUniformBoxes_C<K>(src + K * bulk, pitch, rows, sums + bulk, count - bulk);
}

template <int K>
void AreaSumUniformPairBoxes_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                               int count) {
  std::fill(first, first + count, 0u);
  std::fill(second, second + count, 0u);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < K; ++k) {
        first[i] += src[r * pitch + 2 * (K * i + k)];
        second[i] += src[r * pitch + 2 * (K * i + k) + 1];
      }
    }
  }
}

// Each 16-bit lane is one pair: its low byte the first, its high byte the
// second channel. The lanes of each channel add up over the rows, then
// adjacent lanes fold into boxes.
template <int K>
void AreaSumUniformPairBoxes_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                                  int count) {
  static_assert(K == 2 || K == 4, "boxes of up to half a register of pairs");
  constexpr int kBoxesPerVector = 8 / K;
  const uint16x8_t lowByte = vdupq_n_u16(0x00FF);
  std::fill(first, first + count, 0u);
  std::fill(second, second + count, 0u);
  for (int i = 0; i < count; i += 2 * kBoxesPerVector) {
    const uint8_t* s = src + 2 * K * i;
    for (int r0 = 0; r0 < rows; r0 += kRowsPerByteSum) {
      const int r1 = std::min(rows, r0 + kRowsPerByteSum);
      uint16x8_t a0 = vdupq_n_u16(0), a1 = a0, b0 = a0, b1 = a0;
      for (int r = r0; r < r1; ++r) {
        const uint8_t* p = s + r * pitch;
        __builtin_prefetch(p + kPrefetchAhead);
        const uint16x8_t v0 = vreinterpretq_u16_u8(vld1q_u8(p));
        const uint16x8_t v1 = vreinterpretq_u16_u8(vld1q_u8(p + 16));
        a0 = vaddq_u16(a0, vandq_u16(v0, lowByte));
        b0 = vaddq_u16(b0, vshrq_n_u16(v0, 8));
        a1 = vaddq_u16(a1, vandq_u16(v1, lowByte));
        b1 = vaddq_u16(b1, vshrq_n_u16(v1, 8));
      }
      StoreLaneBoxSums<K>(a0, first + i);
      StoreLaneBoxSums<K>(a1, first + i + kBoxesPerVector);
      StoreLaneBoxSums<K>(b0, second + i);
      StoreLaneBoxSums<K>(b1, second + i + kBoxesPerVector);
    }
  }
}

template <int K>
void AreaSumUniformPairBoxes_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                                      int count) {
  const int bulk = count - count % (16 / K);
  AreaSumUniformPairBoxes_NEON<K>(src, pitch, rows, first, second, bulk);
  AreaSumUniformPairBoxes_C<K>(src + 2 * K * bulk, pitch, rows, first + bulk, second + bulk, count - bulk);
}

void AreaScaledAverages_C(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) out[i] = AreaScaledAverage(sums[i], recip[i]);
}

void AreaScaledAverages_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  for (int i = 0; i < count; i += 8) vst1_u8(out + i, ScaledAverages(sums + i, recip + i));
}

void AreaScaledAverages_Any_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  const int bulk = count & ~7;
  AreaScaledAverages_NEON(sums, recip, bulk, out);
  AreaScaledAverages_C(sums + bulk, recip + bulk, count - bulk, out + bulk);
}

void AreaScaledPairAverages_C(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                              uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    out[2 * i] = AreaScaledAverage(first[i], recip[i]);
    out[2 * i + 1] = AreaScaledAverage(second[i], recip[i]);
  }
}

void AreaScaledPairAverages_NEON(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                                 uint8_t* out) {
  for (int i = 0; i < count; i += 8) {
    const uint8x8x2_t pairs = {{ScaledAverages(first + i, recip + i), ScaledAverages(second + i, recip + i)}};
    vst2_u8(out + 2 * i, pairs);
  }
}

void AreaScaledPairAverages_Any_NEON(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                                     uint8_t* out) {
  const int bulk = count & ~7;
  AreaScaledPairAverages_NEON(first, second, recip, bulk, out);
  AreaScaledPairAverages_C(first + bulk, second + bulk, recip + bulk, count - bulk, out + 2 * bulk);
}

template void AreaRunningSums_C<1>(const uint32_t*, uint32_t*, int);
template void AreaRunningSums_C<2>(const uint32_t*, uint32_t*, int);
template void AreaRunningSums_NEON<1>(const uint32_t*, uint32_t*, int);
template void AreaRunningSums_NEON<2>(const uint32_t*, uint32_t*, int);
template void AreaRunningSums_Any_NEON<1>(const uint32_t*, uint32_t*, int);
template void AreaRunningSums_Any_NEON<2>(const uint32_t*, uint32_t*, int);

#define QV_INSTANTIATE_UNIFORM(K)                                                            \
  template void AreaSumUniformBoxes_C<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, int);    \
  template void AreaSumUniformBoxes_NEON<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, int); \
  template void AreaSumUniformBoxes_Any_NEON<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, int);
QV_INSTANTIATE_UNIFORM(2)
QV_INSTANTIATE_UNIFORM(4)
QV_INSTANTIATE_UNIFORM(8)
QV_INSTANTIATE_UNIFORM(16)
#undef QV_INSTANTIATE_UNIFORM

#define QV_INSTANTIATE_UNIFORM_PAIRS(K)                                                                     \
  template void AreaSumUniformPairBoxes_C<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, uint32_t*, int);    \
  template void AreaSumUniformPairBoxes_NEON<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, uint32_t*, int); \
  template void AreaSumUniformPairBoxes_Any_NEON<K>(const uint8_t*, ptrdiff_t, int, uint32_t*, uint32_t*, int);
QV_INSTANTIATE_UNIFORM_PAIRS(2)
QV_INSTANTIATE_UNIFORM_PAIRS(4)
#undef QV_INSTANTIATE_UNIFORM_PAIRS
