/*
 * Turns a custom aperture picture into a blur kernel: the picture is shrunk to the kernel square,
 * its bright runs become one-row spans, and these become corner offsets.
 */
#include <cstdint>

#include "qvx/mat.h"
#include "qvx/resize.h"
#include "refine/lensblur/kernel_spans.h"
#include "refine/lensblur/lens_kernel.h"

BlurKernel* BuildBlurKernel(BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius, const qvx::Mat* shape,
                            int32_t shapeThreshold) {
  if (!shape || shape->empty()) return BuildDiscKernel(kernel, stride, channels, radius);
  // Both tests come before ResetKernel, so a rejected call does not reach the reset.
  if (!KernelArgumentsValid(kernel, stride, channels, radius) || shape->type() != QVX_8UC1) return nullptr;
  ResetKernel(kernel, channels, radius);
  const int32_t side = 2 * radius + 1;
  qvx::Mat square(side, side, QVX_8UC1);
  square.fillBytes(0);
  qvx::resize(*shape, square, qvx::Size(side, side), qvx::INTER_AREA);

  // Every maximal run of members in a row is one span; rows are never merged.
  SpanList spans;
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* row = square.ptr(y);
    for (int32_t x = 0; x < side;) {
      if (row[x] < shapeThreshold) {
        ++x;
        continue;
      }
      // With threshold 128, a row 0 200 255 90 130 gives spans (1, width 2) and (4, width 1),
      // adding 3 to the area.
      const int32_t start = x;
      while (x < side && row[x] >= shapeThreshold) ++x;
      spans.push_back(KernelSpan{start, y, x - start, 1});
      kernel->area += x - start;
    }
  }
  AppendSpanOffsets(kernel, spans, stride);
  return kernel;
}
