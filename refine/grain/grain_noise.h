// Grain added back to the luma plane of a rendered picture, so that blurred
// regions do not look smoother than the sharp ones.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"

// Adds zero-mean grain built from five tiled noise patterns (the three large
// tiles and two different small ones, at random phases drawn from rand()) to
// every pixel whose levelMap value is 15 or more: dst = src + ((n - 640) x
// amplitude >> 4), clamped to 0..255, where n is the sum of the five tile
// samples. Other pixels get the source value. src and dst share `pitch` and may
// be the same plane. Returns 0; 2 when a plane is missing or a size is
// negative; 4 (nothing written) when a work array cannot be had.
int AddGrainNoise(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t pitch, const uint8_t* levelMap,
                  int32_t levelMapPitch, uint8_t* dst, int32_t amplitude);

// Adds a small non-negative grain (0 to 5) from GrainNoiseTable to every pixel
// in place, saturating at 255; each row starts at an offset of RandomBelow(100)
// into the repeated table. Returns 0; 2 when the plane is null or a size is
// negative; 4 (plane untouched) when the work buffer cannot be had.
int AddGrainNoiseFine(MemMgr mm, uint8_t* plane, int32_t width, int32_t height, int32_t pitch);
