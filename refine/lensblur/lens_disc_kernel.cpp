#include <cstdint>

#include "qvx/mat.h"
#include "refine/lensblur/draw_circle.h"
#include "refine/lensblur/kernel_spans.h"
#include "refine/lensblur/lens_kernel.h"

namespace {

// Rim values of the discs of radius 5 and 6 (radius 5 first): the axis ends
// one, two and three pixels from the axis, then the near-diagonal pixels (1, 1)
// and (1, 2). The small discs' axes end too narrow and their diagonals too
// thin without them.
struct DiscRimValues {
  int32_t axisEnds[6];
  int32_t diagonals[4];
};
constexpr DiscRimValues kDiscRim = {{230, 151, 31, 230, 167, 60}, {72, 242, 5, 150}};
// The same for radius 3 and 4; their diagonal pixel fills only holes.
constexpr int32_t kSmallDiscAxisEnds[2] = {221, 130};
constexpr uint8_t kSmallDiscDiagonal = 197;

// (col, row) and its mirror images about the centre row and column.
void SetMirrored(qvx::Mat& m, int32_t col, int32_t row, uint8_t value, bool onlyHoles) {
  const int32_t last = m.cols - 1;
  const int32_t cols[2] = {col, last - col};
  const int32_t rows[2] = {row, last - row};
  for (int32_t r : rows) {
    for (int32_t c : cols) {
      uint8_t& pixel = m.at<uint8_t>(r, c);
      if (!onlyHoles || pixel == 0) pixel = value;
    }
  }
}

// The pixels k away from the centre on the four outermost rows and columns.
void SetAxisEnds(qvx::Mat& m, int32_t radius, int32_t k, int32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  SetMirrored(m, radius - k, 0, v, false);
  SetMirrored(m, 0, radius - k, v, false);
}

void AddRim(qvx::Mat& m, int32_t radius) {
  if (radius == 3 || radius == 4) {
    for (int32_t k = 1; k <= 2; ++k) SetAxisEnds(m, radius, k, kSmallDiscAxisEnds[k - 1]);
    SetMirrored(m, 1, 1, kSmallDiscDiagonal, true);
  } else if (radius == 5 || radius == 6) {
    const int32_t* ends = kDiscRim.axisEnds + 3 * (radius - 5);
    const int32_t* diagonals = kDiscRim.diagonals + 2 * (radius - 5);
    for (int32_t k = 1; k <= 3; ++k) SetAxisEnds(m, radius, k, ends[k - 1]);
    SetMirrored(m, 1, 1, static_cast<uint8_t>(diagonals[0]), false);
    SetMirrored(m, 1, 2, static_cast<uint8_t>(diagonals[1]), false);
    SetMirrored(m, 2, 1, static_cast<uint8_t>(diagonals[1]), false);
  }
}

// Rows become spans of their member extent; consecutive rows of equal extent
// share one span. Above radius 3, rows of fewer than two members are left out,
// and the centre row extends the span above it.
void CollectDiscSpans(const qvx::Mat& m, int32_t radius, SpanList& spans, int32_t& area) {
  const int32_t side = 2 * radius + 1;
  int32_t prevFirst = -1;
  int32_t prevLast = -1;
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* row = m.ptr(y);
    int32_t first = side;
    int32_t last = -1;
    for (int32_t x = 0; x < side; ++x) {
      if (row[x] == 0) continue;
      if (first == side) first = x;
      last = x;
    }
    if (radius > 3) {
      if (last <= first) continue;
      if (y == radius) {
        first = prevFirst;
        last = prevLast;
      }
    }
    if (first == prevFirst && last == prevLast) {
      ++spans.back().h;
    } else {
      spans.push_back(KernelSpan{first, y, last - first + 1, 1});
      prevFirst = first;
      prevLast = last;
    }
    area += last - first + 1;
  }
}

}  // namespace

BlurKernel* BuildDiscKernel(BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius) {
  if (!KernelArgumentsValid(kernel, stride, channels, radius)) return nullptr;
  ResetKernel(kernel, channels, radius);
  const int32_t side = 2 * radius + 1;
  qvx::Mat mask(side, side, QVX_8UC1);
  mask.fillBytes(0);
  const uint8_t member = 255;
  DrawCircle(mask, radius, radius, radius, &member, 1);
  AddRim(mask, radius);

  SpanList spans;
  CollectDiscSpans(mask, radius, spans, kernel->area);
  AppendSpanOffsets(kernel, spans, stride);
  return kernel;
}
