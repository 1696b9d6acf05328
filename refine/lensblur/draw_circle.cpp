/*
 * Draws a circle by walking an eighth of its outline, from (radius, 0) until the two coordinates
 * meet, and mirroring each step into the other eighths. DrawCircle does this walk with integers
 * and passes rows or points to Canvas. Canvas clips them and copies the colour bytes, so the walk
 * itself needs no test against the image edges.
 */
#include "refine/lensblur/draw_circle.h"

#include <algorithm>
#include <cstring>

namespace {

struct Canvas {
  qvx::Mat& image;
  const uint8_t* colour;
  int32_t elemSize;

  // Columns [x0, x1] of row y, clipped to the image (coordinates widened so
  // that centres near the integer limits cannot overflow).
  void Span(int64_t y, int64_t x0, int64_t x1) const {
    if (y < 0 || y >= image.rows) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, image.cols - 1);
    uint8_t* row = image.ptr(static_cast<int32_t>(y));
    for (int64_t x = x0; x <= x1; ++x) std::memcpy(row + x * elemSize, colour, static_cast<size_t>(elemSize));
  }
  void Point(int64_t y, int64_t x) const { Span(y, x, x); }
};

}  // namespace

void DrawCircle(qvx::Mat& image, int32_t cx, int32_t cy, int32_t radius, const void* colour, int32_t fill) {
  if (radius < 0 || !colour || image.empty()) return;
  const Canvas canvas{image, static_cast<const uint8_t*>(colour), image.elemSize()};
  const int64_t x0 = cx;
  const int64_t y0 = cy;
  int64_t x = radius;
  int64_t y = 0;
  // err stays x * x + y * y - radius * radius: plus is what the next y adds, minus what lowering x
  // takes away.
  int64_t err = 0;
  int64_t plus = 1;
  int64_t minus = 2 * static_cast<int64_t>(radius) - 1;
  for (;;) {
    if (fill) {
      canvas.Span(y0 - y, x0 - x, x0 + x);
      canvas.Span(y0 + y, x0 - x, x0 + x);
      canvas.Span(y0 - x, x0 - y, x0 + y);
      canvas.Span(y0 + x, x0 - y, x0 + y);
    } else {
      canvas.Point(y0 - y, x0 - x);
      canvas.Point(y0 - y, x0 + x);
      canvas.Point(y0 + y, x0 - x);
      canvas.Point(y0 + y, x0 + x);
      canvas.Point(y0 - x, x0 - y);
      canvas.Point(y0 - x, x0 + y);
      canvas.Point(y0 + x, x0 - y);
      canvas.Point(y0 + x, x0 + y);
    }
    const int64_t previousY = y;
    const int64_t v = err + plus;
    // Past the circle, x moves in; radius 2 visits (2, 0) and (1, 1), then stops at x = 0.
    if (v >= 1) {
      err = v - minus;
      --x;
      minus -= 2;
    } else {
      err = v;
    }
    ++y;
    plus += 2;
    if (x <= previousY) break;
  }
}
