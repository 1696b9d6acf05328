// Box means of single-channel planes: the mean over a kw x kh window around
// every pixel, as a 32-bit float plane of the source's size. The statistics of
// the guided filters are built from these.
#pragma once

#include <cstdint>

#include "qvx/mat.h"

namespace qvx {

// The variant for src's depth (8U, 16U or 32F) with BORDER_REFLECT; any other
// depth fails at line 445.
void boxFilterByDepth(const Mat& src, Mat& dst, int32_t kw, int32_t kh);

// The variants. kw and kh are odd and positive; src has one channel of the
// variant's depth; dst is (re)created as a single-channel 32F plane of src's
// size (src and dst may be the same Mat). The borders follow borderType
// (BORDER_REPLICATE, BORDER_REFLECT, BORDER_WRAP or BORDER_REFLECT_101).
// Integer sums are exact for every kernel size; float sums are running sums and
// round along the way.
void boxFilter8U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType);
void boxFilter16U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType);
void boxFilter32F(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType);

}  // namespace qvx
