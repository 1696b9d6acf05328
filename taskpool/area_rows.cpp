#include "taskpool/area_rows.h"

#include <algorithm>

#include "taskpool/neon.h"

namespace {

// Rows of bytes whose sum always fits a 16-bit lane.
constexpr int kRowsPer16BitSum = 257;

// Eight averages from two vectors of four sums.
uint8x8_t ScaledAverages(uint32x4_t sums0, uint32x4_t sums1, const float* recip) {
  const uint32x4_t limit = vdupq_n_u32(255);
  const float32x4_t v0 = vmulq_f32(vcvtq_f32_u32(sums0), vld1q_f32(recip));
  const float32x4_t v1 = vmulq_f32(vcvtq_f32_u32(sums1), vld1q_f32(recip + 4));
  // The float to integer conversion truncates toward zero.
  const uint16x4_t t0 = vmovn_u32(vminq_u32(vcvtq_u32_f32(v0), limit));
  const uint16x4_t t1 = vmovn_u32(vminq_u32(vcvtq_u32_f32(v1), limit));
  return vmovn_u16(vcombine_u16(t0, t1));
}

// Lane j of the result is the sum of the lanes of a[j].
uint32x4_t LaneTotals(const uint32x4_t a[4]) {
  uint32x2_t d[4];
  for (int j = 0; j < 4; ++j) d[j] = vadd_u32(vget_low_u32(a[j]), vget_high_u32(a[j]));
  return vcombine_u32(vpadd_u32(d[0], d[1]), vpadd_u32(d[2], d[3]));
}

uint32_t LaneTotal(uint32x4_t a) {
  const uint32x2_t d = vpadd_u32(vget_low_u32(a), vget_high_u32(a));
  return vget_lane_u32(d, 0) + vget_lane_u32(d, 1);
}

// Lanes of 4 q + (0, 1, 2, 3) below `width`.
uint32x4_t LanesBelow(int q, int32_t width) {
  static const uint32_t kIota[4] = {0, 1, 2, 3};
  return vcltq_u32(vaddq_u32(vld1q_u32(kIota), vdupq_n_u32(4 * q)), vdupq_n_u32(static_cast<uint32_t>(width)));
}

}  // namespace

void AreaSumColumns_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  for (int c = 0; c < count; ++c) sums[c] = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < count; ++c) sums[c] += src[r * pitch + c];
  }
}

void AreaSumColumns_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  for (int c = 0; c < count; c += 16) {
    uint32x4_t total[4] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
    for (int r0 = 0; r0 < rows; r0 += kRowsPer16BitSum) {
      const int r1 = std::min(rows, r0 + kRowsPer16BitSum);
      uint16x8_t lo = vdupq_n_u16(0);
      uint16x8_t hi = vdupq_n_u16(0);
      for (int r = r0; r < r1; ++r) {
        const uint8x16_t v = vld1q_u8(src + r * pitch + c);
        lo = vaddw_u8(lo, vget_low_u8(v));
        hi = vaddw_u8(hi, vget_high_u8(v));
      }
      total[0] = vaddw_u16(total[0], vget_low_u16(lo));
      total[1] = vaddw_u16(total[1], vget_high_u16(lo));
      total[2] = vaddw_u16(total[2], vget_low_u16(hi));
      total[3] = vaddw_u16(total[3], vget_high_u16(hi));
    }
    for (int k = 0; k < 4; ++k) vst1q_u32(sums + c + 4 * k, total[k]);
  }
}

void AreaSumColumns_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count) {
  const int bulk = count & ~15;
  AreaSumColumns_NEON(src, pitch, rows, sums, bulk);
  AreaSumColumns_C(src + bulk, pitch, rows, sums + bulk, count - bulk);
}

void AreaAverageBoxes_C(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip, int count,
                        uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    uint32_t sum = 0;
    for (int32_t c = bounds[i]; c < bounds[i + 1]; ++c) sum += sums[c - origin];
    out[i] = AreaScaledAverage(sum, recip[i]);
  }
}

template <int MaxWidth>
void AreaAverageBoxes_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                           int count, uint8_t* out) {
  for (int i = 0; i < count; i += 8) {
    uint32x4_t totals[2];
    for (int half = 0; half < 2; ++half) {
      uint32x4_t box[4];
      for (int j = 0; j < 4; ++j) {
        const int b = i + 4 * half + j;
        const uint32_t* p = sums + (bounds[b] - origin);
        const int32_t width = bounds[b + 1] - bounds[b];
        box[j] = vandq_u32(vld1q_u32(p), LanesBelow(0, width));
        for (int q = 1; q < MaxWidth / 4; ++q) box[j] = vaddq_u32(box[j], vandq_u32(vld1q_u32(p + 4 * q), LanesBelow(q, width)));
      }
      totals[half] = LaneTotals(box);
    }
    vst1_u8(out + i, ScaledAverages(totals[0], totals[1], recip + i));
  }
}

template <int MaxWidth>
void AreaAverageBoxes_Any_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                               int count, uint8_t* out) {
  const int bulk = count & ~7;
  AreaAverageBoxes_NEON<MaxWidth>(sums, origin, bounds, recip, bulk, out);
  AreaAverageBoxes_C(sums, origin, bounds + bulk, recip + bulk, count - bulk, out + bulk);
}

template <int K>
void AreaAverageUniformBoxes_C(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    uint32_t sum = 0;
    for (int k = 0; k < K; ++k) sum += sums[K * i + k];
    out[i] = AreaScaledAverage(sum, recip[i]);
  }
}

template <int K>
void AreaAverageUniformBoxes_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  static_assert(K >= 2 && K <= 4, "one deinterleaving load per four boxes");
  for (int i = 0; i < count; i += 8) {
    uint32x4_t totals[2];
    for (int half = 0; half < 2; ++half) {
      const uint32_t* p = sums + K * (i + 4 * half);
      if constexpr (K == 2) {
        const uint32x4x2_t v = vld2q_u32(p);
        totals[half] = vaddq_u32(v.val[0], v.val[1]);
      } else if constexpr (K == 3) {
        const uint32x4x3_t v = vld3q_u32(p);
        totals[half] = vaddq_u32(vaddq_u32(v.val[0], v.val[1]), v.val[2]);
      } else {
        const uint32x4x4_t v = vld4q_u32(p);
        totals[half] = vaddq_u32(vaddq_u32(v.val[0], v.val[1]), vaddq_u32(v.val[2], v.val[3]));
      }
    }
    vst1_u8(out + i, ScaledAverages(totals[0], totals[1], recip + i));
  }
}

template <int K>
void AreaAverageUniformBoxes_Any_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out) {
  const int bulk = count & ~7;
  AreaAverageUniformBoxes_NEON<K>(sums, recip, bulk, out);
  AreaAverageUniformBoxes_C<K>(sums + K * bulk, recip + bulk, count - bulk, out + bulk);
}

void AreaAveragePairBoxes_C(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                            int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    uint32_t first = 0, second = 0;
    for (int32_t p = bounds[i]; p < bounds[i + 1]; ++p) {
      first += sums[2 * (p - origin)];
      second += sums[2 * (p - origin) + 1];
    }
    out[2 * i] = AreaScaledAverage(first, recip[i]);
    out[2 * i + 1] = AreaScaledAverage(second, recip[i]);
  }
}

template <int MaxWidth>
void AreaAveragePairBoxes_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                               int count, uint8_t* out) {
  for (int i = 0; i < count; i += 8) {
    uint32x4_t firstTotals[2], secondTotals[2];
    for (int half = 0; half < 2; ++half) {
      uint32x4_t first[4], second[4];
      for (int j = 0; j < 4; ++j) {
        const int b = i + 4 * half + j;
        const uint32_t* p = sums + 2 * (bounds[b] - origin);
        const int32_t width = bounds[b + 1] - bounds[b];
        first[j] = vdupq_n_u32(0);
        second[j] = vdupq_n_u32(0);
        for (int q = 0; q < MaxWidth / 4; ++q) {
          const uint32x4x2_t v = vld2q_u32(p + 8 * q);
          const uint32x4_t inside = LanesBelow(q, width);
          first[j] = vaddq_u32(first[j], vandq_u32(v.val[0], inside));
          second[j] = vaddq_u32(second[j], vandq_u32(v.val[1], inside));
        }
      }
      firstTotals[half] = LaneTotals(first);
      secondTotals[half] = LaneTotals(second);
    }
    const uint8x8x2_t averages = {{ScaledAverages(firstTotals[0], firstTotals[1], recip + i),
                                   ScaledAverages(secondTotals[0], secondTotals[1], recip + i)}};
    vst2_u8(out + 2 * i, averages);
  }
}

template <int MaxWidth>
void AreaAveragePairBoxes_Any_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                                   int count, uint8_t* out) {
  const int bulk = count & ~7;
  AreaAveragePairBoxes_NEON<MaxWidth>(sums, origin, bounds, recip, bulk, out);
  AreaAveragePairBoxes_C(sums, origin, bounds + bulk, recip + bulk, count - bulk, out + 2 * bulk);
}

uint64_t AreaBoxSum_C(const uint8_t* src, ptrdiff_t pitch, int rows, int width) {
  uint64_t sum = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) sum += src[r * pitch + c];
  }
  return sum;
}

uint64_t AreaBoxSum_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, int width) {
  const int bulk = width & ~15;
  uint64_t sum = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = src + r * pitch;
    uint32x4_t acc = vdupq_n_u32(0);
    for (int c = 0; c < bulk; c += 16) acc = vpadalq_u16(acc, vpaddlq_u8(vld1q_u8(row + c)));
    sum += LaneTotal(acc) + AreaBoxSum_C(row + bulk, pitch, 1, width - bulk);
  }
  return sum;
}

void AreaPairBoxSum_C(const uint8_t* src, ptrdiff_t pitch, int rows, int pairs, uint64_t* first, uint64_t* second) {
  *first = 0;
  *second = 0;
  for (int r = 0; r < rows; ++r) {
    for (int p = 0; p < pairs; ++p) {
      *first += src[r * pitch + 2 * p];
      *second += src[r * pitch + 2 * p + 1];
    }
  }
}

void AreaPairBoxSum_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, int pairs, uint64_t* first,
                             uint64_t* second) {
  const int bulk = pairs & ~15;
  AreaPairBoxSum_C(src + 2 * bulk, pitch, rows, pairs - bulk, first, second);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = src + r * pitch;
    uint32x4_t a = vdupq_n_u32(0);
    uint32x4_t b = vdupq_n_u32(0);
    for (int p = 0; p < bulk; p += 16) {
      const uint8x16x2_t v = vld2q_u8(row + 2 * p);
      a = vpadalq_u16(a, vpaddlq_u8(v.val[0]));
      b = vpadalq_u16(b, vpaddlq_u8(v.val[1]));
    }
    *first += LaneTotal(a);
    *second += LaneTotal(b);
  }
}

template void AreaAverageBoxes_NEON<8>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAverageBoxes_NEON<16>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAverageBoxes_Any_NEON<8>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAverageBoxes_Any_NEON<16>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAveragePairBoxes_NEON<8>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAveragePairBoxes_NEON<16>(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
template void AreaAveragePairBoxes_Any_NEON<8>(const uint32_t*, int32_t, const int32_t*, const float*, int,
                                               uint8_t*);
template void AreaAveragePairBoxes_Any_NEON<16>(const uint32_t*, int32_t, const int32_t*, const float*, int,
                                                uint8_t*);
template void AreaAverageUniformBoxes_C<2>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_C<3>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_C<4>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_NEON<2>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_NEON<3>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_NEON<4>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_Any_NEON<2>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_Any_NEON<3>(const uint32_t*, const float*, int, uint8_t*);
template void AreaAverageUniformBoxes_Any_NEON<4>(const uint32_t*, const float*, int, uint8_t*);
