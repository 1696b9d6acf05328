/*
 * Thresholds rows of 8-bit samples and narrows running extremes over them, 16 entries per NEON
 * step. The extreme kernels only merge into *lo and *hi, so the caller seeds the pair and can pass
 * it from row to row, and a wrapper can run bulk and tail in turn on it with no joining step. A
 * count of 37 goes as 32 entries through NEON and 5 through the scalar loop.
 */
#include "style/mask_rows.h"

#include <algorithm>

#include "taskpool/neon.h"

namespace {

// The 16 lanes folded into one minimum and one maximum (pairwise, A32 only).
void Fold(uint8x16_t lo, uint8x16_t hi, uint8_t* outLo, uint8_t* outHi) {
  uint8x8_t l = vpmin_u8(vget_low_u8(lo), vget_high_u8(lo));
  uint8x8_t h = vpmax_u8(vget_low_u8(hi), vget_high_u8(hi));
  // Each pass pairs neighbours, so the 8 candidates shrink to 4, 2 and 1; lane 0 then holds the
  // extreme of all 16.
  for (int i = 0; i < 3; ++i) {
    l = vpmin_u8(l, l);
    h = vpmax_u8(h, h);
  }
  *outLo = std::min(*outLo, vget_lane_u8(l, 0));
  *outHi = std::max(*outHi, vget_lane_u8(h, 0));
}

}  // namespace

void ThresholdRow_C(const uint8_t* src, uint8_t* dst, int count, uint8_t t) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] > t ? 255 : 0;
}

void ThresholdRow_NEON(const uint8_t* src, uint8_t* dst, int count, uint8_t t) {
  const uint8x16_t tt = vdupq_n_u8(t);
  // The compare sets a lane to all ones, which is the scalar 255. A count of 20 would load and
  // store 32 bytes, hence the multiple of 16.
  for (int i = 0; i < count; i += 16) vst1q_u8(dst + i, vcgtq_u8(vld1q_u8(src + i), tt));
}

void ThresholdRow_Any_NEON(const uint8_t* src, uint8_t* dst, int count, uint8_t t) {
  const int bulk = count & ~15;
  ThresholdRow_NEON(src, dst, bulk, t);
  ThresholdRow_C(src + bulk, dst + bulk, count - bulk, t);
}

void MinMaxRow_C(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi) {
  for (int i = 0; i < count; ++i) {
    *lo = std::min(*lo, row[i]);
    *hi = std::max(*hi, row[i]);
  }
}

void MinMaxRow_NEON(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi) {
  if (count < 16) return;
  // 255 and 0 are neutral starts: the first vector replaces them whatever it holds.
  uint8x16_t l = vdupq_n_u8(255), h = vdupq_n_u8(0);
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t v = vld1q_u8(row + i);
    l = vminq_u8(l, v);
    h = vmaxq_u8(h, v);
  }
  Fold(l, h, lo, hi);
}

void MinMaxRow_Any_NEON(const uint8_t* row, int count, uint8_t* lo, uint8_t* hi) {
  const int bulk = count & ~15;
  MinMaxRow_NEON(row, bulk, lo, hi);
  MinMaxRow_C(row + bulk, count - bulk, lo, hi);
}

void GatedMinMaxRow_C(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi) {
  for (int i = 0; i < count; ++i) {
    // Only exactly 255 admits an entry, 254 does not; with none admitted, lo and hi stay as they
    // were.
    if (gate[i] != 255) continue;
    *lo = std::min(*lo, row[i]);
    *hi = std::max(*hi, row[i]);
  }
}

void GatedMinMaxRow_NEON(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi) {
  if (count < 16) return;
  const uint8x16_t full = vdupq_n_u8(255);
  uint8x16_t l = full, h = vdupq_n_u8(0);
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t v = vld1q_u8(row + i);
    // All ones where admitted, else 0: a sample of 40 under gate 254 becomes 255 for the minimum
    // and 0 for the maximum, so it can move neither.
    const uint8x16_t admitted = vceqq_u8(vld1q_u8(gate + i), full);
    // Entries the gate leaves out count as 255 for the minimum, 0 for the maximum.
    l = vminq_u8(l, vorrq_u8(v, vmvnq_u8(admitted)));
    h = vmaxq_u8(h, vandq_u8(v, admitted));
  }
  Fold(l, h, lo, hi);
}

void GatedMinMaxRow_Any_NEON(const uint8_t* row, const uint8_t* gate, int count, uint8_t* lo, uint8_t* hi) {
  const int bulk = count & ~15;
  GatedMinMaxRow_NEON(row, gate, bulk, lo, hi);
  GatedMinMaxRow_C(row + bulk, gate + bulk, count - bulk, lo, hi);
}
