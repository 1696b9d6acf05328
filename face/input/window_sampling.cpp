#include "face/input/window_sampling.h"

#include <algorithm>

#include "face/boxes/float_conversion.h"

namespace {

// The grid range [first, last) of one direction: samples before `first` lie
// before the picture's start and those from `last` on beyond its end.
void InsideRange(float start, float extent, int32_t side, int32_t n, int32_t* first, int32_t* last) {
  const float nF = static_cast<float>(n);
  int32_t lo = 0;
  int32_t hi = n;
  if (start < 0.0f) lo = TruncateToInt32(0.5f - start * nF / extent);
  if (start + extent >= static_cast<float>(side)) {
    hi = TruncateToInt32((1.0f - (start + extent - static_cast<float>(side)) / extent) * nF);
  }
  *first = std::clamp(lo, 0, n);
  *last = std::clamp(hi, 0, n);
}

}  // namespace

WindowSampling ComputeWindowSampling(int32_t W, int32_t H, float x, float y, float w, float h, int32_t nW, int32_t nH) {
  WindowSampling s{};
  s.xp = x * static_cast<float>(W);
  s.yp = y * static_cast<float>(H);
  s.wp = w * static_cast<float>(W);
  s.hp = h * static_cast<float>(H);
  s.stepX = s.wp / static_cast<float>(nW);
  s.stepY = s.hp / static_cast<float>(nH);
  InsideRange(s.xp, s.wp, W, nW, &s.x0, &s.x1);
  InsideRange(s.yp, s.hp, H, nH, &s.y0, &s.y1);
  // A window that is not a number has no sample inside the picture.
  if (!(s.xp == s.xp && s.wp == s.wp)) s.x0 = s.x1 = 0;
  if (!(s.yp == s.yp && s.hp == s.hp)) s.y0 = s.y1 = 0;
  return s;
}

int32_t WindowSourceColumn(const WindowSampling& s, int32_t i, int32_t W) {
  return TruncateToIndex(s.xp + s.stepX * static_cast<float>(i), W);
}

int32_t WindowSourceRow(const WindowSampling& s, int32_t j, int32_t H) {
  return TruncateToIndex(s.yp + s.stepY * static_cast<float>(j), H);
}
