/*
 * Resizes an image by copying, for each destination pixel, the single source pixel nearest to its
 * sampling position. The horizontal positions are worked out once as byte offsets, and the row
 * bands, which may run on several pool threads, share that table read-only. A band finds the
 * source row of each of its rows and passes it to a copy routine picked once by pixel size.
 */
#include <cmath>
#include <cstring>

#include "qvx/auto_buffer.h"
#include "qvx/resize_paths.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

// The source index of destination index d: start + d * inv, from 0 on rounded
// half up, at most last.
int32_t nearestIndex(double start, double inv, int32_t d, int32_t last) {
  const double t = start + d * inv;
  // The negated comparison also sends NaN to index 0, so it never reaches the integer cast.
  if (!(t > 0)) return 0;
  const double s = std::trunc(t + 0.5);
  // Compared as doubles before the cast, so a huge position cannot overflow int32_t. Halving four
  // columns (start 0.5, inv 2) picks 1 and 3.
  return s >= last ? last : static_cast<int32_t>(s);
}

// A fixed pixel size lets every copy be one or two word moves.
template <size_t P>
void copyPixels(const uint8_t* __restrict in, uint8_t* __restrict out, const int32_t* __restrict offsets, int32_t count,
                size_t) {
  for (int32_t x = 0; x < count; ++x) std::memcpy(out + static_cast<size_t>(x) * P, in + offsets[x], P);
}

// Keeps the signature of copyPixels so that one function pointer type serves both.
void copyAnyPixels(const uint8_t* __restrict in, uint8_t* __restrict out, const int32_t* __restrict offsets,
                   int32_t count, size_t pixelSize) {
  for (int32_t x = 0; x < count; ++x) std::memcpy(out + static_cast<size_t>(x) * pixelSize, in + offsets[x], pixelSize);
}

using CopyPixelsFunc = void (*)(const uint8_t*, uint8_t*, const int32_t*, int32_t, size_t);

CopyPixelsFunc copyPixelsFor(int32_t pixelSize) {
  switch (pixelSize) {
    case 1:
      return copyPixels<1>;
    case 2:
      return copyPixels<2>;
    case 3:
      return copyPixels<3>;
    case 4:
      return copyPixels<4>;
    case 6:
      return copyPixels<6>;
    case 8:
      return copyPixels<8>;
    case 12:
      return copyPixels<12>;
    default:
      return copyAnyPixels;
  }
}

}  // namespace

void resizeNearest(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y) {
  const int32_t pixelSize = src.elemSize();
  AutoBuffer<int32_t, 1032> offsets(static_cast<size_t>(dst.cols));
  for (int32_t dx = 0; dx < dst.cols; ++dx) offsets[dx] = nearestIndex(start_x, inv_x, dx, src.cols - 1) * pixelSize;
  const CopyPixelsFunc copy = copyPixelsFor(pixelSize);
  forEachRowBand(dst.rows, dst.cols, [&](int32_t y0, int32_t y1) {
    for (int32_t dy = y0; dy < y1; ++dy) {
      copy(src.ptr(nearestIndex(start_y, inv_y, dy, src.rows - 1)), dst.ptr(dy), offsets.data(), dst.cols,
           static_cast<size_t>(pixelSize));
    }
  });
}

}  // namespace qvx
