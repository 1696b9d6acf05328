/*
 * Builds at compile time the clamp table that SaturatedMin and SaturatedMax index with 256 plus a
 * byte difference.
 */
#include "refine/mask/saturation_table.h"

namespace {

constexpr std::array<uint8_t, 769> MakeSaturationTable() {
  std::array<uint8_t, 769> table{};
  for (int i = 0; i < 769; ++i) {
    const int x = i - 256;
    table[i] = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
  }
  return table;
}

}  // namespace

constexpr std::array<uint8_t, 769> SaturationTable = MakeSaturationTable();
