// Sizes and counts computed from a network description's words. Every factor
// comes from outside (a description may be hostile), so products are checked:
// a size that leaves its type refuses the network instead of wrapping into a
// small, wrong one.
#pragma once

#include <cstdint>
#include <initializer_list>

// The product of non-negative factors, or false (out untouched) when a factor
// is negative or the product leaves int64.
inline bool GpuCheckedProduct(std::initializer_list<int64_t> factors, int64_t* out) {
  int64_t product = 1;
  for (int64_t f : factors) {
    if (f < 0 || __builtin_mul_overflow(product, f, &product)) return false;
  }
  *out = product;
  return true;
}

// a + b for non-negative a and b, or false when the sum leaves int64.
inline bool GpuCheckedSum(int64_t a, int64_t b, int64_t* out) {
  return a >= 0 && b >= 0 && !__builtin_add_overflow(a, b, out);
}
