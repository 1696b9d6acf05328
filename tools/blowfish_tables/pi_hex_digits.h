// The hexadecimal digits of pi's fractional part, as the Blowfish cipher's
// initial tables take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The first `count` 32-bit words of pi's fractional part: word 0 holds hex
// digits 1 to 8 (0x243F6A88), word 1 digits 9 to 16, and so on.
std::vector<uint32_t> PiFractionWords(size_t count);
