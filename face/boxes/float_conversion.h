// Float to integer conversions of the face modules that stay defined for
// every input: boxes come from network outputs and may be huge or not a
// number.
#pragma once

#include <cstdint>

// Truncation toward zero, saturated to the int32 range; 0 for NaN.
inline int32_t TruncateToInt32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Truncation toward zero limited to 0 .. limit - 1 (limit at least 1): what a
// sampler does with a source position; NaN gives 0.
inline int32_t TruncateToIndex(float v, int32_t limit) {
  if (!(v >= 1.0f)) return 0;
  if (v >= static_cast<float>(limit)) return limit - 1;
  return static_cast<int32_t>(v);
}
