// Follows the process-wide RandomBelow sequence from wherever earlier calls
// in this process have left it, so that tests can predict its next values.
#pragma once

#include <cstdint>

#include "refine/grain/random_below.h"

class RandomBelowMirror {
 public:
  // Draws one value and finds it among the first `reach` values from the
  // start state. false when it is not there.
  bool sync(uint32_t reach = 1u << 22) {
    const uint32_t x = RandomBelow(0xFFFFFFFFu);
    state_ = kRandomBelowStart;
    for (uint32_t i = 0; i < reach; ++i) {
      if (MultiplyWithCarryNext(state_) == x) return x != 0xFFFFFFFFu;
    }
    return false;
  }
  // The value that the next RandomBelow(n) returns.
  uint32_t next(uint32_t n) { return MultiplyWithCarryNext(state_) % n; }

 private:
  MultiplyWithCarryState state_ = kRandomBelowStart;
};
