#include "tools/noise_tiles/noise_tile_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "refine/grain/noise_tiles.h"

namespace {

constexpr double kMean = 128.0;
constexpr double kDeviation = 3.5;
constexpr int kLowest = 102;
constexpr int kHighest = 145;
// Each value leaks this much of its left and upper neighbours' noise, which
// gives a neighbour correlation of a / (1 + 2 a^2), about 0.1.
constexpr double kLeak = 0.1;

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Close to a unit normal variable: the sum of twelve uniform variables less
// six, in exact integer arithmetic before one scaling.
double NearNormal(uint64_t& state) {
  int64_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += static_cast<int64_t>(SplitMix64(state) >> 48);
  return static_cast<double>(sum - 6 * 65536) / 65536.0;
}

struct TileStats {
  double mean, deviation, rowCorrelation, columnCorrelation;
};

TileStats Measure(const std::vector<int>& v, int32_t side) {
  const double n = static_cast<double>(v.size());
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
  double var = 0, row = 0, col = 0;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const double d = v[size_t(y * side + x)] - mean;
      var += d * d;
      row += d * (v[size_t(y * side + (x + 1) % side)] - mean);
      col += d * (v[size_t((y + 1) % side * side + x)] - mean);
    }
  }
  return TileStats{mean, std::sqrt(var / n), row / var, col / var};
}

bool MeetsTargets(const TileStats& s) {
  return std::fabs(s.mean - kMean) <= 0.05 && std::fabs(s.deviation - kDeviation) <= 0.2 &&
         std::fabs(s.rowCorrelation - 0.1) <= 0.05 && std::fabs(s.columnCorrelation - 0.1) <= 0.05;
}

std::vector<int> Candidate(int32_t side, uint64_t seed) {
  const size_t n = size_t(side) * size_t(side);
  uint64_t state = seed;
  std::vector<double> white(n);
  for (double& w : white) w = NearNormal(state);
  std::vector<double> field(n);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const double left = white[size_t(y * side + (x + side - 1) % side)];
      const double up = white[size_t((y + side - 1) % side * side + x)];
      field[size_t(y * side + x)] = white[size_t(y * side + x)] + kLeak * (left + up);
    }
  }
  const double mean = std::accumulate(field.begin(), field.end(), 0.0) / double(n);
  double var = 0;
  for (double f : field) var += (f - mean) * (f - mean);
  const double scale = kDeviation / std::sqrt(var / double(n));

  std::vector<double> exact(n);
  std::vector<int> v(n);
  long total = 0;
  for (size_t i = 0; i < n; ++i) {
    exact[i] = kMean + (field[i] - mean) * scale;
    v[i] = std::clamp(static_cast<int>(std::floor(exact[i] + 0.5)), kLowest, kHighest);
    total += v[i];
  }
  // Move the values nearest to their other rounding by one until the sum is
  // exactly 128 per value.
  long excess = total - static_cast<long>(kMean) * static_cast<long>(n);
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  const int step = excess > 0 ? -1 : 1;
  auto cost = [&](size_t i) { return std::fabs(v[i] + step - exact[i]); };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost(a) < cost(b); });
  for (size_t k = 0; k < n && excess != 0; ++k) {
    const int moved = v[order[k]] + step;
    if (moved < kLowest || moved > kHighest) continue;
    v[order[k]] = moved;
    excess += step;
  }
  return v;
}

}  // namespace

std::vector<uint8_t> MakeNoiseTile(int32_t side, uint64_t seed) {
  for (;; ++seed) {
    const std::vector<int> v = Candidate(side, seed);
    if (MeetsTargets(Measure(v, side))) return std::vector<uint8_t>(v.begin(), v.end());
  }
}

std::vector<uint8_t> MakeNoiseTiles() {
  std::vector<uint8_t> tiles;
  for (int32_t i = 0; i < kNoiseTileCount; ++i) {
    const std::vector<uint8_t> tile = MakeNoiseTile(kNoiseTileSide[i], 1000u * uint64_t(i + 1));
    tiles.insert(tiles.end(), tile.begin(), tile.end());
  }
  return tiles;
}

std::string NoiseTilesSource(const std::vector<uint8_t>& tiles) {
  std::string out =
      "// Made by tools/noise_tiles (make_noise_tiles refine/grain/noise_tiles.cpp); do not edit.\n"
      "// clang-format off\n"
      "#include \"refine/grain/noise_tiles.h\"\n\n"
      "namespace {\n\n"
      "const uint8_t kNoiseTileData[kNoiseTileBytes] = {\n";
  char text[8];
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (i % 20 == 0) out += "   ";
    std::snprintf(text, sizeof(text), " %d,", tiles[i]);
    out += text;
    if (i % 20 == 19 || i + 1 == tiles.size()) out += "\n";
  }
  out += "};\n\n}  // namespace\n\nconst uint8_t* const NoiseTiles[kNoiseTileCount] = {\n";
  size_t offset = 0;
  for (int32_t i = 0; i < kNoiseTileCount; ++i) {
    out += "    kNoiseTileData + " + std::to_string(offset) + ",\n";
    offset += size_t(kNoiseTileSide[i]) * size_t(kNoiseTileSide[i]);
  }
  out += "};\n";
  return out;
}
