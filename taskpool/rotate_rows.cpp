#include "taskpool/rotate_rows.h"

#include "taskpool/neon.h"

void MirrorRow_C(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) dst[x] = src[width - 1 - x];
}

// 32 bytes per step: each 16-byte block is reversed within its halves, then
// its halves swap.
void MirrorRow_NEON(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; x += 32) {
    const uint8_t* s = src + width - 32 - x;
    const uint8x16_t hi = vrev64q_u8(vld1q_u8(s + 16));
    const uint8x16_t lo = vrev64q_u8(vld1q_u8(s));
    vst1q_u8(dst + x, vextq_u8(hi, hi, 8));
    vst1q_u8(dst + x + 16, vextq_u8(lo, lo, 8));
  }
}

void MirrorRow_Any_NEON(const uint8_t* src, uint8_t* dst, int width) {
  const int bulk = width & ~31;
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

namespace {

// Four destination rows of eight bytes from two vectors of 4-row quads (rows
// 0-3 and rows 4-7 of four columns).
inline void StoreFourColumns(uint16x8_t rows0123, uint16x8_t rows4567, uint8_t* dst, ptrdiff_t dstStride) {
  const uint32x4x2_t c = vzipq_u32(vreinterpretq_u32_u16(rows0123), vreinterpretq_u32_u16(rows4567));
  vst1_u8(dst, vget_low_u8(vreinterpretq_u8_u32(c.val[0])));
  vst1_u8(dst + dstStride, vget_high_u8(vreinterpretq_u8_u32(c.val[0])));
  vst1_u8(dst + 2 * dstStride, vget_low_u8(vreinterpretq_u8_u32(c.val[1])));
  vst1_u8(dst + 3 * dstStride, vget_high_u8(vreinterpretq_u8_u32(c.val[1])));
}

// Eight destination rows from the byte-zipped row pairs of eight columns.
inline void StoreEightColumns(uint8x16_t p01, uint8x16_t p23, uint8x16_t p45, uint8x16_t p67, uint8_t* dst,
                              ptrdiff_t dstStride) {
  const uint16x8x2_t q0123 = vzipq_u16(vreinterpretq_u16_u8(p01), vreinterpretq_u16_u8(p23));
  const uint16x8x2_t q4567 = vzipq_u16(vreinterpretq_u16_u8(p45), vreinterpretq_u16_u8(p67));
  StoreFourColumns(q0123.val[0], q4567.val[0], dst, dstStride);
  StoreFourColumns(q0123.val[1], q4567.val[1], dst + 4 * dstStride, dstStride);
}

}  // namespace

// Sixteen columns of eight rows per step: three rounds of zips (bytes, then
// pairs, then quads) turn the rows into columns of eight bytes.
void TransposeWx8_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width) {
  for (int x = 0; x < width; x += 16) {
    const uint8_t* s = src + x;
    const uint8x16x2_t p01 = vzipq_u8(vld1q_u8(s), vld1q_u8(s + srcStride));
    const uint8x16x2_t p23 = vzipq_u8(vld1q_u8(s + 2 * srcStride), vld1q_u8(s + 3 * srcStride));
    const uint8x16x2_t p45 = vzipq_u8(vld1q_u8(s + 4 * srcStride), vld1q_u8(s + 5 * srcStride));
    const uint8x16x2_t p67 = vzipq_u8(vld1q_u8(s + 6 * srcStride), vld1q_u8(s + 7 * srcStride));
    uint8_t* d = dst + x * dstStride;
    StoreEightColumns(p01.val[0], p23.val[0], p45.val[0], p67.val[0], d, dstStride);
    StoreEightColumns(p01.val[1], p23.val[1], p45.val[1], p67.val[1], d + 8 * dstStride, dstStride);
  }
}

void TransposeWx8_Any_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width) {
  const int bulk = width & ~15;
  TransposeWx8_NEON(src, srcStride, dst, dstStride, bulk);
  TransposeWx8_C(src + bulk, srcStride, dst + bulk * dstStride, dstStride, width - bulk);
}
