/*
 * Turns a plane by a quarter turn as a transpose with one side walked bottom up through a negative
 * stride, or by a half turn as mirrored rows stored in reverse order. Each angle checks the
 * destination size before its first write, and the path selects the block and mirror kernels.
 */
#include "taskpool/rotate_plane.h"

#include <cstddef>

#include "taskpool/rotate_rows.h"

namespace {

using TransposeWx8Fn = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int);
using MirrorRowFn = void (*)(const uint8_t*, uint8_t*, int);

// Rows shorter than this are mirrored by the byte loop.
constexpr int32_t kMirrorVectorMinWidth = 22;

void TransposePlane(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int32_t width,
                    int32_t height, TransposeWx8Fn transposeWx8) {
  int32_t y = 0;
  // A source row becomes a destination column, so dst advances by y bytes, not rows. A height of
  // 20 takes two blocks of eight and leaves four rows to the scalar call below.
  for (; y + 8 <= height; y += 8) transposeWx8(src + y * srcStride, srcStride, dst + y, dstStride, width);
  TransposeWxH_C(src + y * srcStride, srcStride, dst + y, dstStride, width, height - y);
}

// Compares half-open byte ranges, so rows that merely touch do not overlap. Addresses are compared
// as integers because the pointers may belong to different buffers.
bool RowsOverlap(const uint8_t* a, const uint8_t* b, int32_t width) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + width && pb < pa + width;
}

}  // namespace

void RotatePlane90On(KernelPath path, int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t width,
                     int32_t height, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
  if (!src || !dst || width < 1 || height < 1) return;
  const bool neon = path == KernelPath::kNeon;
  const TransposeWx8Fn transposeWx8 = neon ? TransposeWx8_Any_NEON : TransposeWx8_C;
  const ptrdiff_t srcStride = srcPitch;
  const ptrdiff_t dstStride = dstPitch;
  switch (angle) {
    case 90:  // a transpose of the source read from its last row upwards
      if (dstWidth != height || dstHeight != width) return;
      // Source pixel (x, y) lands in row x, column height - 1 - y, so the top-left pixel ends up
      // top right.
      TransposePlane(src + (height - 1) * srcStride, -srcStride, dst, dstStride, width, height, transposeWx8);
      return;
    case 270:  // a transpose written from the destination's last row upwards
      if (dstWidth != height || dstHeight != width) return;
      // Source pixel (x, y) lands in row width - 1 - x, column y, so the top-left pixel ends up
      // bottom left.
      TransposePlane(src, srcStride, dst + (dstHeight - 1) * dstStride, -dstStride, width, height, transposeWx8);
      return;
    case 180: {
      if (dstWidth != width || dstHeight != height) return;
      const MirrorRowFn mirror = neon && width >= kMirrorVectorMinWidth ? MirrorRow_Any_NEON : MirrorRow_C;
      const auto mirrorRow = [&](int32_t y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + (dstHeight - 1 - y) * dstStride;
        (RowsOverlap(s, d, width) ? MirrorRow_C : mirror)(s, d, width);
      };
      // Rows from both ends towards the middle.
      for (int32_t top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        mirrorRow(top);
        // In an odd height both ends meet on the middle row, which is mirrored once: five rows go
        // in the order 0, 4, 1, 3, 2.
        if (bottom != top) mirrorRow(bottom);
      }
      return;
    }
    default:
      return;
  }
}

void RotatePlane90(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
  RotatePlane90On(KernelPath::kNeon, angle, src, srcPitch, width, height, dst, dstPitch, dstWidth, dstHeight);
}
