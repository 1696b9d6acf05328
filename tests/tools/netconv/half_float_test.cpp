/*
 * Checks the widening of half floats in two ways: a table of special values compared bit for bit,
 * and a sweep over the 65536 bit patterns whose finite ones must equal a value computed in double
 * from their own fields.
 */
#include "tools/netconv/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace netconv {
namespace {

// Comparing bits rather than floats tells +0 from -0 and lets a NaN, which is unequal even to
// itself, match its expected pattern.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(WidenHalf, SpecialValuesKeepTheirBits) {
  struct Case {
    uint16_t half;
    uint32_t single;
  };
  const Case cases[] = {
      {0x0000, 0x00000000},  // +0
      {0x8000, 0x80000000},  // -0
      {0x3c00, 0x3f800000},  // 1
      {0xc000, 0xc0000000},  // -2
      {0x7bff, 0x477fe000},  // 65504, the largest half
      {0x0400, 0x38800000},  // 2^-14, the smallest normal
      {0x0001, 0x33800000},  // 2^-24, the smallest subnormal
      {0x03ff, 0x387fc000},  // the largest subnormal
      {0x7c00, 0x7f800000},  // +inf
      {0xfc00, 0xff800000},  // -inf
      {0x7e01, 0x7fc02000},  // a quiet NaN keeps its payload
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(WidenHalf(c.half)), c.single) << std::hex << c.half;
}

TEST(WidenHalf, EveryFiniteHalfIsExact) {
  // The counter is wider than 16 bits; a uint16_t would wrap from 0xffff to 0 and loop forever.
  for (uint32_t h = 0; h <= 0xffff; ++h) {
    const int exponent = (h >> 10) & 0x1f;
    if (exponent == 0x1f) {
      EXPECT_TRUE(std::isinf(WidenHalf(static_cast<uint16_t>(h))) || std::isnan(WidenHalf(static_cast<uint16_t>(h))));
      continue;
    }
    const int mantissa = h & 0x3ff;
    // A zero exponent has no implicit leading one. Otherwise 1024 is added and the bias of 15 plus
    // ten fraction bits makes 25: 0x3c00 gives 1024 * 2^(15 - 25) = 1.
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    const double expected = (h & 0x8000) ? -magnitude : magnitude;
    ASSERT_EQ(static_cast<double>(WidenHalf(static_cast<uint16_t>(h))), expected) << std::hex << h;
  }
}

}  // namespace
}  // namespace netconv
