// Branch-free minimum and maximum of two bytes through one clamp table.
#pragma once

#include <array>
#include <cstdint>

// SaturationTable[256 + x] = clamp(x, 0, 255) for x in -256..512.
extern const std::array<uint8_t, 769> SaturationTable;

inline uint8_t SaturatedMin(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a - SaturationTable[256 + a - b]); }

inline uint8_t SaturatedMax(uint8_t a, uint8_t b) { return static_cast<uint8_t>(b + SaturationTable[256 + a - b]); }
