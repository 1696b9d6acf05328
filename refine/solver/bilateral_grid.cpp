/*
 * Turns a guide image into a map from pixels to vertex ids and a sparse blur matrix over those
 * vertices. The arguments are checked, the cell and bin sizes derived, and the pixel map sized;
 * then one strip job, or two on the pool, fills the map and collects matrix entries as triplets.
 * Two strips number their vertices independently, so they must be merged before the matrix is
 * assembled. The map's buffer is kept between builds when it is large enough, and a failure after
 * the argument check empties the grid.
 */
#include "refine/solver/bilateral_grid.h"

#include <cstddef>
#include <new>

#include "platform/nu_mem.h"
#include "refine/solver/grid_strip.h"
#include "refocus/image/refocus_result.h"
#include "taskpool/banded_run.h"

namespace {

constexpr int32_t kColourDimensions = 3;
// A side of 1 would round down to a cell of 0, and GeometryOf divides by the cell.
constexpr int32_t kMinSigmaSpatial = 2;
// Local vertex ids are read back as signed 16 bits: a cell of 180 x 180 pixels still fits.
constexpr int32_t kMaxSigmaSpatial = 181;

struct GridGeometry {
  int32_t cell;
  int32_t columns;
  int32_t capacity;
  int32_t lookupSize;
  int32_t sizes[kColourDimensions];
};

GridGeometry GeometryOf(int32_t width, int32_t sigmaSpatial, int32_t sigmaColor) {
  GridGeometry g{};
  g.cell = sigmaSpatial & ~1;
  // Rounds up so that a partial cell at the right edge counts: width 100 with cell 16 gives 7
  // columns, the last 4 pixels wide.
  g.columns = (width + g.cell - 1) / g.cell;
  // A cell can't hold more distinct colours than pixels, so one entry per pixel is the upper
  // bound.
  g.capacity = g.cell * g.cell;
  // Every byte value has a bin, 255 included.
  const int32_t bins = 255 / sigmaColor + 1;
  // One slot per bin combination: a bin width of 8 gives 32 bins per channel and 32768 slots. A
  // width of 1 gives 256 bins and 16777216 slots, which still fits 32 bits.
  g.lookupSize = bins * bins * bins;
  for (int32_t& size : g.sizes) size = bins;
  return g;
}

bool ValidArguments(const BilateralGrid* grid, const uint8_t* guide, int32_t width, int32_t height, int32_t guidePitch,
                    int32_t sigmaSpatial, int32_t sigmaColor) {
  if (!grid || !guide || grid->dimensionCount != kColourDimensions) return false;
  // The product is formed in 64 bits; this check is what lets BilateralGridBuild multiply the two
  // in 32 bits later.
  if (width < 1 || height < 1 || int64_t{width} * height > INT32_MAX) return false;
  if (int64_t{guidePitch} < int64_t{width} * 3) return false;
  return sigmaSpatial >= kMinSigmaSpatial && sigmaSpatial <= kMaxSigmaSpatial && sigmaColor >= 1;
}

GridStripJob StripJob(int32_t index, const uint8_t* guide, int32_t firstRow, int32_t endRow, int32_t width,
                      int32_t guidePitch, uint32_t* pixelMap, int32_t sigmaColor, const GridGeometry& g) {
  GridStripJob job{};
  job.stripIndex = index;
  job.guide = guide;
  job.firstRow = firstRow;
  job.endRow = endRow;
  job.width = width;
  job.guidePitch = guidePitch;
  job.pixelMap = pixelMap;
  job.cell = g.cell;
  job.sigmaColor = sigmaColor;
  job.gridColumns = g.columns;
  job.dimensionCount = kColourDimensions;
  job.capacity = g.capacity;
  job.lookupSize = g.lookupSize;
  // Points into the caller's geometry, which has to outlive the job.
  job.dimensionSizes = g.sizes;
  // Stays in place if the task doesn't run, so BuildInto can tell such a strip from a finished
  // one.
  job.result = kGridStripNotRun;
  return job;
}

bool SizePixelMap(GridPixelMap* map, int32_t pixelCount) {
  if (map->capacity >= pixelCount) return true;
  // The old ids are not carried over, since a build rewrites the map. Freeing first avoids holding
  // both blocks at once.
  NuMemFree(nullptr, map->ids);
  map->ids = static_cast<uint32_t*>(NuMemAlloc(nullptr, static_cast<size_t>(pixelCount) * sizeof(uint32_t)));
  // A capacity of 0 after a failed allocation stops the next call from taking the null block as
  // large enough.
  map->capacity = map->ids ? pixelCount : 0;
  return map->ids != nullptr;
}

// Both strips run at once.
void RunStrips(TaskPool* pool, GridStripJob* jobs) {
  int32_t ids[2];
  RunBandTasks(pool, BilateralGridStripTask, jobs, 2, ids);
}

// Joins strip 1 below strip 0: its first cell row is linked with the last cell
// row of strip 0, and its ids, triplets and pixel map rows move up by strip 0's
// vertex count, so that the result equals a single strip over the image.
int MergeStrips(GridStripJob* top, GridStripJob* bottom, uint32_t* pixelMap) {
  const int32_t offset = top->vertexCount;
  // Running id of the first vertex of the current cell. Strip 1 numbered its first cell row from 0
  // in column order, so adding up the counts recovers the bases: with offset 500 and 3 vertices in
  // column 0, vertex 1 of column 1 is 504.
  int32_t o = offset;
  for (int32_t col = 0; col < top->gridColumns; ++col) {
    GridVertexTable* first = &bottom->firstRowTables[col];
    GridVertexTable* above = &top->rowTables[col];
    for (int32_t i = 0; i < first->vertexCount; ++i) {
      // The row tables of strip 0 still hold its last cell row. If that strip is empty, they hold
      // no vertices, the lookup fails, and its unset bases are not read.
      const int32_t j = GridVertexLookup(above, first->vertexCoords + i * first->dimensionCount, 0);
      if (j < 0) continue;
      const int32_t a = o + i;
      const int32_t b = static_cast<int32_t>(top->bases[col]) + j;
      if (GridTripletAppendPair(&top->triplets, a, b, kGridNeighbourWeight) != kRefocusOk) return kRefocusNoMemory;
    }
    o += first->vertexCount;
  }
  // Strip 1's own triplets use local ids and need the shift; the links appended above already use
  // final ids.
  for (size_t t = 0; t < bottom->triplets.count; ++t) {
    const GridTriplet& e = bottom->triplets.items[t];
    if (GridTripletAppend(&top->triplets, e.row() + offset, e.col() + offset, e.value()) != kRefocusOk) {
      return kRefocusNoMemory;
    }
  }
  const size_t first = static_cast<size_t>(bottom->firstRow) * static_cast<size_t>(bottom->width);
  const size_t end = static_cast<size_t>(bottom->endRow) * static_cast<size_t>(bottom->width);
  for (size_t p = first; p < end; ++p) pixelMap[p] += static_cast<uint32_t>(offset);
  return kRefocusOk;
}

int AssembleMatrix(GridMatrix* B, int32_t vertexCount, const GridTripletList& triplets) {
  try {
    B->resize(vertexCount, vertexCount);
    // Eigen sums triplets with equal positions, so a link appended twice would double its weight.
    B->setFromTriplets(triplets.items, triplets.items + triplets.count);
  } catch (const std::bad_alloc&) {
    // Eigen reports exhausted memory by throwing; the exception is turned into a result code here.
    return kRefocusNoMemory;
  }
  return kRefocusOk;
}

int BuildInto(BilateralGrid* grid, TaskPool* pool, const uint8_t* guide, int32_t width, int32_t height,
              int32_t guidePitch, const GridGeometry& g, int32_t sigmaColor) {
  uint32_t* map = grid->pixelMap.ids;
  if (!pool) {
    GridStripJob job = StripJob(0, guide, 0, height, width, guidePitch, map, sigmaColor, g);
    int result = BilateralGridStrip(&job);
    if (result == kRefocusOk) result = AssembleMatrix(&grid->B, job.vertexCount, job.triplets);
    grid->vertexCount = job.vertexCount;
    GridStripJobRelease(&job);
    return result;
  }
  // The split falls on a cell boundary; a guide no taller than one cell leaves strip 0 empty.
  const int32_t split = ((height + g.cell - 1) / g.cell / 2) * g.cell;
  // For height 100 and cell 16 there are 7 cell rows, so the split is at row 48: strip 0 gets 3
  // cell rows and strip 1 gets 4, the last one 4 pixels high.
  GridStripJob jobs[2] = {StripJob(0, guide, 0, split, width, guidePitch, map, sigmaColor, g),
                          StripJob(1, guide, split, height, width, guidePitch, map, sigmaColor, g)};
  RunStrips(pool, jobs);
  // If both strips fail, strip 0's code is the one reported.
  int result = jobs[0].result != kRefocusOk ? jobs[0].result : jobs[1].result;
  if (result == kRefocusOk) result = MergeStrips(&jobs[0], &jobs[1], map);
  grid->vertexCount = jobs[0].vertexCount + jobs[1].vertexCount;
  // After the merge, strip 0's list holds the entries of the whole image, so it alone feeds the
  // matrix.
  if (result == kRefocusOk) result = AssembleMatrix(&grid->B, grid->vertexCount, jobs[0].triplets);
  GridStripJobRelease(&jobs[0]);
  GridStripJobRelease(&jobs[1]);
  return result;
}

}  // namespace

void BilateralGridRelease(BilateralGrid* grid) {
  NuMemFree(nullptr, grid->pixelMap.ids);
  grid->pixelMap.ids = nullptr;
  grid->pixelMap.capacity = 0;
  grid->pixelCount = 0;
  grid->vertexCount = 0;
  grid->B = GridMatrix();
}

int BilateralGridBuild(BilateralGrid* grid, TaskPool* pool, const uint8_t* guide, int32_t width, int32_t height,
                       int32_t guidePitch, int32_t sigmaSpatial, int32_t sigmaColor) {
  // A rejected call returns before touching the grid, so an earlier build in it survives.
  if (!ValidArguments(grid, guide, width, height, guidePitch, sigmaSpatial, sigmaColor)) return kRefocusBadArgument;
  const GridGeometry g = GeometryOf(width, sigmaSpatial, sigmaColor);
  const int32_t pixelCount = width * height;
  int result = SizePixelMap(&grid->pixelMap, pixelCount) ? kRefocusOk : kRefocusNoMemory;
  if (result == kRefocusOk) {
    grid->pixelCount = pixelCount;
    result = BuildInto(grid, pool, guide, width, height, guidePitch, g, sigmaColor);
  }
  if (result != kRefocusOk) BilateralGridRelease(grid);
  return result;
}
