#include "refine/grain/random_below.h"

namespace {

// Constant-initialised, so it holds the start state before any first call
// from any thread.
MultiplyWithCarryState g_state = kRandomBelowStart;

}  // namespace

uint32_t RandomBelow(uint32_t n) {
  const uint32_t x = MultiplyWithCarryNext(g_state);
  return n == 0 ? 0 : x % n;
}
