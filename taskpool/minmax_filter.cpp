#include "taskpool/minmax_filter.h"

#include <algorithm>
#include <cstddef>

namespace {

template <Extremum E>
void Filter3x3(KernelPath path, const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width, int32_t height) {
  const bool neon = path == KernelPath::kNeon;
  const auto horizontal = neon ? Extreme3Horizontal_Any_NEON<E> : Extreme3Horizontal_C<E>;
  const auto vertical = neon ? Extreme3Vertical_Any_NEON<E> : Extreme3Vertical_C<E>;
  const auto row = [width](auto* plane, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * width; };

  // Horizontal pass of one row into tmp; the border columns have two taps.
  const auto horizontalPass = [&](int32_t y) {
    const uint8_t* s = row(src, y);
    uint8_t* t = row(tmp, y);
    t[0] = Extreme<E>(s[0], s[1]);
    horizontal(s + 1, t + 1, width - 2);
    t[width - 1] = Extreme<E>(s[width - 2], s[width - 1]);
  };
  // The vertical pass of row y runs once the horizontal pass of row y + 1 is
  // done: rows stay in cache, and a destination row is written only after its
  // source row and the one below it have been read, so dst may be src. The
  // border rows have two taps (a row given twice).
  horizontalPass(0);
  for (int32_t y = 0; y < height; ++y) {
    if (y + 1 < height) horizontalPass(y + 1);
    const uint8_t* above = row(tmp, std::max(y - 1, 0));
    const uint8_t* below = row(tmp, std::min(y + 1, height - 1));
    vertical(above, row(tmp, y), below, row(dst, y), width);
  }
}

}  // namespace

int32_t Filter3x3On(KernelPath path, Extremum extremum, const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width,
                    int32_t height) {
  if (!src || !dst || !tmp) return -1;
  if (width < 2 || height < 2) return -2;
  if (extremum == Extremum::kMax) {
    Filter3x3<Extremum::kMax>(path, src, dst, tmp, width, height);
  } else {
    Filter3x3<Extremum::kMin>(path, src, dst, tmp, width, height);
  }
  return 0;
}

int32_t MaxFilter3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width, int32_t height) {
  return Filter3x3On(KernelPath::kNeon, Extremum::kMax, src, dst, tmp, width, height);
}

int32_t MinFilter3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t width, int32_t height) {
  return Filter3x3On(KernelPath::kNeon, Extremum::kMin, src, dst, tmp, width, height);
}
