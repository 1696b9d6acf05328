/*
 * Keeps a 32-bit sum per column, moves the sums down the picture row by row, and turns them into
 * 8-bit means. Rows are first added into the column sums; each output row then needs a running sum
 * across the columns, and differences of that sum n entries apart give the window sums. The scalar
 * and NEON forms compute the same integers, so where bulk ends and tail begins does not show in
 * the output.
 */
#include "style/box_rows.h"

#include "taskpool/neon.h"

namespace {

// Half of 2^22, so the shift rounds to nearest. For a 3 x 3 window k is 466033: nine pixels of 255
// sum to 2295, and (2295 * 466033 + 2^21) >> 22 is 255.
constexpr uint32_t kRounding = 1u << 21;

}  // namespace

void BoxColumnAdd_C(uint32_t* col, const uint8_t* row, int count) {
  for (int i = 0; i < count; ++i) col[i] += row[i];
}

void BoxColumnAdd_NEON(uint32_t* col, const uint8_t* row, int count) {
  for (int i = 0; i < count; i += 8) {
    const uint16x8_t v = vmovl_u8(vld1_u8(row + i));
    vst1q_u32(col + i, vaddw_u16(vld1q_u32(col + i), vget_low_u16(v)));
    vst1q_u32(col + i + 4, vaddw_u16(vld1q_u32(col + i + 4), vget_high_u16(v)));
  }
}

void BoxColumnAdd_Any_NEON(uint32_t* col, const uint8_t* row, int count) {
  // 21 columns split into 16 and 5. The vector loop moves 8 entries per step, so any other count
  // would run past the end of both arrays.
  const int bulk = count & ~7;
  BoxColumnAdd_NEON(col, row, bulk);
  BoxColumnAdd_C(col + bulk, row + bulk, count - bulk);
}

void BoxColumnSlide_C(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count) {
  // A falling sum relies on unsigned wrap: entering 3, leaving 5 adds 2^32 - 2, which lowers the
  // sum by 2.
  for (int i = 0; i < count; ++i) col[i] += uint32_t{entering[i]} - uint32_t{leaving[i]};
}

void BoxColumnSlide_NEON(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count) {
  for (int i = 0; i < count; i += 8) {
    // The difference wraps in 16 bits; read as signed it is exact, and its sign
    // extension to 32 bits adds what the scalar twin adds modulo 2^32.
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(entering + i), vld1_u8(leaving + i)));
    int32_t* c = static_cast<int32_t*>(static_cast<void*>(col + i));
    vst1q_s32(c, vaddw_s16(vld1q_s32(c), vget_low_s16(d)));
    vst1q_s32(c + 4, vaddw_s16(vld1q_s32(c + 4), vget_high_s16(d)));
  }
}

void BoxColumnSlide_Any_NEON(uint32_t* col, const uint8_t* entering, const uint8_t* leaving, int count) {
  const int bulk = count & ~7;
  BoxColumnSlide_NEON(col, entering, leaving, bulk);
  BoxColumnSlide_C(col + bulk, entering + bulk, leaving + bulk, count - bulk);
}

void BoxPrefixRow_C(const uint32_t* col, int count, uint32_t start, uint32_t* out) {
  uint32_t sum = start;
  for (int i = 0; i < count; ++i) out[i] = (sum += col[i]);
}

void BoxPrefixRow_NEON(const uint32_t* col, int count, uint32_t start, uint32_t* out) {
  const uint32x4_t zero = vdupq_n_u32(0);
  uint32x4_t carry = vdupq_n_u32(start);
  for (int i = 0; i < count; i += 4) {
    // The running sum inside the vector in two shifted adds, then the carry of
    // the entries before it; only that last add waits for the previous step.
    uint32x4_t v = vld1q_u32(col + i);
    // For 1, 2, 3, 4 this add gives 1, 3, 5, 7 and the next 1, 3, 6, 10.
    v = vaddq_u32(v, vextq_u32(zero, v, 3));
    v = vaddq_u32(v, vextq_u32(zero, v, 2));
    v = vaddq_u32(v, carry);
    vst1q_u32(out + i, v);
    carry = vdupq_lane_u32(vget_high_u32(v), 1);
  }
}

void BoxPrefixRow_Any_NEON(const uint32_t* col, int count, uint32_t start, uint32_t* out) {
  const int bulk = count & ~3;
  BoxPrefixRow_NEON(col, bulk, start, out);
  // The tail continues from the last bulk output; with fewer than 4 entries there is none, and
  // out[-1] must not be read.
  BoxPrefixRow_C(col + bulk, count - bulk, bulk > 0 ? out[bulk - 1] : start, out + bulk);
}

void BoxMeanRow_C(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count) {
  // The difference stays right even if the running sum has wrapped between the two entries. The
  // prefix row must hold count + n entries.
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(((prefix[i + n] - prefix[i]) * k + kRounding) >> 22);
}

void BoxMeanRow_NEON(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count) {
  const uint32x4_t kk = vdupq_n_u32(k);
  const uint32x4_t round = vdupq_n_u32(kRounding);
  for (int i = 0; i < count; i += 8) {
    const uint32x4_t s0 = vsubq_u32(vld1q_u32(prefix + i + n), vld1q_u32(prefix + i));
    const uint32x4_t s1 = vsubq_u32(vld1q_u32(prefix + i + n + 4), vld1q_u32(prefix + i + 4));
    const uint32x4_t m0 = vshrq_n_u32(vmlaq_u32(round, s0, kk), 22);
    const uint32x4_t m1 = vshrq_n_u32(vmlaq_u32(round, s1, kk), 22);
    vst1_u8(out + i, vmovn_u16(vcombine_u16(vmovn_u32(m0), vmovn_u32(m1))));
  }
}

void BoxMeanRow_Any_NEON(const uint32_t* prefix, int32_t n, uint32_t k, uint8_t* out, int count) {
  const int bulk = count & ~7;
  BoxMeanRow_NEON(prefix, n, k, out, bulk);
  BoxMeanRow_C(prefix + bulk, n, k, out + bulk, count - bulk);
}
