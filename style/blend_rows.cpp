/*
 * Blends a sharp row into a rendered row in place, weighting each byte by a mask. Luma takes one
 * mask byte per pixel, while chroma takes the even-column mask byte for both halves of a pair. The
 * scalar and vector forms compute the same sum, so a row may switch between them at any block
 * boundary.
 */
#include "style/blend_rows.h"

#include "taskpool/neon.h"

namespace {

// The sum peaks at 255 * 255 + 128 = 65153, which is why MixQ can hold it in unsigned 16-bit
// lanes. With m = 255, d = 200 gives 51128 >> 8 = 199.
uint8_t Mix(uint32_t s, uint32_t d, uint32_t m) { return static_cast<uint8_t>(((255 - m) * s + m * d + 128) >> 8); }

uint8x8_t MixQ(uint8x8_t s, uint8x8_t d, uint8x8_t m) {
  const uint16x8_t sum = vmlal_u8(vmull_u8(vmvn_u8(m), s), m, d);
  return vshrn_n_u16(vaddq_u16(sum, vdupq_n_u16(128)), 8);
}

uint8x16_t MixQ16(uint8x16_t s, uint8x16_t d, uint8x16_t m) {
  return vcombine_u8(MixQ(vget_low_u8(s), vget_low_u8(d), vget_low_u8(m)),
                     MixQ(vget_high_u8(s), vget_high_u8(d), vget_high_u8(m)));
}

}  // namespace

void BlendMaskLumaRow_C(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count) {
  for (int i = 0; i < count; ++i) dst[i] = Mix(sharp[i], dst[i], mask[i]);
}

void BlendMaskLumaRow_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count) {
  for (int i = 0; i < count; i += 16) {
    vst1q_u8(dst + i, MixQ16(vld1q_u8(sharp + i), vld1q_u8(dst + i), vld1q_u8(mask + i)));
  }
}

void BlendMaskLumaRow_Any_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int count) {
  const int bulk = count & ~15;
  BlendMaskLumaRow_NEON(sharp, dst, mask, bulk);
  BlendMaskLumaRow_C(sharp + bulk, dst + bulk, mask + bulk, count - bulk);
}

void BlendMaskChromaRow_C(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs) {
  for (int k = 0; k < pairs; ++k) {
    const uint32_t m = mask[2 * k];
    dst[2 * k] = Mix(sharp[2 * k], dst[2 * k], m);
    dst[2 * k + 1] = Mix(sharp[2 * k + 1], dst[2 * k + 1], m);
  }
}

void BlendMaskChromaRow_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs) {
  for (int k = 0; k < pairs; k += 16) {
    // The mask bytes of the even columns, each doubled for its pair.
    const uint8x16_t even = vld2q_u8(mask + 2 * k).val[0];
    // Zipping the vector with itself yields m0, m0, m2, m2 and so on; val[0] serves the first 8
    // pairs, val[1] the next 8.
    const uint8x16x2_t doubled = vzipq_u8(even, even);
    uint8_t* d = dst + 2 * k;
    const uint8_t* s = sharp + 2 * k;
    vst1q_u8(d, MixQ16(vld1q_u8(s), vld1q_u8(d), doubled.val[0]));
    vst1q_u8(d + 16, MixQ16(vld1q_u8(s + 16), vld1q_u8(d + 16), doubled.val[1]));
  }
}

void BlendMaskChromaRow_Any_NEON(const uint8_t* sharp, uint8_t* dst, const uint8_t* mask, int pairs) {
  const int bulk = pairs & ~15;
  BlendMaskChromaRow_NEON(sharp, dst, mask, bulk);
  // Offsets are in bytes, two per pair: 35 pairs leave 3 for the scalar form, starting at byte 64.
  BlendMaskChromaRow_C(sharp + 2 * bulk, dst + 2 * bulk, mask + 2 * bulk, pairs - bulk);
}
