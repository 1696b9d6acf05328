// IEEE 754 binary16 to binary32. Every half value has an exact float
// representation, so the widening loses nothing (NaN payloads included).
#pragma once

#include <cstdint>

namespace netconv {

float WidenHalf(uint16_t bits);

}  // namespace netconv
