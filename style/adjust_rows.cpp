/*
 * Adjusts contrast, saturation and sharpness of byte rows in place, with a scalar and a vector
 * form that agree byte for byte within the factor ranges. Each kernel takes a signed difference,
 * from 128 or from the blurred row, multiplies it by a factor where 128 means 1.0 and shifts right
 * by 7. The vector forms do this in 16-bit lanes and leave the clamp to a saturating narrowing.
 */
#include "style/adjust_rows.h"

#include <algorithm>

#include "taskpool/neon.h"

namespace {

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// With y = 100, b = 60 and a = 64 the step is (40 * 64) >> 7 = 20, giving 120; a negative a pulls
// y towards b instead.
int32_t Sharpened(int32_t y, int32_t b, int32_t a) { return std::clamp(y + (((y - b) * a) >> 7), 0, 255); }

// y - 128 as signed 16-bit lanes.
int16x8_t Centred(uint8x8_t v) { return vreinterpretq_s16_u16(vsubl_u8(v, vdup_n_u8(128))); }

uint8x8_t Recentred(int16x8_t v) { return vqmovun_s16(vaddq_s16(v, vdupq_n_s16(128))); }

// The widening subtraction wraps below zero, and reading its lanes as signed restores the negative
// difference. The largest product, 255 * 128 = 32640, still fits.
uint8x8_t SharpenedQ(uint8x8_t y, uint8x8_t b, int16x8_t a) {
  const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(y, b));
  const int16x8_t s = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(y)), vshrq_n_s16(vmulq_s16(d, a), 7));
  return vqmovun_s16(s);
}

}  // namespace

void ContrastRow_C(uint8_t* row, int count, int32_t f) {
  for (int i = 0; i < count; ++i) row[i] = Clamp255(128 + (((row[i] - 128) * f) >> 7));
}

void ContrastRow_NEON(uint8_t* row, int count, int32_t f) {
  const int16x8_t ff = vdupq_n_s16(static_cast<int16_t>(f));
  for (int i = 0; i < count; i += 8) {
    // The extreme product, -128 * 256 = -32768, is exactly the lowest value a lane holds, so a
    // larger factor would wrap.
    vst1_u8(row + i, Recentred(vshrq_n_s16(vmulq_s16(Centred(vld1_u8(row + i)), ff), 7)));
  }
}

void ContrastRow_Any_NEON(uint8_t* row, int count, int32_t f) {
  // Clears the low three bits: a count of 21 gives 16 vector bytes and 5 scalar ones.
  const int bulk = count & ~7;
  ContrastRow_NEON(row, bulk, f);
  ContrastRow_C(row + bulk, count - bulk, f);
}

// Adding 64 rounds to nearest, where the contrast shift rounds down: c = 129 with g = 64 stays
// 129, not 128.
void SaturationRow_C(uint8_t* row, int count, int32_t g) {
  for (int i = 0; i < count; ++i) row[i] = Clamp255(128 + ((((row[i] - 128) * g) + 64) >> 7));
}

void SaturationRow_NEON(uint8_t* row, int count, int32_t g) {
  const int16x8_t gg = vdupq_n_s16(static_cast<int16_t>(g));
  const int16x8_t half = vdupq_n_s16(64);
  for (int i = 0; i < count; i += 8) {
    vst1_u8(row + i, Recentred(vshrq_n_s16(vmlaq_s16(half, Centred(vld1_u8(row + i)), gg), 7)));
  }
}

void SaturationRow_Any_NEON(uint8_t* row, int count, int32_t g) {
  const int bulk = count & ~7;
  SaturationRow_NEON(row, bulk, g);
  SaturationRow_C(row + bulk, count - bulk, g);
}

void SharpenRow_C(uint8_t* luma, const uint8_t* blur, int count, int32_t a) {
  for (int i = 0; i < count; ++i) luma[i] = static_cast<uint8_t>(Sharpened(luma[i], blur[i], a));
}

void SharpenRow_NEON(uint8_t* luma, const uint8_t* blur, int count, int32_t a) {
  const int16x8_t aa = vdupq_n_s16(static_cast<int16_t>(a));
  for (int i = 0; i < count; i += 8) vst1_u8(luma + i, SharpenedQ(vld1_u8(luma + i), vld1_u8(blur + i), aa));
}

void SharpenRow_Any_NEON(uint8_t* luma, const uint8_t* blur, int count, int32_t a) {
  const int bulk = count & ~7;
  SharpenRow_NEON(luma, blur, bulk, a);
  SharpenRow_C(luma + bulk, blur + bulk, count - bulk, a);
}

void SharpenMaskedRow_C(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a) {
  for (int i = 0; i < count; ++i) {
    const int32_t y = luma[i], m = mask[i];
    // The weights add up to 255 but the shift divides by 256, so even equal inputs of 200 give
    // 199.
    luma[i] = static_cast<uint8_t>(std::min(255, (m * y + (255 - m) * Sharpened(y, blur[i], a)) >> 8));
  }
}

void SharpenMaskedRow_NEON(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a) {
  const int16x8_t aa = vdupq_n_s16(static_cast<int16_t>(a));
  for (int i = 0; i < count; i += 8) {
    const uint8x8_t y = vld1_u8(luma + i);
    const uint8x8_t m = vld1_u8(mask + i);
    const uint8x8_t s = SharpenedQ(y, vld1_u8(blur + i), aa);
    // At most 255 * 255: the sum fits 16 bits and its top byte is below 255.
    const uint16x8_t mixed = vmlal_u8(vmull_u8(m, y), vmvn_u8(m), s);
    vst1_u8(luma + i, vshrn_n_u16(mixed, 8));
  }
}

void SharpenMaskedRow_Any_NEON(uint8_t* luma, const uint8_t* blur, const uint8_t* mask, int count, int32_t a) {
  const int bulk = count & ~7;
  SharpenMaskedRow_NEON(luma, blur, mask, bulk, a);
  SharpenMaskedRow_C(luma + bulk, blur + bulk, mask + bulk, count - bulk, a);
}
