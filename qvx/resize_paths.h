// The resampling paths behind qvx::resize, for the library's own use and its
// tests. Every path receives dst already created at its final size and type
// and fills all of its rows, in row stripes on the thread pool.
#pragma once

#include <cstdint>

#include "qvx/mat.h"

namespace qvx {

// The shared core: sizes are checked, dst is created, then the pixels are
// copied or resampled. soffset (x, y) shifts the sampling grid by that many
// source pixels and lies inside the source; inv_x and inv_y are source pixels
// per destination pixel.
void resizeCore(const Mat& src, Mat& dst, const double* soffset, Size dsize, int32_t interpolation, double inv_x,
                double inv_y);

// Destination pixel d samples the source at start + d * inv (pixel centres
// aligned: start = 0.5 * inv - 0.5 + offset).
void resizeNearest(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y);
// 8U (11-bit fixed point) and 32F only; other depths fail at line 184.
void resizeLinear(const Mat& src, Mat& dst, double start_x, double start_y, double inv_x, double inv_y);

// The mean of isx x isy blocks of `region` (the part of the source the blocks
// cover). Block offsets (within a block, 64-bit so that tall blocks cannot wrap)
// and column offsets (of each block) are in channel values, as the core builds
// them. Blocks cut off by the region's right or bottom edge take the mean of
// the pixels they hold.
void resizeAreaInteger(const Mat& region, Mat& dst, const int64_t* blockOffsets, const int32_t* columnOffsets,
                       int32_t isx, int32_t isy);

// One contribution of a source position to a destination position along one
// axis: element indices (column * cn) in a column table, row numbers in a row
// table.
struct AreaWeight {
  int32_t srcIndex;
  int32_t dstIndex;
  float weight;
};

// Writes the area weights of dstSize cells of `scale` source pixels each,
// starting at `offset`, grouped by ascending destination; returns how many.
// The table must hold srcSize + 2 * dstSize entries.
int32_t buildAreaWeights(int32_t srcSize, int32_t dstSize, int32_t cn, AreaWeight* table, double offset, double scale);

// The weighted sums of the tables; rowStarts[d] is the first row entry of
// destination row d, rowStarts[dst.rows] the row table's length.
void resizeAreaGeneral(const Mat& src, Mat& dst, const AreaWeight* columnTable, int32_t columnCount,
                       const AreaWeight* rowTable, int32_t rowCount, const int32_t* rowStarts);

}  // namespace qvx
