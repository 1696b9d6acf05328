#include "taskpool/bilinear_rows.h"

#include <cstring>

#include "taskpool/neon.h"
#include "taskpool/neon_gather.h"

namespace {

// Byte lane L of `v` from srcRow[index[L]]; lanes must be constants on ARM.
template <int L>
uint8x8_t GatherLanes(const uint8_t* srcRow, const uint16_t* index, uint8x8_t v) {
  v = vld1_lane_u8(srcRow + index[L], v, L);
  if constexpr (L > 0) {
    return GatherLanes<L - 1>(srcRow, index, v);
  } else {
    return v;
  }
}

// Whether x1 = x0 + 1 in all eight lanes.
bool NeighbourPairs(const uint16_t* x0, const uint16_t* x1) {
  const uint16x8_t step = vsubq_u16(vld1q_u16(x1), vld1q_u16(x0));
  const uint8x8_t ones = vmovn_u16(vceqq_u16(step, vdupq_n_u16(1)));
  return vget_lane_u64(vreinterpret_u64_u8(ones), 0) == ~uint64_t{0};
}

}  // namespace

void InterpolateRowU8_C(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* w) {
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<uint16_t>(srcRow[x0[i]] * (256 - w[i]) + srcRow[x1[i]] * w[i]);
  }
}

void InterpolateRowU8_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* w) {
  const uint16x8_t full = vdupq_n_u16(256);
  const uint16x8_t lowByte = vdupq_n_u16(0x00FF);
  for (int i = 0; i < count; i += 8) {
    uint16x8_t left, right;
    if (NeighbourPairs(x0 + i, x1 + i)) {
      // Away from the borders each output reads two neighbours: one 16-bit
      // gather per lane, split into its bytes (little-endian: left is low).
      const uint16x8_t pairs = GatherPairs<7>(srcRow, x0 + i, vdupq_n_u16(0));
      left = vandq_u16(pairs, lowByte);
      right = vshrq_n_u16(pairs, 8);
    } else {
      left = vmovl_u8(GatherLanes<7>(srcRow, x0 + i, vdup_n_u8(0)));
      right = vmovl_u8(GatherLanes<7>(srcRow, x1 + i, vdup_n_u8(0)));
    }
    const uint16x8_t weight = vld1q_u16(w + i);
    // The sum is at most 65280, so 16-bit lanes hold it exactly.
    vst1q_u16(out + i, vmlaq_u16(vmulq_u16(left, vsubq_u16(full, weight)), right, weight));
  }
}

// out[i] = (srcRow[2i] + srcRow[2i + 1]) x 128: pairwise adds.
void InterpolateRowHalf_C(const uint8_t* srcRow, uint16_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint16_t>((srcRow[2 * i] + srcRow[2 * i + 1]) << 7);
}

void InterpolateRowHalf_NEON(const uint8_t* srcRow, uint16_t* out, int count) {
  for (int i = 0; i < count; i += 8) vst1q_u16(out + i, vshlq_n_u16(vpaddlq_u8(vld1q_u8(srcRow + 2 * i)), 7));
}

void InterpolateRowHalf_Any_NEON(const uint8_t* srcRow, uint16_t* out, int count) {
  const int bulk = count & ~7;
  InterpolateRowHalf_NEON(srcRow, out, bulk);
  InterpolateRowHalf_C(srcRow + 2 * bulk, out + bulk, count - bulk);
}

void DownscaleRowsHalf_C(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count) {
  for (int i = 0; i < count; ++i) {
    dst[i] = static_cast<uint8_t>((row0[2 * i] + row0[2 * i + 1] + row1[2 * i] + row1[2 * i + 1]) >> 2);
  }
}

void DownscaleRowsHalf_NEON(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count) {
  for (int i = 0; i < count; i += 16) {
    const auto half = [&](int h) {
      const int at = 2 * i + 16 * h;
      return vshrn_n_u16(vpadalq_u8(vpaddlq_u8(vld1q_u8(row0 + at)), vld1q_u8(row1 + at)), 2);
    };
    vst1q_u8(dst + i, vcombine_u8(half(0), half(1)));
  }
}

void DownscaleRowsHalf_Any_NEON(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int count) {
  const int bulk = count & ~15;
  DownscaleRowsHalf_NEON(row0, row1, dst, bulk);
  DownscaleRowsHalf_C(row0 + 2 * bulk, row1 + 2 * bulk, dst + bulk, count - bulk);
}

void InterpolateRowU8_Any_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* w) {
  const int bulk = count & ~7;
  InterpolateRowU8_NEON(srcRow, out, bulk, x0, x1, w);
  InterpolateRowU8_C(srcRow, out + bulk, count - bulk, x0 + bulk, x1 + bulk, w + bulk);
}

void BlendRowsU16_C(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, uint32_t w) {
  for (int i = 0; i < count; ++i) {
    const uint32_t v = (row0[i] * (256 - w) + row1[i] * w) >> 16;
    dst[i] = static_cast<uint8_t>(v < 255 ? v : 255);
  }
}

void BlendRowsU16_NEON(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, uint32_t w) {
  const uint16x4_t w0 = vdup_n_u16(static_cast<uint16_t>(256 - w));
  const uint16x4_t w1 = vdup_n_u16(static_cast<uint16_t>(w));
  for (int i = 0; i < count; i += 16) {
    // Four lanes at a time: the blend needs 32 bits before the shift.
    const auto quarter = [&](int q) {
      return vshrn_n_u32(vmlal_u16(vmull_u16(vld1_u16(row0 + i + 4 * q), w0), vld1_u16(row1 + i + 4 * q), w1), 16);
    };
    // The saturating narrow is the limit to 255.
    const uint8x8_t lo = vqmovn_u16(vcombine_u16(quarter(0), quarter(1)));
    const uint8x8_t hi = vqmovn_u16(vcombine_u16(quarter(2), quarter(3)));
    vst1q_u8(dst + i, vcombine_u8(lo, hi));
  }
}

void BlendRowsU16_Any_NEON(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, uint32_t w) {
  const int bulk = count & ~15;
  BlendRowsU16_NEON(row0, row1, dst, bulk, w);
  BlendRowsU16_C(row0 + bulk, row1 + bulk, dst + bulk, count - bulk, w);
}

void InterpolateRowRgb_C(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* columns) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = srcRow + columns[2 * i];
    const uint32_t wl = columns[2 * i + 1];
    for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<uint16_t>(p[k] * wl + p[k + 3] * (256 - wl));
  }
}

void InterpolateRowRgb_NEON(const uint8_t* srcRow, uint16_t* out, int count, const uint16_t* columns) {
  // One pixel pair per column, interleaved: an 8-byte load holds the left
  // pixel's channels in lanes 0..2 and the right one's in 3..5, so nothing is
  // deinterleaved. out = right x 256 + (left - right) x wl, in 16-bit lanes
  // that wrap: the exact sum (0..65280) fits, so the wrapped terms cancel.
  for (int i = 0; i < count; ++i) {
    const uint16x8_t pair = vmovl_u8(vld1_u8(srcRow + columns[2 * i]));
    const uint16x8_t right = vextq_u16(pair, pair, 3);
    const uint16x8_t value = vmlaq_u16(vshlq_n_u16(right, 8), vsubq_u16(pair, right), vdupq_n_u16(columns[2 * i + 1]));
    // Four lanes stored, three kept: the next column's store (or the scalar
    // tail) overwrites the fourth.
    vst1_u16(out + 3 * i, vget_low_u16(value));
  }
}

void InterpolateRowRgb_Any_NEON(const uint8_t* srcRow, int rowBytes, uint16_t* out, int count,
                                const uint16_t* columns) {
  // The vector kernel reads eight bytes and writes four 16-bit values per
  // column: it stops before the columns whose load would leave the row and
  // before the last column, whose fourth value would leave `out`.
  int bulk = count - 1;
  while (bulk > 0 && columns[2 * (bulk - 1)] + 8 > rowBytes) --bulk;
  if (bulk < 0) bulk = 0;
  InterpolateRowRgb_NEON(srcRow, out, bulk, columns);
  InterpolateRowRgb_C(srcRow, out + 3 * bulk, count - bulk, columns + 2 * bulk);
}
