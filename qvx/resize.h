// Resizing a matrix by destination size or by scale factors. The destination
// takes the source's type; src and dst must not share data (the same Mat
// object is allowed).
#pragma once

#include <cstdint>

#include "qvx/mat.h"

namespace qvx {

enum InterpolationType : int32_t {
  INTER_NEAREST = 0,  // any depth and channel count
  INTER_LINEAR = 1,   // bilinear for 8U and 32F; an exact halving is a 2 x 2 block mean
  INTER_AREA = 2,     // pixel-area mean when shrinking, bilinear when enlarging
};

// dst becomes src resampled to dsize (width = columns, height = rows).
void resize(const Mat& src, Mat& dst, Size dsize, int32_t interpolation);

// dst becomes src scaled by fx (columns) and fy (rows); its size is the scaled
// size rounded half up, while the sampling follows 1/fx and 1/fy exactly.
void resize(const Mat& src, Mat& dst, double fx, double fy, int32_t interpolation);

}  // namespace qvx
