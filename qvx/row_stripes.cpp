#include "qvx/row_stripes.h"

#include <algorithm>

namespace qvx {

namespace {

// rows * cols / 65536 rounded half up, at most rows (all rows for an empty plane).
int64_t stripesOf65536Pixels(int32_t rows, int32_t cols) {
  const double pixelStripes = static_cast<double>(rows) * cols * (1.0 / 65536);
  if (!(pixelStripes > 0)) return rows;
  return std::min<int64_t>(static_cast<int64_t>(std::min(pixelStripes + 0.5, 2147483647.0)), rows);
}

}  // namespace

int32_t rowStripeCount(int32_t rows, int32_t cols) {
  const int32_t threads = getNumThreads();
  if (threads < 2) return 1;
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(stripesOf65536Pixels(rows, cols), threads)));
}

int32_t rowBandCount(int32_t rows, int32_t cols) {
  if (rowStripeCount(rows, cols) < 2) return 1;
  return static_cast<int32_t>(stripesOf65536Pixels(rows, cols));
}

}  // namespace qvx
