#include "taskpool/rotate_rows.h"

#include "taskpool/neon.h"

void MirrorRow_C(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) dst[x] = src[width - 1 - x];
}

void MirrorRow_NEON(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8x16_t v = vrev64q_u8(vld1q_u8(src + width - 16 - x));
    vst1q_u8(dst + x, vcombine_u8(vget_high_u8(v), vget_low_u8(v)));
  }
}

void MirrorRow_Any_NEON(const uint8_t* src, uint8_t* dst, int width) {
  const int bulk = width & ~15;
  MirrorRow_NEON(src + width - bulk, dst, bulk);
  MirrorRow_C(src, dst + bulk, width - bulk);
}

void TransposeWxH_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int rows) {
  for (int x = 0; x < width; ++x) {
    for (int r = 0; r < rows; ++r) dst[x * dstStride + r] = src[r * srcStride + x];
  }
}

void TransposeWx8_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width) {
  TransposeWxH_C(src, srcStride, dst, dstStride, width, 8);
}

// Sixteen columns of eight rows per step: three rounds of zips (bytes, then
// pairs, then quads) turn the rows into columns of eight bytes.
void TransposeWx8_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8_t* s = src + x;
    const uint8x16x2_t p01 = vzipq_u8(vld1q_u8(s), vld1q_u8(s + srcStride));
    const uint8x16x2_t p23 = vzipq_u8(vld1q_u8(s + 2 * srcStride), vld1q_u8(s + 3 * srcStride));
    const uint8x16x2_t p45 = vzipq_u8(vld1q_u8(s + 4 * srcStride), vld1q_u8(s + 5 * srcStride));
    const uint8x16x2_t p67 = vzipq_u8(vld1q_u8(s + 6 * srcStride), vld1q_u8(s + 7 * srcStride));
    for (int half = 0; half < 2; ++half) {  // columns 0-7, then 8-15
      const uint16x8x2_t q0123 = vzipq_u16(vreinterpretq_u16_u8(p01.val[half]), vreinterpretq_u16_u8(p23.val[half]));
      const uint16x8x2_t q4567 = vzipq_u16(vreinterpretq_u16_u8(p45.val[half]), vreinterpretq_u16_u8(p67.val[half]));
      for (int quad = 0; quad < 2; ++quad) {  // columns 0-3, then 4-7 of this half
        const uint32x4x2_t c = vzipq_u32(vreinterpretq_u32_u16(q0123.val[quad]), vreinterpretq_u32_u16(q4567.val[quad]));
        uint8_t* d = dst + (x + half * 8 + quad * 4) * dstStride;
        vst1_u8(d, vget_low_u8(vreinterpretq_u8_u32(c.val[0])));
        vst1_u8(d + dstStride, vget_high_u8(vreinterpretq_u8_u32(c.val[0])));
        vst1_u8(d + 2 * dstStride, vget_low_u8(vreinterpretq_u8_u32(c.val[1])));
        vst1_u8(d + 3 * dstStride, vget_high_u8(vreinterpretq_u8_u32(c.val[1])));
      }
    }
  }
}

void TransposeWx8_Any_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width) {
  const int bulk = width & ~15;
  TransposeWx8_NEON(src, srcStride, dst, dstStride, bulk);
  TransposeWx8_C(src + bulk, srcStride, dst + bulk * dstStride, dstStride, width - bulk);
}
