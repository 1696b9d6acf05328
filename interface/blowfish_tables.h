// The initial P-array and S-boxes of the Blowfish cipher: the hexadecimal
// digits of pi's fractional part, made at build time by
// quorvel-blowfish-tables (tools/blowfish_tables).
#pragma once

#include <cstdint>

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];
