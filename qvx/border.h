// Values past the edge of an image: the index mapping of the mirroring and
// wrapping modes, and filling or adding the margins of a matrix.
#pragma once

#include <cstdint>

#include "qvx/mat.h"

namespace qvx {

// Outside values for a row abcdefgh. Note the order: 0 replicates, 1 is constant.
enum BorderType : int32_t {
  BORDER_REPLICATE = 0,    // aaa|abcdefgh|hhh
  BORDER_CONSTANT = 1,     // a given value
  BORDER_REFLECT = 2,      // cba|abcdefgh|hgf
  BORDER_WRAP = 3,         // fgh|abcdefgh|abc
  BORDER_REFLECT_101 = 4,  // dcb|abcdefgh|gfe
  BORDER_TRANSPARENT = 5,  // rejected by the padding functions
};

// The coordinate in [0, len) that stands for p under BORDER_REFLECT,
// BORDER_WRAP or BORDER_REFLECT_101; other modes are an error.
int32_t borderIndex(int32_t p, int32_t len, int32_t borderType);

// m holds the image in rows [top, rows - bottom) and columns [left, cols -
// right); every element outside that interior is overwritten. `value` is read
// only for BORDER_CONSTANT (null stands for zeros).
void fillBorder(Mat& m, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType,
                const Scalar* value);

// dst becomes src with the margins added; src and dst must be different Mats.
void addBorder(const Mat& src, Mat& dst, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType,
               const Scalar* value);

}  // namespace qvx
