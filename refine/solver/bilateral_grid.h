// The bilateral grid of a three-channel guide image: every pixel belongs to the
// vertex of its square spatial cell and its colour bins, only the combinations
// that occur become vertices, and a sparse symmetric blur matrix links each
// vertex with its neighbours in space and in colour. The bilateral solver
// works in this reduced space.
#pragma once

#include <Eigen/SparseCore>
#include <cstdint>

#include "taskpool/task_pool.h"

// Stored compressed by rows; the matrix is symmetric.
using GridMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int32_t>;

// One vertex id per pixel, row-major (pixel y x width + x).
struct GridPixelMap {
  uint32_t* ids = nullptr;  // heap block
  int32_t capacity = 0;
};

struct BilateralGrid {
  int32_t dimensionCount = 3;  // colour dimensions; the build takes only 3
  int32_t pixelCount = 0;
  int32_t vertexCount = 0;
  GridPixelMap pixelMap;
  GridMatrix B;  // vertexCount x vertexCount
};

// Frees the pixel map and the matrix and leaves the grid empty.
void BilateralGridRelease(BilateralGrid* grid);

// Builds the grid of `guide` (3 bytes per pixel, rows `guidePitch` bytes apart)
// with square cells of `sigmaSpatial` rounded down to even and colour bins of
// `sigmaColor` per channel. With a pool the image is built as two strips in
// parallel; the result is the same. Returns 0; 2 for a null grid or guide, a
// grid whose dimension count is not 3, a size below 1, a pixel count beyond 32
// bits, a pitch below 3 x width, `sigmaSpatial` outside 2..181 or `sigmaColor`
// below 1; 4 when memory runs out (the grid is then left empty).
int BilateralGridBuild(BilateralGrid* grid, TaskPool* pool, const uint8_t* guide, int32_t width, int32_t height,
                       int32_t guidePitch, int32_t sigmaSpatial, int32_t sigmaColor);
