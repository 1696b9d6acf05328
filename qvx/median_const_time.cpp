#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qvx/median_filter.h"
#include "qvx/median_search.h"
#include "qvx/parallel.h"

namespace qvx {
namespace {

// A cleared, 16-byte aligned block of 16-bit counts from the general heap.
class CountBlock {
 public:
  explicit CountBlock(size_t count) {
    if (posix_memalign(&block_, 16, count * sizeof(uint16_t)) != 0) throw std::bad_alloc();
    std::memset(block_, 0, count * sizeof(uint16_t));
  }
  ~CountBlock() { std::free(block_); }
  CountBlock(const CountBlock&) = delete;
  CountBlock& operator=(const CountBlock&) = delete;
  uint16_t* data() { return static_cast<uint16_t*>(block_); }

 private:
  void* block_ = nullptr;
};

// Sixteen counts added or removed four at a time in 64-bit words: a count
// never leaves 0..65535 (a window holds at most 255 * 257 values), so no
// carry or borrow crosses from one count into the next.
void add16(uint16_t* h, const uint16_t* x) {
  for (int i = 0; i < 16; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, h + i, sizeof(a));
    std::memcpy(&b, x + i, sizeof(b));
    a += b;
    std::memcpy(h + i, &a, sizeof(a));
  }
}
void subtract16(uint16_t* h, const uint16_t* x) {
  for (int i = 0; i < 16; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, h + i, sizeof(a));
    std::memcpy(&b, x + i, sizeof(b));
    a -= b;
    std::memcpy(h + i, &a, sizeof(a));
  }
}

// Column histograms of one stripe: for channel c and column j, 16 coarse
// counts, and per coarse bin k the 16 fine counts, the columns of one bin next
// to each other so that the kernel histogram's lazy updates walk them in order.
class StripeHistograms {
 public:
  StripeHistograms(int32_t columns, int32_t cn)
      : n_(columns), coarse_(static_cast<size_t>(columns) * cn * 16), fine_(static_cast<size_t>(columns) * cn * 256) {}

  uint16_t* coarse(int32_t c, int32_t j) { return coarse_.data() + (static_cast<size_t>(c) * n_ + j) * 16; }
  uint16_t* fine(int32_t c, int32_t k, int32_t j) {
    return fine_.data() + ((static_cast<size_t>(c) * 16 + k) * n_ + j) * 16;
  }

  // Adds `weight` for every value of one padded row (n columns of cn channels).
  void countRow(const uint8_t* row, int32_t cn, int32_t weight) {
    for (int32_t j = 0; j < n_; ++j) {
      for (int32_t c = 0; c < cn; ++c) {
        const uint8_t v = row[j * cn + c];
        uint16_t* h = coarse(c, 0) + static_cast<size_t>(j) * 16;
        h[v >> 4] = static_cast<uint16_t>(h[v >> 4] + weight);
        uint16_t* f = fine(c, v >> 4, j);
        f[v & 15] = static_cast<uint16_t>(f[v & 15] + weight);
      }
    }
  }

 private:
  int32_t n_;
  CountBlock coarse_;
  CountBlock fine_;
};

// The medians of one output row of one channel of a stripe of n padded
// columns (output columns r .. n - r - 1 of the stripe).
void medianRow(StripeHistograms& columns, int32_t c, int32_t n, int32_t r, int32_t t, uint8_t* out, int32_t cn) {
  alignas(16) uint16_t coarse[16] = {};
  alignas(16) uint16_t fine[16][16];
  int32_t luc[16] = {};
  for (int32_t j = 0; j < 2 * r; ++j) add16(coarse, columns.coarse(c, j));
  for (int32_t j = r; j < n - r; ++j) {
    add16(coarse, columns.coarse(c, std::min(j + r, n - 1)));
    int32_t below;
    const int32_t k = medianCoarseBin(coarse, t, &below);
    uint16_t* h = fine[k];
    if (luc[k] <= j - r) {
      std::memset(h, 0, sizeof(fine[k]));
      const int32_t end = std::min(j + r + 1, n);
      for (int32_t col = j - r; col < end; ++col) add16(h, columns.fine(c, k, col));
      for (int32_t missing = end; missing < j + r + 1; ++missing) add16(h, columns.fine(c, k, n - 1));
      luc[k] = j + r + 1;
    } else {
      for (; luc[k] < j + r + 1; ++luc[k]) {
        subtract16(h, columns.fine(c, k, std::max(luc[k] - 2 * r - 1, 0)));
        add16(h, columns.fine(c, k, std::min(luc[k], n - 1)));
      }
    }
    subtract16(coarse, columns.coarse(c, std::max(j - r, 0)));
    out[(j - r) * cn] = static_cast<uint8_t>(medianInBin(h, k, t, below));
  }
}

void medianStripe(const Mat& padded, Mat& dst, int32_t x0, int32_t width, int32_t ksize) {
  const int32_t cn = dst.channels();
  const int32_t rows = dst.rows;
  const int32_t r = ksize / 2;
  const int32_t t = ksize * ksize / 2;
  const int32_t n = width + 2 * r;
  const auto paddedRow = [&](int32_t y) {
    return padded.ptr(std::min(std::max(y, 0), rows - 1)) + static_cast<size_t>(x0) * cn;
  };
  StripeHistograms columns(n, cn);
  columns.countRow(paddedRow(0), cn, r + 2);
  for (int32_t y = 1; y < r; ++y) columns.countRow(paddedRow(y), cn, 1);
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* leaving = paddedRow(i - r - 1);
    const uint8_t* entering = paddedRow(i + r);
    if (leaving != entering) {
      columns.countRow(leaving, cn, -1);
      columns.countRow(entering, cn, 1);
    }
    uint8_t* out = dst.ptr(i) + static_cast<size_t>(x0) * cn;
    for (int32_t c = 0; c < cn; ++c) medianRow(columns, c, n, r, t, out + c, cn);
  }
}

}  // namespace

void medianFilterConstTime(const Mat& padded, Mat& dst, int32_t ksize) {
  const int32_t cols = dst.cols;
  const int32_t cn = dst.channels();
  const int32_t stripeLimit = std::min(cols, 512 / cn);
  const int32_t stripes = (cols + stripeLimit - 1) / stripeLimit;
  const int32_t w = (cols + stripes - 1) / stripes;
  const auto runStripe = [&](int32_t s) { medianStripe(padded, dst, s * w, std::min(cols - s * w, w), ksize); };
  if (stripes >= 2 && getNumThreads() >= 2) {
    parallel_for_(0, stripes, runStripe);
    return;
  }
  for (int32_t s = 0; s < stripes; ++s) runStripe(s);
}

}  // namespace qvx
