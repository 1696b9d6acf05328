// The library's own process-wide random generator: a multiply-with-carry
// sequence that starts from a fixed state, so that its values are the same in
// every run of the process.
#pragma once

#include <cstdint>

struct MultiplyWithCarryState {
  uint32_t x;
  uint32_t carry;
};

constexpr MultiplyWithCarryState kRandomBelowStart = {0x64C76D2Du, 385u};

// One step: t = 0xF83F630A x + carry in 64 bits; x = its low word, carry its
// high word. Returns the new x.
inline uint32_t MultiplyWithCarryNext(MultiplyWithCarryState& s) {
  const uint64_t t = uint64_t{0xF83F630Au} * s.x + s.carry;
  s.x = static_cast<uint32_t>(t);
  s.carry = static_cast<uint32_t>(t >> 32);
  return s.x;
}

// The next value of the process-wide sequence, modulo n. The state is never
// reset and is not locked: call it from one thread at a time. The sequence
// still advances for n = 0, which returns 0.
uint32_t RandomBelow(uint32_t n);
