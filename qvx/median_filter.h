// Median of the ksize x ksize window around every element of an 8-bit image,
// channel by channel, with replicated borders.
#pragma once

#include <cstdint>

#include "qvx/mat.h"

namespace qvx {

// dst (src's size and type; may be src) receives the medians. ksize is odd:
// 1 copies src (any depth); 3 and 5 are not offered; from 7 to 255 the source
// is 8-bit with 1 to 4 channels.
void medianFilter(const Mat& src, Mat& dst, int32_t ksize);

// Whether medianFilter takes the constant-time algorithm for an image of
// rows x cols elements (otherwise the per-column one).
bool medianUsesConstTime(int32_t rows, int32_t cols, int32_t ksize);

// The two algorithms, which give the same result. padded is the source with
// ksize / 2 replicated columns on each side; dst is already created at the
// source's size and type.
void medianFilterHistogram(const Mat& padded, Mat& dst, int32_t ksize);
void medianFilterConstTime(const Mat& padded, Mat& dst, int32_t ksize);

}  // namespace qvx
