// CPU conversion of floats to IEEE 754 half precision, rounding to nearest
// with ties to even; every NaN becomes 0x7FFF. The way back is exact.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts destinationBytes / 2 values (the third argument is the size of the
// destination in bytes); nothing when fewer than 2 bytes are given.
void FloatToHalfArray(uint16_t* destination, const float* source, uint32_t destinationBytes);

// The conversion of one value, given by its bit pattern.
uint16_t FloatBitsToHalf(uint32_t bits);

// The float value of each of `count` halves (exact; NaNs stay NaNs), for
// reading a half network's images on the host.
void HalfToFloatArray(float* destination, const uint16_t* source, size_t count);
