/*
 * Checks the arguments, widens the source by replicated columns and hands it to one of two median
 * algorithms, chosen by image area and window size. The histogram one, defined here, gives each
 * output column its own histograms and slides the window along the rows, swapping one row of
 * values per step. Strips of columns can run in parallel without locks, since each writes only its
 * own columns of dst and just reads the padded image.
 */
#include "qvx/median_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qvx/border.h"
#include "qvx/error.h"
#include "qvx/median_search.h"
#include "qvx/parallel.h"

namespace qvx {
namespace {

// Each coarse count is the sum of its 16 fine counts, so both must change together: value 83 is
// counted in coarse[5] and fine[83].
struct ColumnHistogram {
  uint16_t coarse[16];
  uint16_t fine[256];
};

// Adds `weight` (negative to remove) for each of the window's values in one
// row, channel by channel.
void countWindowRow(ColumnHistogram* h, const uint8_t* window, int32_t ksize, int32_t cn, int32_t weight) {
  for (int32_t i = 0; i < ksize; ++i) {
    for (int32_t c = 0; c < cn; ++c) {
      const uint8_t v = window[i * cn + c];
      h[c].coarse[v >> 4] = static_cast<uint16_t>(h[c].coarse[v >> 4] + weight);
      h[c].fine[v] = static_cast<uint16_t>(h[c].fine[v] + weight);
    }
  }
}

// One output column: the window slides along the rows in the column's walk
// direction, the first and last rows standing in for the rows beyond.
void medianColumn(const Mat& padded, Mat& dst, int32_t x, int32_t ksize) {
  const int32_t cn = dst.channels();
  const int32_t rows = dst.rows;
  const int32_t r = ksize / 2;
  // Zero-based rank of the median: for ksize 7, t is 24, leaving 24 of the 49 values on either
  // side.
  const int32_t t = ksize * ksize / 2;
  const bool downwards = x % 2 == 0;
  const auto rowAt = [&](int32_t i) {  // step i of the walk, clamped to the image
    const int32_t step = std::min(std::max(i, 0), rows - 1);
    // Padded column x is source column x - r, so this offset is already the window's left edge.
    return padded.ptr(downwards ? step : rows - 1 - step) + static_cast<size_t>(x) * cn;
  };
  ColumnHistogram h[4];
  std::memset(h, 0, sizeof(ColumnHistogram) * static_cast<size_t>(cn));
  // Row 0 also stands in for the r rows before it: with r = 3 it weighs 4, and rows 1 to 3
  // complete the 7.
  countWindowRow(h, rowAt(0), ksize, cn, r + 1);
  for (int32_t i = 1; i <= r; ++i) countWindowRow(h, rowAt(i), ksize, cn, 1);

  for (int32_t i = 0;; ++i) {
    uint8_t* out = dst.ptr(downwards ? i : rows - 1 - i) + static_cast<size_t>(x) * cn;
    for (int32_t c = 0; c < cn; ++c) {
      int32_t below;
      const int32_t k = medianCoarseBin(h[c].coarse, t, &below);
      out[c] = static_cast<uint8_t>(medianInBin(h[c].fine + 16 * k, k, t, below));
    }
    if (i == rows - 1) break;
    const uint8_t* leaving = rowAt(i - r);
    const uint8_t* entering = rowAt(i + r + 1);
    if (leaving != entering) {
      countWindowRow(h, leaving, ksize, cn, -1);
      countWindowRow(h, entering, ksize, cn, 1);
    }
  }
}

}  // namespace

// A 1000 x 1000 image is about 0.95 megapixels, so the switch comes at ksize 17; at 2000 x 1000 it
// comes at 11.
bool medianUsesConstTime(int32_t rows, int32_t cols, int32_t ksize) {
  const double megapixels = static_cast<double>(rows) * cols * (1.0 / (1 << 20));
  const int32_t threshold = megapixels < 1 ? 15 : megapixels < 4 ? 9 : 5;
  return ksize > threshold;
}

void medianFilterHistogram(const Mat& padded, Mat& dst, int32_t ksize) {
  const int32_t cols = dst.cols;
  const double quotient = std::floor(static_cast<double>(dst.rows) * cols / 16384 + 0.5);
  const int32_t split = quotient > 0 ? static_cast<int32_t>(std::min(quotient, static_cast<double>(cols))) : cols;
  const int32_t strips = std::max(1, std::min(getNumThreads(), split));
  const auto runColumns = [&](int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) medianColumn(padded, dst, x, ksize);
  };
  if (strips == 1) return runColumns(0, cols);
  parallel_for_(0, strips, [&](int32_t i) {
    // Neighbouring strips share an edge, so no column is skipped or done twice: 10 columns in 4
    // strips give edges 0, 3, 5, 8, 10.
    const auto edge = [&](int32_t k) {
      return static_cast<int32_t>((static_cast<int64_t>(cols) * k + strips / 2) / strips);
    };
    runColumns(edge(i), edge(i + 1));
  });
}

void medianFilter(const Mat& src0, Mat& dst, int32_t ksize) {
  QVX_ASSERT(376, (ksize % 2 == 1) && (ksize > 0));
  if (ksize == 1) {
    src0.copyTo(dst);
    return;
  }
  QVX_ASSERT(384, src0.depth() == 0);
  // The histograms hold four channels and count up to 65535 values.
  QVX_ASSERT(385, src0.channels() <= 4);
  // 255 * 255 is 65025, which fits a 16-bit count; 257 * 257 would not.
  QVX_ASSERT(386, ksize <= 255);
  const Mat src(src0);  // keeps the pixels when dst is the same Mat
  dst.create(src.rows, src.cols, src.type(), 0);
  if (ksize == 3 || ksize == 5) {
    reportFailure(397, ErrorCode::NotImplemented, "    Fast median filter (3x3/5x5) is not implemented");
  }
  // Both algorithms need at least one row and column: they clamp to rows - 1, and the
  // constant-time one divides by a stripe width taken from cols.
  if (src.empty()) return;
  const int32_t r = ksize / 2;
  Mat padded;
  const Scalar zero;
  // Only columns are added; rows beyond the image are handled by clamping the row index.
  addBorder(src, padded, 0, 0, r, r, BORDER_REPLICATE, &zero);
  if (medianUsesConstTime(src.rows, src.cols, ksize)) {
    medianFilterConstTime(padded, dst, ksize);
  } else {
    medianFilterHistogram(padded, dst, ksize);
  }
}

}  // namespace qvx
