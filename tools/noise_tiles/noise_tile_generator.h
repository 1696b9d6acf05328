// Makes the grain noise tiles: noise around 128 with a standard deviation of
// about 3.5, values within 102..145 and a correlation of about 0.1 between
// neighbouring values (across the tile's wrap too, since tiles repeat in use).
// Deterministic: integer random numbers and plain IEEE arithmetic only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One tile of side x side values. Candidates are drawn from successive seeds,
// starting at `seed`, until one meets the targets above with a mean of 128.
std::vector<uint8_t> MakeNoiseTile(int32_t side, uint64_t seed);

// All tiles in the order of kNoiseTileSide, back to back.
std::vector<uint8_t> MakeNoiseTiles();

// The C++ source that holds the tiles as constant data.
std::string NoiseTilesSource(const std::vector<uint8_t>& tiles);
