/*
 * Turns rows of fixed-point sums into bytes and doubles byte rows, each operation in a scalar and
 * a NEON form. Both forms end in the same helper: the scalar one starts it at element 0, the NEON
 * one at the index where its blocks of eight stopped. The vector arithmetic therefore has to round
 * exactly as the helpers do, or a row would change its rounding at the seam.
 */
#include "refocus/resample/resize_rows.h"

#include "taskpool/neon.h"

namespace {

// Rounds down, as vhadd_u8 does: Mean(3, 4) is 3. A mean that rounds up would disagree with the
// NEON loops.
inline uint8_t Mean(uint32_t a, uint32_t b) { return uint8_t((a + b) >> 1); }

// The scalar forms from element `from` (a pixel for the 2x rows) on.
void BlendFrom(size_t from, const int32_t* a, const int32_t* b, int32_t wy, size_t count, uint8_t* dst) {
  const int32_t wa = 128 - wy;
  // The largest sum fits 32 bits: wy = 128 and b = 32640 give 4177920 + 8192, which shifts down to
  // 255.
  for (size_t i = from; i < count; ++i) dst[i] = uint8_t((wa * a[i] + wy * b[i] + 8192) >> 14);
}

void NarrowFrom(size_t from, const int32_t* a, size_t count, uint8_t* dst) {
  for (size_t i = from; i < count; ++i) dst[i] = uint8_t((a[i] + 64) >> 7);
}

void UpscaleFrom(int32_t from, const uint8_t* s, int32_t width, uint8_t* out) {
  for (int32_t x = from; x + 1 < width; ++x) {
    out[2 * x] = s[x];
    out[2 * x + 1] = Mean(s[x], s[x + 1]);
  }
  // The last pixel has no right neighbour and is repeated. It is written whatever `from` is, so
  // width must be at least 1.
  out[2 * width - 2] = s[width - 1];
  out[2 * width - 1] = s[width - 1];
}

void MeanFrom(int32_t from, const uint8_t* r, const uint8_t* s, int32_t width, uint8_t* out) {
  for (int32_t x = from; x + 1 < width; ++x) {
    out[2 * x] = Mean(r[2 * x], s[x]);
    out[2 * x + 1] = Mean(r[2 * x + 1], Mean(s[x], s[x + 1]));
  }
  out[2 * width - 2] = Mean(r[2 * width - 2], s[width - 1]);
  out[2 * width - 1] = Mean(r[2 * width - 1], s[width - 1]);
}

// Values of 0..255 in 32-bit lanes, eight to bytes.
inline uint8x8_t NarrowToBytes(int32x4_t lo, int32x4_t hi) {
  // vmovn_s32 keeps the low 16 bits, which loses nothing for values up to 255.
  return vqmovun_s16(vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
}

}  // namespace

void BlendResizeRows_C(const int32_t* a, const int32_t* b, int32_t wy, size_t count, uint8_t* dst) {
  BlendFrom(0, a, b, wy, count, dst);
}

void BlendResizeRows_NEON(const int32_t* a, const int32_t* b, int32_t wy, size_t count, uint8_t* dst) {
  const int32_t wa = 128 - wy;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // The rounding shift adds 8192 before shifting by 14.
    const int32x4_t lo = vrshrq_n_s32(vmlaq_n_s32(vmulq_n_s32(vld1q_s32(a + i), wa), vld1q_s32(b + i), wy), 14);
    const int32x4_t hi = vrshrq_n_s32(vmlaq_n_s32(vmulq_n_s32(vld1q_s32(a + i + 4), wa), vld1q_s32(b + i + 4), wy), 14);
    vst1_u8(dst + i, NarrowToBytes(lo, hi));
  }
  BlendFrom(i, a, b, wy, count, dst);
}

void NarrowResizeRow_C(const int32_t* a, size_t count, uint8_t* dst) { NarrowFrom(0, a, count, dst); }

void NarrowResizeRow_NEON(const int32_t* a, size_t count, uint8_t* dst) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    vst1_u8(dst + i, NarrowToBytes(vrshrq_n_s32(vld1q_s32(a + i), 7), vrshrq_n_s32(vld1q_s32(a + i + 4), 7)));
  }
  NarrowFrom(i, a, count, dst);
}

void UpscaleRow2x_C(const uint8_t* s, int32_t width, uint8_t* out) { UpscaleFrom(0, s, width, out); }

void UpscaleRow2x_NEON(const uint8_t* s, int32_t width, uint8_t* out) {
  int32_t x = 0;
  // Eight pixels and their right neighbours, all inside the row.
  for (; x + 9 <= width; x += 8) {
    // With width 9 one round reads s[0..8] and writes 16 bytes; the helper then writes the last
    // pixel's two.
    const uint8x8_t here = vld1_u8(s + x);
    uint8x8x2_t pair;
    pair.val[0] = here;
    pair.val[1] = vhadd_u8(here, vld1_u8(s + x + 1));
    vst2_u8(out + 2 * x, pair);
  }
  UpscaleFrom(x, s, width, out);
}

void MeanWithUpscaledRow_C(const uint8_t* r, const uint8_t* s, int32_t width, uint8_t* out) {
  MeanFrom(0, r, s, width, out);
}

void MeanWithUpscaledRow_NEON(const uint8_t* r, const uint8_t* s, int32_t width, uint8_t* out) {
  int32_t x = 0;
  for (; x + 9 <= width; x += 8) {
    const uint8x8_t here = vld1_u8(s + x);
    // Splits r into even and odd bytes, which meet the copied and the averaged pixels
    // respectively.
    const uint8x8x2_t upper = vld2_u8(r + 2 * x);
    uint8x8x2_t pair;
    pair.val[0] = vhadd_u8(upper.val[0], here);
    pair.val[1] = vhadd_u8(upper.val[1], vhadd_u8(here, vld1_u8(s + x + 1)));
    vst2_u8(out + 2 * x, pair);
  }
  MeanFrom(x, r, s, width, out);
}
