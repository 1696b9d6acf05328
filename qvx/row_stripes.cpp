#include "qvx/row_stripes.h"

#include <algorithm>

namespace qvx {

int32_t rowStripeCount(int32_t rows, int32_t cols) {
  const int32_t threads = getNumThreads();
  if (threads < 2) return 1;
  const double pixelStripes = static_cast<double>(rows) * cols * (1.0 / 65536);
  int64_t count = rows;
  if (pixelStripes > 0) count = std::min<int64_t>(static_cast<int64_t>(std::min(pixelStripes + 0.5, 2147483647.0)), rows);
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(count, threads)));
}

}  // namespace qvx
