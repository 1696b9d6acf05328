// Row kernels of the general area resize: the horizontal sums of one source
// row, each destination pixel weighing the source pixels of its cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qvx {

// The column table regrouped per destination pixel, `size` entries per cell
// (source element index and weight) in table order. Short cells are padded
// with zero weights on their last index: added to a sum of finite values they
// leave it unchanged, so integer pixels take `size` steps in every cell;
// float pixels, where zero times an infinite value would not vanish, stop at
// each cell's own count.
struct ColumnCells {
  int32_t size;
  const int32_t* index;
  const float* weight;
  const int32_t* count;
};

// The definition, for cells [begin, end) of CN channels: out[d * CN + c] is
// the sum over the taps of cell d, in table order, of weight * s[index + c],
// in W (float, double for 64F).
template <typename T, typename W, int CN>
void cellSumsScalar(const T* __restrict s, const ColumnCells& cells, int32_t begin, int32_t end, W* __restrict out) {
  constexpr bool kPadded = std::is_integral_v<T>;
  for (int32_t d = begin; d < end; ++d) {
    const int32_t* __restrict index = cells.index + static_cast<size_t>(d) * cells.size;
    const float* __restrict weight = cells.weight + static_cast<size_t>(d) * cells.size;
    const int32_t n = kPadded ? cells.size : cells.count[d];
    W acc[CN] = {};
    for (int32_t k = 0; k < n; ++k) {
      const W alpha = static_cast<W>(weight[k]);
      for (int c = 0; c < CN; ++c) acc[c] += alpha * static_cast<W>(s[index[k] + c]);
    }
    for (int c = 0; c < CN; ++c) out[d * CN + c] = acc[c];
  }
}

// The same in single precision for pixels of 3 or 4 channels that are
// integers (or zero) held as floats, all `size` taps of each cell (the
// padding included) in vector lanes: each tap reads the 4 values at
// s + index, each cell writes 4 values at out + d * cn. With 3 channels the
// fourth lane takes the next value, and the next cell overwrites what it
// gives: s must hold one value beyond the row, out one beyond the cells.
void cellSumsOfWholeNumbersNeon(const float* s, const ColumnCells& cells, int32_t cn, int32_t count, float* out);

}  // namespace qvx
