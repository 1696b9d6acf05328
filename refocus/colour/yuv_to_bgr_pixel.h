// The engine's one YUV to BGR pixel rule: full-range BT.601 in Q14 fixed
// point (16384 stands for 1.0), arithmetic shifts, each channel clamped.
#pragma once

#include <algorithm>
#include <cstdint>

static_assert((-1 >> 1) == -1, "the fixed-point rules need an arithmetic right shift");

inline uint8_t ClampToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, int32_t{0}, int32_t{255})); }

// `d` and `e` are U - 128 and V - 128; `p` receives B, G, R.
inline void StoreBgrPixel(int32_t luma, int32_t d, int32_t e, uint8_t* p) {
  const int32_t yq = 16384 * luma + 8192;
  p[0] = ClampToByte((yq + 29049 * d) >> 14);
  p[1] = ClampToByte((yq - 5636 * d - 11698 * e) >> 14);
  p[2] = ClampToByte((yq + 22987 * e) >> 14);
}
