// Row kernels of the 3x3 minimum and maximum filters; one body per kernel,
// with the extremum as a parameter, so that the two filters cannot drift apart.
// A NEON kernel handles a multiple of 16; its _Any_NEON wrapper runs it on the
// bulk and the scalar twin on the rest.
#pragma once

#include <algorithm>
#include <cstdint>

enum class Extremum { kMin, kMax };

template <Extremum E>
inline uint8_t Extreme(uint8_t a, uint8_t b) {
  return E == Extremum::kMax ? std::max(a, b) : std::min(a, b);
}

// dst[i] = extremum of src[i - 1], src[i], src[i + 1], for 0 <= i < count
// (src[-1] and src[count] are read).
template <Extremum E>
void Extreme3Horizontal_C(const uint8_t* src, uint8_t* dst, int count);
template <Extremum E>
void Extreme3Horizontal_NEON(const uint8_t* src, uint8_t* dst, int count);
template <Extremum E>
void Extreme3Horizontal_Any_NEON(const uint8_t* src, uint8_t* dst, int count);

// dst[i] = extremum of a[i], b[i], c[i].
template <Extremum E>
void Extreme3Vertical_C(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count);
template <Extremum E>
void Extreme3Vertical_NEON(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count);
template <Extremum E>
void Extreme3Vertical_Any_NEON(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int count);
