// Tiled 8-bit noise patterns around 128 that grain is built from. Each tile is
// square and row-major; indices into a tile are taken modulo its side, so the
// tiles repeat seamlessly in use.
#pragma once

#include <cstdint>

constexpr int32_t kNoiseTileCount = 8;
// Sides of the tiles in the order of `NoiseTiles`: three large tiles, then
// the five small tiles of `NoiseTileSides`.
constexpr int32_t kNoiseTileSide[kNoiseTileCount] = {41, 71, 101, 13, 17, 19, 23, 29};
constexpr int32_t kNoiseTileBytes = 41 * 41 + 71 * 71 + 101 * 101 + 13 * 13 + 17 * 17 + 19 * 19 + 23 * 23 + 29 * 29;
// The sides of the small tiles by small-tile number; tile 3 + number.
constexpr int32_t kSmallNoiseTileCount = 5;
constexpr int32_t NoiseTileSides[kSmallNoiseTileCount] = {13, 17, 19, 23, 29};

// The eight tiles, back to back in one block of constant data.
extern const uint8_t* const NoiseTiles[kNoiseTileCount];
