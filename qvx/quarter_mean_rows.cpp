#include "qvx/quarter_mean_rows.h"

#include "taskpool/neon.h"

namespace qvx {
namespace {

// (p + q + r + s + 2) >> 2 for each byte lane of four vectors, on bytes
// only: with the rounding averages u of p and q, v of r and s, and w of u and
// v, the mean is w, or w - 1 where u + v and one of the two pairs were odd
// (each average then rounded up by a half that the mean does not have).
uint8x16_t means(uint8x16_t p, uint8x16_t q, uint8x16_t r, uint8x16_t s) {
  const uint8x16_t u = vrhaddq_u8(p, q);
  const uint8x16_t v = vrhaddq_u8(r, s);
  const uint8x16_t oddPair = vorrq_u8(veorq_u8(p, q), veorq_u8(r, s));
  const uint8x16_t excess = vandq_u8(vandq_u8(veorq_u8(u, v), oddPair), vdupq_n_u8(1));
  return vsubq_u8(vrhaddq_u8(u, v), excess);
}

// One channel: pairwise adds of neighbouring bytes.
void quarterMeans1(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count) {
  const uint16x8_t two = vdupq_n_u16(2);
  for (int32_t i = 0; i < count; i += 16) {
    const uint16x8_t low = vpadalq_u8(vpadalq_u8(two, vld1q_u8(top + 2 * i)), vld1q_u8(bottom + 2 * i));
    const uint16x8_t high = vpadalq_u8(vpadalq_u8(two, vld1q_u8(top + 2 * i + 16)), vld1q_u8(bottom + 2 * i + 16));
    vst1q_u8(out + i, vcombine_u8(vshrn_n_u16(low, 2), vshrn_n_u16(high, 2)));
  }
}

// Four channels: a pixel is a 32-bit lane; unzipping two vectors puts the
// even pixels in one and the odd pixels in the other.
uint32x4x2_t evenAndOddPixels4(const uint8_t* row) {
  return vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(row)), vreinterpretq_u32_u8(vld1q_u8(row + 16)));
}

void quarterMeans4(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count) {
  for (int32_t i = 0; i < count; i += 4) {
    const uint32x4x2_t a = evenAndOddPixels4(top + 8 * i);
    const uint32x4x2_t b = evenAndOddPixels4(bottom + 8 * i);
    vst1q_u8(out + 4 * i, means(vreinterpretq_u8_u32(a.val[0]), vreinterpretq_u8_u32(a.val[1]),
                                vreinterpretq_u8_u32(b.val[0]), vreinterpretq_u8_u32(b.val[1])));
  }
}

// Three channels: the means of the blocks starting at every byte (each byte
// and the one 3 on, of both rows) of 8 pixel pairs, of which table lookups
// keep those starting at the first pixel of a pair.
void quarterMeans3(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count) {
  static const uint8_t kFirst[] = {0, 1, 2, 6, 7, 8, 12, 13};        // of bytes 0..15
  static const uint8_t kSecond[] = {6, 10, 11, 12, 16, 17, 18, 22};  // of bytes 8..31
  static const uint8_t kThird[] = {7, 8, 12, 13, 14, 18, 19, 20};    // of bytes 24..47
  const uint8x8_t first = vld1_u8(kFirst), second = vld1_u8(kSecond), third = vld1_u8(kThird);
  for (int32_t i = 0; i < count; i += 8) {
    const uint8_t* a = top + 6 * i;
    const uint8_t* b = bottom + 6 * i;
    const uint8x16_t m0 = means(vld1q_u8(a), vld1q_u8(a + 3), vld1q_u8(b), vld1q_u8(b + 3));
    const uint8x16_t m1 = means(vld1q_u8(a + 16), vld1q_u8(a + 19), vld1q_u8(b + 16), vld1q_u8(b + 19));
    const uint8x16_t m2 = means(vld1q_u8(a + 32), vld1q_u8(a + 35), vld1q_u8(b + 32), vld1q_u8(b + 35));
    const uint8x8x2_t bytes0to15 = {{vget_low_u8(m0), vget_high_u8(m0)}};
    const uint8x8x3_t bytes8to31 = {{vget_high_u8(m0), vget_low_u8(m1), vget_high_u8(m1)}};
    const uint8x8x3_t bytes24to47 = {{vget_high_u8(m1), vget_low_u8(m2), vget_high_u8(m2)}};
    uint8_t* o = out + 3 * i;
    vst1_u8(o, vtbl2_u8(bytes0to15, first));
    vst1_u8(o + 8, vtbl3_u8(bytes8to31, second));
    vst1_u8(o + 16, vtbl3_u8(bytes24to47, third));
  }
}

}  // namespace

void quarterMeanRowNeon(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t cn) {
  switch (cn) {
    case 1:
      return quarterMeans1(top, bottom, out, count);
    case 3:
      return quarterMeans3(top, bottom, out, count);
    case 4:
      return quarterMeans4(top, bottom, out, count);
    default:
      return quarterMeanRowScalar(top, bottom, out, count, cn);
  }
}

void quarterMeanRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t cn) {
  // Three channels need a pixel beyond the bulk for the kernel's last loads.
  const int32_t room = cn == 3 ? count - 1 : count;
  const int32_t bulk = room > 0 ? room - room % kQuarterMeanStep : 0;
  quarterMeanRowNeon(top, bottom, out, bulk, cn);
  const int32_t done = bulk * cn;
  quarterMeanRowScalar(top + 2 * done, bottom + 2 * done, out + done, count - bulk, cn);
}

}  // namespace qvx
