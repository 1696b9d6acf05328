// Conversions of one value to a narrower type: rounding half away from zero,
// then saturation to the destination's range. NaN gives the minimum (or, for
// float, the negated largest finite float).
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

namespace qvx {

// An integer saturated to the range of D.
template <typename D>
constexpr D saturateInt(int64_t v) {
  if (v < static_cast<int64_t>(std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
  if (v > static_cast<int64_t>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
  return static_cast<D>(v);
}

// Shared rule of both floating sources: values not above -2^31 (and NaN) give
// D's minimum, values from `upper` on give D's maximum, anything else is rounded
// half away from zero to an i32 and saturated to D.
template <typename D>
inline D roundSaturateFrom(double x, double upper) {
  if (!(x > -2147483648.0)) return std::numeric_limits<D>::min();
  if (x >= upper) return std::numeric_limits<D>::max();
  const int32_t rounded = static_cast<int32_t>(x > 0 ? x + 0.5 : x - 0.5);
  return saturateInt<D>(rounded);
}

// A double rounded and saturated to the integer type D.
template <typename D>
inline D roundSaturate(double x) {
  return roundSaturateFrom<D>(x, 2147483647.0);
}

// A float rounded and saturated to the integer type D. The rounding is done in
// double, where x + 0.5 is exact.
template <typename D>
inline D roundSaturate(float x) {
  return roundSaturateFrom<D>(static_cast<double>(x), 2147483648.0);
}

// A double clamped to the finite float range, then the nearest float.
inline float clampToFloat(double x) {
  if (!(x >= -static_cast<double>(FLT_MAX))) return -FLT_MAX;
  if (x >= static_cast<double>(FLT_MAX)) return FLT_MAX;
  return static_cast<float>(x);
}

}  // namespace qvx
