/*
 * Converts between interleaved 8-bit pixels and separate planes, with row stripes handed out by
 * forEachRowStripe. Each stripe keeps its own array of row pointers and writes only its own rows,
 * so stripes share no mutable state. Splitting creates its output planes, while merging requires a
 * destination that already matches.
 */
#include "qvx/channels.h"

#include <algorithm>

#include "qvx/error.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

// Byte k of every pixel of n channels, for `count` pixels.
void takeThreeChannels(const uint8_t* __restrict in, uint8_t* __restrict o0, uint8_t* __restrict o1,
                       uint8_t* __restrict o2, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    o0[x] = in[3 * x];
    o1[x] = in[3 * x + 1];
    o2[x] = in[3 * x + 2];
  }
}

// n may be below cn: the input still advances by cn bytes per pixel, so the channels from n on are
// skipped.
void takeChannels(const uint8_t* in, uint8_t* const* out, int32_t n, int32_t cn, int64_t count) {
  if (n == 3 && cn == 3) return takeThreeChannels(in, out[0], out[1], out[2], count);
  for (int32_t k = 0; k < n; ++k) {
    uint8_t* o = out[k];
    for (int64_t x = 0; x < count; ++x) o[x] = in[x * cn + k];
  }
}

// A compile-time channel count lets the inner loop be unrolled; the overload below picks it from
// the run-time count.
template <int N>
void putChannels(const uint8_t* const* in, uint8_t* __restrict out, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    for (int k = 0; k < N; ++k) out[x * N + k] = in[k][x];
  }
}

void putChannels(const uint8_t* const* in, uint8_t* out, int32_t n, int64_t count) {
  switch (n) {
    case 2:
      return putChannels<2>(in, out, count);
    case 3:
      return putChannels<3>(in, out, count);
    case 4:
      return putChannels<4>(in, out, count);
    default:
      // Reached with a single plane or with more than four.
      for (int64_t x = 0; x < count; ++x) {
        for (int32_t k = 0; k < n; ++k) out[x * n + k] = in[k][x];
      }
  }
}

}  // namespace

void splitChannels(const Mat& src, std::vector<Mat>& out, int32_t maxChannels) {
  QVX_ASSERT(865, src.depth() == 0 && maxChannels >= 1);
  const int32_t cn = src.channels();
  const int32_t n = std::min(cn, maxChannels);
  out.resize(static_cast<size_t>(n));
  if (cn == 1) {
    out[0] = src;
    return;
  }
  for (Mat& plane : out) plane.create(src.rows, src.cols, QVX_8UC1, 0);
  if (src.empty()) return;
  const bool oneRow = src.isContinuous() && out[0].isContinuous();
  forEachRowStripe(src.rows, src.cols, [&](int32_t y0, int32_t y1) {
    uint8_t* planes[kMaxChannels];
    const int32_t lines = oneRow ? 1 : y1 - y0;
    // When the rows follow each other without gaps, a stripe is handled as one long line: 10 rows
    // of 640 pixels become a single run of 6400. The product is 64-bit because a large stripe
    // could exceed 32 bits.
    const int64_t count = oneRow ? static_cast<int64_t>(src.cols) * (y1 - y0) : src.cols;
    for (int32_t y = 0; y < lines; ++y) {
      for (int32_t k = 0; k < n; ++k) planes[k] = out[static_cast<size_t>(k)].ptr(y0 + y);
      takeChannels(src.ptr(y0 + y), planes, n, cn, count);
    }
  });
}

void mergeChannels(const std::vector<Mat>& planes, Mat& dst) {
  const int32_t n = static_cast<int32_t>(planes.size());
  QVX_ASSERT(880, n >= 1 && n <= kMaxChannels && dst.type() == makeType(QVX_8U, n));
  const Size size = planes[0].size();
  // Equal sizes are essential, because the loop below takes its row and column counts from the
  // first plane alone.
  for (const Mat& plane : planes) QVX_ASSERT(881, plane.type() == QVX_8UC1 && plane.size() == size);
  QVX_ASSERT(882, dst.size() == size);
  if (dst.empty()) return;
  forEachRowStripe(size.height, size.width, [&](int32_t y0, int32_t y1) {
    const uint8_t* in[kMaxChannels];
    for (int32_t y = y0; y < y1; ++y) {
      // Row pointers are fetched again for every row, so planes and dst may each have their own
      // row spacing.
      for (int32_t k = 0; k < n; ++k) in[k] = planes[static_cast<size_t>(k)].ptr(y);
      putChannels(in, dst.ptr(y), n, size.width);
    }
  });
}

}  // namespace qvx
