// The 59 disc shapes of the scatter renderer: one horizontal span per disc row,
// with the accumulator border each level needs and the smaller level used on
// the half-resolution chroma plane.
#pragma once

#include <cstdint>

constexpr int32_t kDiscLevelCount = 59;
constexpr int32_t kDiscSpanTotal = 2617;

// One disc row: pixels x + dxStart .. x + dxStart + length - 1 on row y + dy.
struct DiscSpan {
  int32_t dxStart;
  int32_t dy;
  int32_t length;
};

extern const int32_t DiscRowCount[kDiscLevelCount];
extern const int32_t DiscPadding[kDiscLevelCount];
extern const int32_t ChromaDiscLevel[kDiscLevelCount];

// The spans of level L (DiscRowCount[L] of them, ascending dy, no gaps).
const DiscSpan* DiscSpans(int32_t level);
