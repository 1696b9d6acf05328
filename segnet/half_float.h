// CPU conversion of floats to IEEE 754 half precision, rounding to nearest
// with ties to even; every NaN becomes 0x7FFF.
#pragma once

#include <cstdint>

// Converts destinationBytes / 2 values (the third argument is the size of the
// destination in bytes); nothing when fewer than 2 bytes are given.
void FloatToHalfArray(uint16_t* destination, const float* source, uint32_t destinationBytes);

// The conversion of one value, given by its bit pattern.
uint16_t FloatBitsToHalf(uint32_t bits);
