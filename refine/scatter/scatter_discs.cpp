#include "refine/scatter/scatter_discs.h"

#include <cmath>

const int32_t DiscRowCount[kDiscLevelCount] = {1,  3,  3,  5,  5,  7,  9,  11, 11, 13, 13, 15, 15, 17, 17,
                                               17, 17, 19, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41,
                                               43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71,
                                               73, 75, 77, 79, 81, 83, 85, 87, 89, 91, 93, 95, 97, 99};

const int32_t DiscPadding[kDiscLevelCount] = {2,  2,  2,  3,  3,  4,  5,  6,  6,  7,  7,  8,  8,  9,  9,
                                              9,  9,  10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                              22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                                              37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};

const int32_t ChromaDiscLevel[kDiscLevelCount] = {0,  0,  1,  2,  2,  2,  3,  3,  3,  4,  4,  4,  4,  6,  6,
                                                  6,  6,  6,  6,  9,  9,  10, 10, 12, 12, 16, 16, 19, 19, 20,
                                                  20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27,
                                                  28, 28, 29, 29, 30, 30, 31, 31, 32, 32, 33, 33, 34, 34};

namespace {

// The shapes too small for a circle to fix them.
const DiscSpan kSmallDiscs[] = {
    {-1, 0, 3},                                                    // level 0: bar
    {0, -1, 1},  {-1, 0, 3},  {0, 1, 1},                           // level 1: plus
    {-1, -1, 3}, {-1, 0, 3},  {-1, 1, 3},                          // level 2: square
    {0, -2, 1},  {-1, -1, 3}, {-2, 0, 5}, {-1, 1, 3}, {0, 2, 1},   // level 3: diamond
    {-1, -2, 3}, {-2, -1, 5}, {-2, 0, 5}, {-2, 1, 5}, {-1, 2, 3},  // level 4
};
constexpr int32_t kSmallDiscLevels = 5;

// Rows of even length in the off-centre discs: they start where a row one
// pixel shorter would and reach one pixel further right.
struct EvenRow {
  int32_t level;
  DiscSpan span;
};
const EvenRow kEvenRows[] = {
    {40, {-19, -26, 38}}, {40, {-25, -20, 50}}, {45, {-34, 12, 68}}, {45, {-13, 33, 26}},
    {45, {-10, 34, 20}},  {51, {-40, -15, 80}}, {51, {-40, 13, 80}},
};

// Levels from 40 on are centred one pixel up and one pixel left.
constexpr int32_t kFirstOffCentreLevel = 40;
// The circle of a level of half-height R has radius R + 0.3: wide enough that
// the rows next to the middle keep the full width, narrow enough that the end
// rows stay short (level 58 ends in rows of 11).
constexpr double kRadiusExcess = 0.3;

struct SpanTable {
  DiscSpan spans[kDiscSpanTotal];
  const DiscSpan* first[kDiscLevelCount];

  SpanTable() {
    int32_t n = 0;
    for (const DiscSpan& s : kSmallDiscs) spans[n++] = s;
    for (int32_t level = kSmallDiscLevels; level < kDiscLevelCount; ++level) {
      const int32_t halfRows = (DiscRowCount[level] - 1) / 2;
      const int32_t shift = level >= kFirstOffCentreLevel ? 1 : 0;
      const double radius = halfRows + kRadiusExcess;
      for (int32_t r = -halfRows; r <= halfRows; ++r) {
        // Truncation of a non-negative value: the half-width inside the circle.
        int32_t half = static_cast<int32_t>(std::floor(std::sqrt(radius * radius - static_cast<double>(r) * r)));
        if (half > halfRows) half = halfRows;
        DiscSpan span{-half - shift, r - shift, 2 * half + 1};
        for (const EvenRow& even : kEvenRows) {
          if (even.level == level && even.span.dy == span.dy) span = even.span;
        }
        spans[n++] = span;
      }
    }
    n = 0;
    for (int32_t level = 0; level < kDiscLevelCount; ++level) {
      first[level] = spans + n;
      n += DiscRowCount[level];
    }
  }
};

}  // namespace

const DiscSpan* DiscSpans(int32_t level) {
  static const SpanTable table;
  return table.first[level];
}
