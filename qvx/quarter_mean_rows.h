// Row kernels of the 2 x 2 block mean of the integer depths: every destination
// value is (a + b + c + d + 2) >> 2 of its block (an arithmetic shift for
// 16-bit signed values). `top` and `bottom` are the block's two source rows,
// 2 * count pixels of cn channels each; `out` gets count pixels.
//
// 8-bit rows of 1, 3 or 4 channels have a NEON kernel; quarterMeanRow runs it
// on the bulk and the scalar twin (the definition) on the rest.
#pragma once

#include <cstdint>

namespace qvx {

// The definition, for cn channels that the compiler knows as CN (0: only at
// run time).
template <typename T, int CN>
void quarterMeanPixels(const T* top, const T* bottom, T* out, int32_t count, int32_t cn = CN) {
  for (int32_t dx = 0; dx < count; ++dx) {
    for (int32_t c = 0; c < cn; ++c) {
      const int32_t s = 2 * dx * cn + c;
      const int32_t sum = top[s] + top[s + cn] + bottom[s] + bottom[s + cn];
      out[dx * cn + c] = static_cast<T>((sum + 2) >> 2);
    }
  }
}

template <typename T>
void quarterMeanRowScalar(const T* top, const T* bottom, T* out, int32_t count, int32_t cn) {
  switch (cn) {
    case 1:
      return quarterMeanPixels<T, 1>(top, bottom, out, count);
    case 3:
      return quarterMeanPixels<T, 3>(top, bottom, out, count);
    case 4:
      return quarterMeanPixels<T, 4>(top, bottom, out, count);
    default:
      return quarterMeanPixels<T, 0>(top, bottom, out, count, cn);
  }
}

// Destination pixels per step of the NEON kernel.
constexpr int32_t kQuarterMeanStep = 16;

// count a multiple of kQuarterMeanStep; cn 1, 3 or 4. With 3 channels the
// kernel reads 3 bytes beyond the 2 * count source pixels of each row.
void quarterMeanRowNeon(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t cn);

void quarterMeanRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t cn);

}  // namespace qvx
