/*
 * Computes bytewise extremes of three neighbours, along a row or across three rows. The wrappers
 * split each row between a 16-byte vector kernel and a scalar tail, which agree byte for byte. The
 * template bodies live here, so the instantiations at the end are what other sources link against.
 */
#include "taskpool/minmax_rows.h"

#include "taskpool/neon.h"

namespace {

template <Extremum E>
uint8x16_t ExtremeQ(uint8x16_t a, uint8x16_t b) {
  return E == Extremum::kMax ? vmaxq_u8(a, b) : vminq_u8(a, b);
}

}  // namespace

template <Extremum E>
void Extreme3Horizontal_C(const uint8_t* src, uint8_t* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = Extreme<E>(Extreme<E>(src[i - 1], src[i]), src[i + 1]);
}

// dst must not be src: the next block loads src[i - 1] again after the previous block has been
// stored. Any count that is not a multiple of 16 is overrun, 17 being processed as 32.
template <Extremum E>
void Extreme3Horizontal_NEON(const uint8_t* src, uint8_t* dst, int count) {
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t m = ExtremeQ<E>(vld1q_u8(src + i - 1), vld1q_u8(src + i));
    vst1q_u8(dst + i, ExtremeQ<E>(m, vld1q_u8(src + i + 1)));
  }
}

template <Extremum E>
void Extreme3Horizontal_Any_NEON(const uint8_t* src, uint8_t* dst, int count) {
  // Rounds down to a multiple of 16: 37 gives 32 vector bytes and 5 scalar ones, and below 16 all
  // are scalar. The tail's first output still reads src[bulk - 1].
  const int bulk = count & ~15;
  Extreme3Horizontal_NEON<E>(src, dst, bulk);
  Extreme3Horizontal_C<E>(src + bulk, dst + bulk, count - bulk);
}

template <Extremum E>
void Extreme3Vertical_C(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = Extreme<E>(Extreme<E>(a[i], b[i]), c[i]);
}

// Each block loads all three rows before storing, so dst may be exactly one of them.
template <Extremum E>
void Extreme3Vertical_NEON(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count) {
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t m = ExtremeQ<E>(vld1q_u8(a + i), vld1q_u8(b + i));
    vst1q_u8(dst + i, ExtremeQ<E>(m, vld1q_u8(c + i)));
  }
}

template <Extremum E>
void Extreme3Vertical_Any_NEON(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count) {
  const int bulk = count & ~15;
  Extreme3Vertical_NEON<E>(a, b, c, dst, bulk);
  Extreme3Vertical_C<E>(a + bulk, b + bulk, c + bulk, dst + bulk, count - bulk);
}

// A kernel template added above needs a line here too, or its callers in other sources fail to
// link.
#define QV_INSTANTIATE_EXTREME3(E)                                                                       \
  template void Extreme3Horizontal_C<E>(const uint8_t*, uint8_t*, int);                                  \
  template void Extreme3Horizontal_NEON<E>(const uint8_t*, uint8_t*, int);                               \
  template void Extreme3Horizontal_Any_NEON<E>(const uint8_t*, uint8_t*, int);                           \
  template void Extreme3Vertical_C<E>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);    \
  template void Extreme3Vertical_NEON<E>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int); \
  template void Extreme3Vertical_Any_NEON<E>(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
QV_INSTANTIATE_EXTREME3(Extremum::kMin)
QV_INSTANTIATE_EXTREME3(Extremum::kMax)
#undef QV_INSTANTIATE_EXTREME3
