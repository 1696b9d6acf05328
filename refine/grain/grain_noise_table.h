// The stored sequence of small non-negative grain values (0 to 5, mean 2.5)
// that fine grain is read from.
#pragma once

#include <cstdint>

constexpr int32_t kGrainNoiseTableSize = 997;
extern const uint8_t GrainNoiseTable[kGrainNoiseTableSize];
