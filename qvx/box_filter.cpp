/*
 * Checks the source type and kernel, creates the float output plane and runs the shared box mean
 * engine with StoreMeans, which lets the means be written straight into that plane. The variants
 * differ in the element type they read and in how the accumulators are chosen.
 */
#include "qvx/box_filter.h"

#include "qvx/box_mean.h"
#include "qvx/error.h"

namespace qvx {
namespace {

// The engine reaches kw / 2 to each side: 5 gives 2 + 1 + 2 columns. A width of 4 would also sum 5
// columns but divide by 4.
void checkKernel(int32_t kw, int32_t kh) { QVX_ASSERT(447, kw > 0 && kh > 0 && kw % 2 == 1 && kh % 2 == 1); }

// dst is created first; the source stays alive when dst is the same Mat.
template <typename Run>
void intoNewPlane(const Mat& src, Mat& dst, Run&& run) {
  const Mat source(src);
  dst.create(source.rows, source.cols, QVX_32FC1, 0);
  if (source.empty() || dst.empty()) return;
  run(source, StoreMeans{dst});
}

}  // namespace

void boxFilter8U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_8UC1);
  checkKernel(kw, kh);
  intoNewPlane(src, dst, [&](const Mat& source, const StoreMeans& store) {
    // The maximum of 255 selects the accumulators: 16-bit column sums hold up to kh = 257, since
    // 257 * 255 = 65535.
    boxMeansOfIntegers(PlaneSource<uint8_t>{source}, 255, source.rows, source.cols, kw, kh, borderType, store);
  });
}

void boxFilter16U(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_16UC1);
  checkKernel(kw, kh);
  intoNewPlane(src, dst, [&](const Mat& source, const StoreMeans& store) {
    // Here 16-bit column sums suffice only for kh = 1; 32-bit window sums last up to kw * kh =
    // 32768.
    boxMeansOfIntegers(PlaneSource<uint16_t>{source}, 65535, source.rows, source.cols, kw, kh, borderType, store);
  });
}

void boxFilter32F(const Mat& src, Mat& dst, int32_t kw, int32_t kh, int32_t borderType) {
  QVX_ASSERT(448, src.type() == QVX_32FC1);
  checkKernel(kw, kh);
  intoNewPlane(src, dst, [&](const Mat& source, const StoreMeans& store) {
    boxMeans<float, float>(PlaneSource<float>{source}, source.rows, source.cols, kw, kh, borderType, store);
  });
}

void boxFilterByDepth(const Mat& src, Mat& dst, int32_t kw, int32_t kh) {
  using BoxFunc = void (*)(const Mat&, Mat&, int32_t, int32_t, int32_t);
  BoxFunc func = nullptr;
  switch (src.depth()) {
    case QVX_8U:
      func = boxFilter8U;
      break;
    case QVX_16U:
      func = boxFilter16U;
      break;
    case QVX_32F:
      func = boxFilter32F;
      break;
    default:
      break;
  }
  QVX_ASSERT(445, func != 0);
  func(src, dst, kw, kh, BORDER_REFLECT);
}

}  // namespace qvx
