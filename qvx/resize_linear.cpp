/*
 * Bilinear resizing picks a row loop by source depth, 8U or 32F, and any other depth leaves the
 * pointer null and fails the assertion. One sampler is set up per call, and bands of destination
 * rows are then filled from it.
 */
#include "qvx/error.h"
#include "qvx/linear_sampler.h"
#include "qvx/resize_paths.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

template <typename T>
void resizeLinearRows(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y) {
  LinearSampler<T> sampler(src, dst.cols, start_x, start_y, inv_x, inv_y);
  forEachRowBand(dst.rows, dst.cols, [&](int32_t y0, int32_t y1) {
    // Each band has its own cursor, and moves it through its rows in ascending order.
    typename LinearSampler<T>::Cursor cursor(sampler);
    for (int32_t dy = y0; dy < y1; ++dy) cursor.sample(dy, dst.ptr<T>(dy));
  });
}

}  // namespace

void resizeLinear(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y) {
  using LinearFunc = void (*)(const Mat&, Mat&, double, double, double, double);
  LinearFunc func = nullptr;
  if (src.depth() == QVX_8U) func = resizeLinearRows<uint8_t>;
  if (src.depth() == QVX_32F) func = resizeLinearRows<float>;
  QVX_ASSERT(184, func != 0);
  func(src, dst, start_x, start_y, inv_x, inv_y);
}

}  // namespace qvx
