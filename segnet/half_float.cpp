#include "segnet/half_float.h"

#include <cmath>
#include <cstring>

// Written without branches so that the loops below vectorise.
uint16_t FloatBitsToHalf(uint32_t bits) {
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t a = bits & 0x7FFFFFFFu;

  // Normal halves: 10 mantissa bits, exponent rebiased by -112; a rounding
  // carry out of the mantissa lands in the exponent by itself.
  uint32_t normal = (a >> 13) - (112u << 10);
  const uint32_t normalRest = a & 0x1FFFu;
  normal +=
      static_cast<uint32_t>(normalRest > 0x1000u) | (static_cast<uint32_t>(normalRest == 0x1000u) & (normal & 1u));

  // Subnormal halves: the mantissa with its hidden bit, shifted right by
  // 126 - exponent (14 to 24 in the range that uses it; clamped elsewhere so
  // that no shift is out of range).
  const uint32_t exponent = a >> 23;
  uint32_t shift = 126u - (exponent < 126u ? exponent : 126u);
  shift = shift < 1u ? 1u : (shift > 31u ? 31u : shift);
  const uint32_t mantissa = (a & 0x7FFFFFu) | 0x800000u;
  uint32_t subnormal = mantissa >> shift;
  const uint32_t subRest = mantissa & ((1u << shift) - 1u);
  const uint32_t subHalf = 1u << (shift - 1u);
  subnormal +=
      static_cast<uint32_t>(subRest > subHalf) | (static_cast<uint32_t>(subRest == subHalf) & (subnormal & 1u));

  uint32_t h = a < 0x38800000u ? subnormal : normal;
  h = a <= 0x33000000u ? 0u : h;
  h = a >= 0x477FF000u ? 0x7C00u : h;
  h |= sign;
  h = a > 0x7F800000u ? 0x7FFFu : h;
  return static_cast<uint16_t>(h);
}

namespace {

bool Overlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace

void FloatToHalfArray(uint16_t* destination, const float* source, uint32_t destinationBytes) {
  const size_t count = destinationBytes / 2u;
  if (count == 0) return;
  size_t i = 0;
  if (count >= 4 && !Overlap(destination, count * 2u, source, count * 4u)) {
    for (; i + 4 <= count; i += 4) {
      uint32_t bits[4];
      std::memcpy(bits, source + i, sizeof bits);
      for (int k = 0; k < 4; ++k) destination[i + k] = FloatBitsToHalf(bits[k]);
    }
  }
  // One by one, reading each value before its half is stored, so that a
  // destination that overlaps the source still converts every value.
  for (; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, source + i, sizeof bits);
    destination[i] = FloatBitsToHalf(bits);
  }
}

void HalfToFloatArray(float* destination, const uint16_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t h = source[i];
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1Fu) {
      bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
      bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else {
      // Zero or subnormal: mantissa x 2^-24, exact in a float.
      const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
      std::memcpy(&bits, &magnitude, sizeof bits);
      bits |= sign;
    }
    std::memcpy(&destination[i], &bits, sizeof bits);
  }
}
