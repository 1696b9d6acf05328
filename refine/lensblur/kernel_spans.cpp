/*
 * Turns the rectangles of a kernel mask into offsets that can be added to the integral image cell
 * of any centre pixel. KernelArgumentsValid tests the ranges for which the 32-bit offset
 * arithmetic holds. ResetKernel must come before AppendSpanOffsets, which takes the channel count
 * and radius from the kernel.
 */
#include "refine/lensblur/kernel_spans.h"

#include <cstdlib>

bool KernelArgumentsValid(const BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius) {
  if (!kernel || (channels != 1 && channels != 3) || radius < 0) return false;
  // The area of the mask square must fit 32 bits (46340 squared does).
  const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
  if (side > 46340) return false;
  const int64_t rowCells = std::llabs(static_cast<int64_t>(stride / channels));
  // The farthest corner lies radius + 1 rows and columns from the centre.
  const int64_t reach = static_cast<int64_t>(radius) + 1;
  const int64_t farthest = (reach * rowCells + reach) * channels;
  return farthest <= INT32_MAX;
}

void ResetKernel(BlurKernel* kernel, int32_t channels, int32_t radius) {
  kernel->bounds.clear();
  kernel->weightOffsets.clear();
  kernel->valueOffsets.clear();
  kernel->channels = channels;
  kernel->radius = radius;
  kernel->area = 0;
}

void AppendSpanOffsets(BlurKernel* kernel, const SpanList& spans, int32_t stride) {
  const int32_t c = kernel->channels;
  const int32_t s = stride / c;
  const int32_t r = kernel->radius;
  for (const KernelSpan& span : spans) {
    const int32_t dx = span.x - r;
    const int32_t dy = span.y - r;
    // Ends are exclusive, as integral corners need: with radius 2 and 10 cells per row, span (1,
    // 0, 3, 1) has rows -2 to -1, columns -1 to 2 and weight offsets -21, -18, -11, -8.
    const int32_t rows[2] = {dy, dy + span.h};
    const int32_t cols[2] = {dx, dx + span.w};
    kernel->bounds.insert(kernel->bounds.end(), {rows[0], rows[1], cols[0], cols[1]});
    // Corners top-left, top-right, bottom-left, bottom-right.
    for (int32_t row : rows) {
      for (int32_t col : cols) {
        kernel->weightOffsets.push_back(row * s + col);
        kernel->valueOffsets.push_back(row * s * c + col * c);
      }
    }
  }
}
