// Gathers of neighbouring byte pairs into NEON lanes. ARMv7 NEON has no gather,
// so each lane is one 16-bit load; the recursion keeps every lane index a
// compile-time constant, as vsetq_lane requires on ARM.
#pragma once

#include <cstdint>
#include <cstring>

#include "taskpool/neon.h"

// Lane L of `v` and the lanes below it from the two bytes at row + offsets[lane]
// (a 16-bit load that may be unaligned).
template <int L, typename Offset>
uint16x8_t GatherPairs(const uint8_t* row, const Offset* offsets, uint16x8_t v) {
  uint16_t pair;
  std::memcpy(&pair, row + offsets[L], sizeof pair);
  v = vsetq_lane_u16(pair, v, L);
  if constexpr (L > 0) {
    return GatherPairs<L - 1>(row, offsets, v);
  } else {
    return v;
  }
}
