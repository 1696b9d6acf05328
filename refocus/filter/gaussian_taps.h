// The integer Gaussian kernels of a blur level.
#pragma once

#include <cstdint>

// For sigma = 0.2 + level x 1.3 / 256: the nine-tap luma kernel as t4 t3 t2
// t1 t0 (sum 256, t1 at least 1) and the five-tap chroma kernel as c2 c1 c0
// (sum 16, c2 at most 1).
void GaussianLevelTaps(int32_t level, uint8_t lumaTaps[5], uint8_t chromaTaps[3]);
