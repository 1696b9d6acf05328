// Circles drawn with the midpoint algorithm in integer arithmetic.
#pragma once

#include <cstdint>

#include "qvx/mat.h"

// Draws the circle of `radius` around column cx, row cy into `image`, filled
// when `fill` is non-zero, else its outline of single points. `colour` points
// to one element of the image's element size, copied into every drawn pixel.
// Parts outside the image are clipped; a negative radius, a null colour or an
// image without data draw nothing.
void DrawCircle(qvx::Mat& image, int32_t cx, int32_t cy, int32_t radius, const void* colour, int32_t fill);
