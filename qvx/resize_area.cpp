#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "qvx/area_cell_rows.h"
#include "qvx/auto_buffer.h"
#include "qvx/error.h"
#include "qvx/quarter_mean_rows.h"
#include "qvx/resize_paths.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

// roundSaturate<T>(v) for |v| < 2^22, where v +- 0.5 is exact in single
// precision too: the same value from a vector loop.
template <typename T>
T roundSmall(float v) {
  int32_t rounded = static_cast<int32_t>(v + 0.5f);
  if constexpr (std::is_signed_v<T>) {
    if (v < 0) rounded = static_cast<int32_t>(v - 0.5f);
  }
  return static_cast<T>(
      std::min<int32_t>(std::max<int32_t>(rounded, std::numeric_limits<T>::min()), std::numeric_limits<T>::max()));
}

// How each depth turns a block sum into a destination value: float sums
// (double for 64F) times the single-precision reciprocal of the block area,
// integers rounded half away from zero and saturated; 2 x 2 blocks of 1, 3 or
// 4 channels of the integer depths take (sum + 2) >> 2 instead. Integer
// depths only ever convert means of their own values (weights that add up to
// 1), which lie far inside roundSmall's range.
template <typename T>
struct AreaDepth {
  using Float = float;
  static constexpr bool kHasQuarterRounding = true;
  static T fromFloat(Float v) { return roundSmall<T>(v); }
};
template <>
struct AreaDepth<float> {
  using Float = float;
  static constexpr bool kHasQuarterRounding = false;
  static float fromFloat(float v) { return v; }
};
template <>
struct AreaDepth<double> {
  using Float = double;
  static constexpr bool kHasQuarterRounding = false;
  static double fromFloat(double v) { return v; }
};

template <typename T>
constexpr int64_t largestMagnitude() {
  if constexpr (std::is_integral_v<T>) {
    return std::max<int64_t>(std::numeric_limits<T>::max(), -int64_t{std::numeric_limits<T>::min()});
  } else {
    return 1;
  }
}

struct BlockGrid {
  int32_t isx;
  int32_t isy;
  int32_t cn;
  float reciprocal;  // 1 / (isx * isy) in single precision
  bool quarterRounding;
};

// Pixels of the block of destination column dx (or row) that lie inside a
// region `extent` long.
int32_t pixelsInside(int32_t d, int32_t scale, int32_t extent) {
  return static_cast<int32_t>(std::min<int64_t>(scale, extent - static_cast<int64_t>(d) * scale));
}

template <typename T, typename Sum>
T blockValue(Sum sum, int32_t count, const BlockGrid& grid) {
  using Depth = AreaDepth<T>;
  using Float = typename Depth::Float;
  if (count != grid.isx * grid.isy) return Depth::fromFloat(static_cast<Float>(sum) / static_cast<Float>(count));
  if constexpr (Depth::kHasQuarterRounding && std::is_integral_v<Sum>) {
    if (grid.quarterRounding) return static_cast<T>((sum + 2) >> 2);
  }
  return Depth::fromFloat(static_cast<Float>(sum) * static_cast<Float>(grid.reciprocal));
}

// The sums of `rows` (at least 1) region rows from `top`, value by value:
// rows are read two at a time from start to end, which suits the hardware
// prefetchers best.
template <typename T, typename Sum>
void columnSums(const Mat& region, int32_t top, int32_t rows, int32_t width, Sum* __restrict sums) {
  int32_t r = 0;
  if (rows % 2 == 1) {
    const T* __restrict s = region.ptr<T>(top);
    for (int32_t i = 0; i < width; ++i) sums[i] = s[i];
    r = 1;
  } else {
    std::fill(sums, sums + width, Sum(0));
  }
  for (; r < rows; r += 2) {
    const T* __restrict a = region.ptr<T>(top + r);
    const T* __restrict b = region.ptr<T>(top + r + 1);
    for (int32_t i = 0; i < width; ++i) sums[i] += static_cast<Sum>(a[i] + b[i]);
  }
}

// Means of `count` whole blocks of CN channels, K pixels wide (0: grid.isx),
// from the column sums of their rows: the block sums, then formed as
// blockValue does.
template <typename T, typename Sum, int CN, int K>
void wholeBlockMeans(const Sum* __restrict sums, const BlockGrid& grid, int32_t count, Sum* __restrict blockSums,
                     T* __restrict out) {
  const int32_t isx = K > 0 ? K : grid.isx;
  for (int32_t dx = 0; dx < count; ++dx) {
    const Sum* block = sums + static_cast<size_t>(dx) * isx * CN;
    Sum acc[CN] = {};
    for (int32_t sx = 0; sx < isx; ++sx) {
      for (int c = 0; c < CN; ++c) acc[c] += block[sx * CN + c];
    }
    for (int c = 0; c < CN; ++c) blockSums[dx * CN + c] = acc[c];
  }
  const int32_t n = count * CN;
  const float r = grid.reciprocal;
  if (grid.quarterRounding) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<T>((blockSums[i] + 2) >> 2);
  } else {
    for (int32_t i = 0; i < n; ++i) out[i] = AreaDepth<T>::fromFloat(static_cast<float>(blockSums[i]) * r);
  }
}

// Blocks of 2 and 4 pixels have unrolled sums.
template <typename T, typename Sum, int CN>
void wholeBlockMeans(const Sum* sums, const BlockGrid& grid, int32_t count, Sum* blockSums, T* out) {
  switch (grid.isx) {
    case 2:
      return wholeBlockMeans<T, Sum, CN, 2>(sums, grid, count, blockSums, out);
    case 4:
      return wholeBlockMeans<T, Sum, CN, 4>(sums, grid, count, blockSums, out);
    default:
      return wholeBlockMeans<T, Sum, CN, 0>(sums, grid, count, blockSums, out);
  }
}

template <typename T, typename Sum>
void wholeBlockMeans(const Sum* sums, const BlockGrid& grid, int32_t count, Sum* blockSums, T* out) {
  switch (grid.cn) {
    case 1:
      return wholeBlockMeans<T, Sum, 1>(sums, grid, count, blockSums, out);
    case 2:
      return wholeBlockMeans<T, Sum, 2>(sums, grid, count, blockSums, out);
    case 3:
      return wholeBlockMeans<T, Sum, 3>(sums, grid, count, blockSums, out);
    default:
      return wholeBlockMeans<T, Sum, 4>(sums, grid, count, blockSums, out);
  }
}

// Integer depths whose block sums are exact in the accumulator (and in single
// precision): rows are added first, then the isx columns of each block. Sum
// is wide enough for a whole block.
template <typename T, typename Sum>
void blockMeansSeparable(const Mat& region, Mat& dst, const BlockGrid& grid, int32_t y0, int32_t y1) {
  const int32_t cn = grid.cn;
  const int32_t width = region.cols * cn;
  // Whole blocks of up to four channels take the vector loops; blocks cut by
  // the region's edge and wider pixels are summed one by one.
  const int32_t wholeColumns = grid.cn <= 4 ? region.cols / grid.isx : 0;
  AutoBuffer<Sum, 1032> columnSumBuffer(static_cast<size_t>(width));
  AutoBuffer<Sum, 1032> blockSumBuffer(static_cast<size_t>(wholeColumns) * cn);
  Sum* sums = columnSumBuffer.data();
  for (int32_t dy = y0; dy < y1; ++dy) {
    const int32_t rowsIn = pixelsInside(dy, grid.isy, region.rows);
    columnSums<T>(region, dy * grid.isy, rowsIn, width, sums);
    T* out = dst.ptr<T>(dy);
    int32_t dx = 0;
    if (rowsIn == grid.isy) {
      wholeBlockMeans(sums, grid, wholeColumns, blockSumBuffer.data(), out);
      dx = wholeColumns;
    }
    for (; dx < dst.cols; ++dx) {
      const int32_t colsIn = pixelsInside(dx, grid.isx, region.cols);
      const Sum* block = sums + static_cast<size_t>(dx) * grid.isx * cn;
      for (int32_t c = 0; c < cn; ++c) {
        Sum sum = 0;
        for (int32_t sx = 0; sx < colsIn; ++sx) sum += block[sx * cn + c];
        out[dx * cn + c] = blockValue<T>(sum, rowsIn * colsIn, grid);
      }
    }
  }
}

// 2 x 2 means of whole blocks of an integer depth: rows y0..y1 with every
// block inside, all columns whole blocks, pixels of 1, 3 or 4 channels.
template <typename T>
void quarterMeans(const Mat& region, Mat& dst, int32_t y0, int32_t y1) {
  for (int32_t dy = y0; dy < y1; ++dy) {
    const T* top = region.ptr<T>(2 * dy);
    const T* bottom = region.ptr<T>(2 * dy + 1);
    if constexpr (std::is_same_v<T, uint8_t>) {
      quarterMeanRow(top, bottom, dst.ptr<T>(dy), dst.cols, region.channels());
    } else {
      quarterMeanRowScalar(top, bottom, dst.ptr<T>(dy), dst.cols, region.channels());
    }
  }
}

// Any depth, the sums formed in block-offset order: float depths add pixel by
// pixel; 16-bit depths add each group of four offsets as integers first.
template <typename T>
void blockMeansInOrder(const Mat& region, Mat& dst, const int64_t* blockOffsets, const int32_t* columnOffsets,
                       const BlockGrid& grid, int32_t y0, int32_t y1) {
  using Float = typename AreaDepth<T>::Float;
  constexpr bool kGroupsOfFour = std::is_integral_v<T>;
  const int32_t cn = grid.cn;
  const int32_t blockArea = grid.isx * grid.isy;
  for (int32_t dy = y0; dy < y1; ++dy) {
    const int32_t rowsIn = pixelsInside(dy, grid.isy, region.rows);
    const T* s = region.ptr<T>(dy * grid.isy);
    T* out = dst.ptr<T>(dy);
    for (int32_t dx = 0; dx < dst.cols; ++dx) {
      const int32_t colsIn = pixelsInside(dx, grid.isx, region.cols);
      for (int32_t c = 0; c < cn; ++c) {
        const T* p = s + columnOffsets[dx * cn + c];
        Float sum = 0;
        if (rowsIn == grid.isy && colsIn == grid.isx) {
          int32_t k = 0;
          if constexpr (kGroupsOfFour) {
            for (; k + 4 <= blockArea; k += 4) {
              sum += static_cast<Float>(p[blockOffsets[k]] + p[blockOffsets[k + 1]] + p[blockOffsets[k + 2]] +
                                        p[blockOffsets[k + 3]]);
            }
          }
          for (; k < blockArea; ++k) sum += static_cast<Float>(p[blockOffsets[k]]);
        } else {
          for (int32_t sy = 0; sy < rowsIn; ++sy) {
            for (int32_t sx = 0; sx < colsIn; ++sx) sum += static_cast<Float>(p[blockOffsets[sy * grid.isx + sx]]);
          }
        }
        out[dx * cn + c] = blockValue<T>(sum, rowsIn * colsIn, grid);
      }
    }
  }
}

template <typename T>
void blockMeans(const Mat& region, Mat& dst, const int64_t* blockOffsets, const int32_t* columnOffsets, int32_t isx,
                int32_t isy) {
  const int64_t area = static_cast<int64_t>(isx) * isy;
  const BlockGrid grid{isx, isy, region.channels(), 1.0f / static_cast<float>(area),
                       isx == 2 && isy == 2 && region.channels() != 2 && region.channels() <= 4};
  // Integer sums below 2^24 are exact in single precision too, so for them
  // the order of the additions does not change the result.
  const bool exactInFloat = std::is_integral_v<T> && (sizeof(T) == 1 || area <= 256);
  const bool sumFitsInt32 = area <= INT32_MAX / largestMagnitude<T>();
  forEachRowBand(dst.rows, dst.cols, [&](int32_t y0, int32_t y1) {
    if constexpr (std::is_integral_v<T>) {
      if (grid.quarterRounding) {
        // Whole rows of whole blocks take the direct form; a cut-off last
        // column or row goes through the general one.
        const int32_t fullRows = std::min(y1, region.rows / 2);
        if (fullRows > y0 && region.cols % 2 == 0) {
          quarterMeans<T>(region, dst, y0, fullRows);
          y0 = fullRows;
        }
      }
      if (exactInFloat) {
        // 8-bit blocks of up to 257 pixels sum in 16 bits, twice as many per vector.
        if (std::is_same_v<T, uint8_t> && area <= 257)
          return blockMeansSeparable<T, uint16_t>(region, dst, grid, y0, y1);
        if (sumFitsInt32) return blockMeansSeparable<T, int32_t>(region, dst, grid, y0, y1);
        return blockMeansSeparable<T, int64_t>(region, dst, grid, y0, y1);
      }
    }
    blockMeansInOrder<T>(region, dst, blockOffsets, columnOffsets, grid, y0, y1);
  });
}

template <typename T, typename W>
void sumCells(const T* s, const ColumnCells& cells, int32_t dw, int32_t cn, W* out) {
  switch (cn) {
    case 1:
      return cellSumsScalar<T, W, 1>(s, cells, 0, dw, out);
    case 2:
      return cellSumsScalar<T, W, 2>(s, cells, 0, dw, out);
    case 3:
      return cellSumsScalar<T, W, 3>(s, cells, 0, dw, out);
    default:
      return cellSumsScalar<T, W, 4>(s, cells, 0, dw, out);
  }
}

// Integer pixels of 3 and 4 channels are turned into floats first, exactly,
// for the vector kernel: `values` holds the row's `length` values and a zero
// after them, `out` one value beyond the cells.
template <typename T>
void sumCellsOfIntegers(const T* s, int32_t length, const ColumnCells& cells, int32_t dw, int32_t cn,
                        float* __restrict values, float* out) {
  if (cn < 3) return sumCells(s, cells, dw, cn, out);
  for (int32_t i = 0; i < length; ++i) values[i] = static_cast<float>(s[i]);
  cellSumsOfWholeNumbersNeon(values, cells, cn, dw, out);
}

// One stripe of the general path: every row entry adds its weighted
// horizontal sums to the running sum of its destination row.
template <typename T>
void weightedStripe(const Mat& src, Mat& dst, const ColumnCells& cells, const AreaWeight* rowEntries,
                    int32_t entryCount) {
  using W = typename AreaDepth<T>::Float;
  const int32_t cn = src.channels();
  const int32_t width = dst.cols * cn;
  const int32_t length = src.cols * cn;
  AutoBuffer<W, 516> horizontal(static_cast<size_t>(width) + 1);
  AutoBuffer<W, 516> rowSum(static_cast<size_t>(width));
  const bool floatCopies = std::is_integral_v<T> && cn >= 3;
  AutoBuffer<float, 1032> values(floatCopies ? static_cast<size_t>(length) + 1 : 0);
  if (floatCopies) values[static_cast<size_t>(length)] = 0;
  W* __restrict h = horizontal.data();
  W* __restrict sum = rowSum.data();
  const auto store = [&](int32_t row) {
    T* out = dst.ptr<T>(row);
    for (int32_t j = 0; j < width; ++j) out[j] = AreaDepth<T>::fromFloat(sum[j]);
  };
  std::fill(sum, sum + width, W(0));
  int32_t current = rowEntries[0].dstIndex;
  int32_t sourceRow = -1;
  for (int32_t e = 0; e < entryCount; ++e) {
    const AreaWeight& entry = rowEntries[e];
    // A source row shared by two destination rows is summed once.
    if (entry.srcIndex != sourceRow) {
      sourceRow = entry.srcIndex;
      if constexpr (std::is_integral_v<T>) {
        sumCellsOfIntegers(src.ptr<T>(sourceRow), length, cells, dst.cols, cn, values.data(), h);
      } else {
        sumCells(src.ptr<T>(sourceRow), cells, dst.cols, cn, h);
      }
    }
    const W beta = static_cast<W>(entry.weight);
    if (entry.dstIndex != current) {
      store(current);
      for (int32_t j = 0; j < width; ++j) sum[j] = beta * h[j];
      current = entry.dstIndex;
    } else {
      for (int32_t j = 0; j < width; ++j) sum[j] += beta * h[j];
    }
  }
  store(current);
}

template <typename T>
void weightedMeans(const Mat& src, Mat& dst, const AreaWeight* columnTable, int32_t columnCount,
                   const AreaWeight* rowTable, int32_t, const int32_t* rowStarts) {
  const int32_t cn = src.channels();
  const int32_t dw = dst.cols;
  AutoBuffer<int32_t, 1032> counts(static_cast<size_t>(dw));
  std::fill(counts.data(), counts.data() + dw, 0);
  for (int32_t e = 0; e < columnCount; ++e) ++counts[static_cast<size_t>(columnTable[e].dstIndex / cn)];
  const int32_t size = std::max(1, *std::max_element(counts.data(), counts.data() + dw));
  AutoBuffer<int32_t, 1032> index(static_cast<size_t>(dw) * size);
  AutoBuffer<float, 1032> weight(static_cast<size_t>(dw) * size);
  std::fill(counts.data(), counts.data() + dw, 0);
  for (int32_t e = 0; e < columnCount; ++e) {
    const int32_t d = columnTable[e].dstIndex / cn;
    const size_t slot = static_cast<size_t>(d) * size + counts[d]++;
    index[slot] = columnTable[e].srcIndex;
    weight[slot] = columnTable[e].weight;
  }
  for (int32_t d = 0; d < dw; ++d) {
    for (int32_t k = counts[d]; k < size; ++k) {
      index[static_cast<size_t>(d) * size + k] = k == 0 ? 0 : index[static_cast<size_t>(d) * size + k - 1];
      weight[static_cast<size_t>(d) * size + k] = 0;
    }
  }
  const ColumnCells cells{size, index.data(), weight.data(), counts.data()};
  forEachRowBand(dst.rows, dst.cols, [&](int32_t y0, int32_t y1) {
    const int32_t first = rowStarts[y0];
    if (rowStarts[y1] > first) weightedStripe<T>(src, dst, cells, rowTable + first, rowStarts[y1] - first);
  });
}

template <typename T>
struct BlockMeans {
  static constexpr auto run = blockMeans<T>;
};
template <typename T>
struct WeightedMeans {
  static constexpr auto run = weightedMeans<T>;
};

// F<T>::run for the depths with area means (8U, 16U, 16S, 32F, 64F), or null.
template <template <typename> class F>
decltype(F<uint8_t>::run) forAreaDepth(int32_t depth) {
  switch (depth) {
    case QVX_8U:
      return F<uint8_t>::run;
    case QVX_16U:
      return F<uint16_t>::run;
    case QVX_16S:
      return F<int16_t>::run;
    case QVX_32F:
      return F<float>::run;
    case QVX_64F:
      return F<double>::run;
    default:
      return nullptr;
  }
}

}  // namespace

void resizeAreaInteger(const Mat& region, Mat& dst, const int64_t* blockOffsets, const int32_t* columnOffsets,
                       int32_t isx, int32_t isy) {
  const auto func = forAreaDepth<BlockMeans>(region.depth());
  QVX_ASSERT(413, func != 0);
  func(region, dst, blockOffsets, columnOffsets, isx, isy);
}

int32_t buildAreaWeights(int32_t srcSize, int32_t dstSize, int32_t cn, AreaWeight* table, double offset, double scale) {
  int32_t count = 0;
  for (int32_t d = 0; d < dstSize; ++d) {
    const double fs1 = offset + d * scale;
    const double fs2 = fs1 + scale;
    const double cw = std::min(scale, srcSize - fs1);
    const int32_t s1 = fs1 < 0 ? 0 : static_cast<int32_t>(std::min(std::ceil(fs1), static_cast<double>(srcSize)));
    const int32_t s2 = fs2 < 0 ? 0 : static_cast<int32_t>(std::min(std::floor(fs2), static_cast<double>(srcSize - 1)));
    const int32_t m = std::min(s1, s2);
    if (m - fs1 > 0.001) table[count++] = {(m - 1) * cn, d * cn, static_cast<float>((m - fs1) / cw)};
    for (int32_t s = s1; s < s2; ++s) table[count++] = {s * cn, d * cn, static_cast<float>(1 / cw)};
    if (fs2 - s2 > 0.001) {
      table[count++] = {s2 * cn, d * cn, static_cast<float>(std::min(std::min(fs2 - s2, 1.0), cw) / cw)};
    }
  }
  return count;
}

void resizeAreaGeneral(const Mat& src, Mat& dst, const AreaWeight* columnTable, int32_t columnCount,
                       const AreaWeight* rowTable, int32_t rowCount, const int32_t* rowStarts) {
  const auto func = forAreaDepth<WeightedMeans>(src.depth());
  const int32_t cn = src.channels();
  QVX_ASSERT(644, func != 0 && cn <= 4);
  func(src, dst, columnTable, columnCount, rowTable, rowCount, rowStarts);
}

}  // namespace qvx
