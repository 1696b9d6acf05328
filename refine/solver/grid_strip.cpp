/*
 * Numbers the vertices of one horizontal strip of the guide and records their links. Cells are
 * visited left to right and top to bottom; a colour new to its cell gets the next id, a self entry
 * and links to the same colour in the left and upper cells, and once the cell is complete its
 * vertices are linked with neighbouring colours. One table per column holds the latest cell there,
 * which is all the look-back needs. Tables and triplets stay in the job after the run, because
 * joining two strips reads them, and must then be released.
 */
#include "refine/solver/grid_strip.h"

#include <cstddef>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"

namespace {

// Links vertex g with the vertex of the same colour in a neighbouring cell.
int LinkSameColour(GridTripletList* triplets, int32_t g, GridVertexTable* neighbour, uint32_t neighbourBase,
                   const uint8_t* coords) {
  // A cell at the left or top border has no such neighbour. Right and lower neighbours are not
  // looked for: those cells make the link when their own turn comes.
  if (!neighbour) return kRefocusOk;
  const int32_t j = GridVertexLookup(neighbour, coords, 0);
  // The neighbour lacks this colour, which is normal and not an error.
  if (j < 0) return kRefocusOk;
  return GridTripletAppendPair(triplets, g, static_cast<int32_t>(neighbourBase) + j, kGridNeighbourWeight);
}

// Links every vertex of the cell with the vertices one bin away in one channel;
// each pair is met once from each side.
int LinkColourNeighbours(GridVertexTable* table, uint32_t base, uint8_t* coords, GridTripletList* triplets) {
  const int32_t dims = table->dimensionCount;
  for (int32_t v = 0; v < table->vertexCount; ++v) {
    const uint8_t* own = table->vertexCoords + v * dims;
    for (int32_t d = 0; d < dims; ++d) {
      // Restores the vertex's own bins, since the previous channel left its last step in the
      // scratch.
      for (int32_t k = 0; k < dims; ++k) coords[k] = own[k];
      // Raising is checked against the size first: with 256 bins the byte would wrap to 0.
      const bool canLower = own[d] > 0;
      const bool canRaise = own[d] + 1 < table->dimensionSizes[d];
      for (int32_t step : {-1, 1}) {
        if (step < 0 ? !canLower : !canRaise) continue;
        // Changes one channel at a time: from bins (4, 7, 2) the first channel leads to (3, 7, 2)
        // and (5, 7, 2).
        coords[d] = static_cast<uint8_t>(own[d] + step);
        const int32_t u = GridVertexLookup(table, coords, 0);
        if (u < 0) continue;
        const int32_t from = static_cast<int32_t>(base) + v;
        // Adds one direction; the mirrored entry follows when the outer loop reaches u. Appending
        // a pair here would count the link twice.
        if (GridTripletAppend(triplets, from, static_cast<int32_t>(base) + u, kGridNeighbourWeight) != kRefocusOk) {
          return kRefocusNoMemory;
        }
      }
    }
  }
  return kRefocusOk;
}

GridVertexTable* AllocateTables(int32_t count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(GridVertexTable);
  auto* tables = static_cast<GridVertexTable*>(NuMemAlloc(nullptr, bytes));
  // Zeroed tables hold no arrays, so a partly filled array releases cleanly.
  if (tables) NuMemSet(tables, 0, bytes);
  return tables;
}

// Takes the pointer by reference and clears it, so releasing the same job again finds nothing to
// do.
void ReleaseTables(GridVertexTable*& tables, int32_t count) {
  if (!tables) return;
  for (int32_t i = 0; i < count; ++i) GridVertexTableRelease(&tables[i]);
  NuMemFree(nullptr, tables);
  tables = nullptr;
}

int CopiesOf(const GridVertexTable* empty, int32_t count, GridVertexTable** out) {
  *out = AllocateTables(count);
  if (!*out) return kRefocusNoMemory;
  for (int32_t i = 0; i < count; ++i) {
    // The partly filled array is left in `*out`, where GridStripJobRelease finds it.
    if (GridVertexTableCopy(&(*out)[i], empty) != kRefocusOk) return kRefocusNoMemory;
  }
  return kRefocusOk;
}

// Row tables, first-row tables (strips after the first), bases and scratch.
int PrepareTables(GridStripJob* job, const GridVertexTable* empty) {
  const int32_t columns = job->gridColumns;
  if (CopiesOf(empty, columns, &job->rowTables) != kRefocusOk) return kRefocusNoMemory;
  // Only a strip with another one above it needs its first cell row later, for the join.
  if (job->stripIndex != 0 && CopiesOf(empty, columns, &job->firstRowTables) != kRefocusOk) return kRefocusNoMemory;
  job->bases = static_cast<uint32_t*>(NuMemAlloc(nullptr, static_cast<size_t>(columns) * sizeof(uint32_t)));
  job->coords = static_cast<uint8_t*>(NuMemAlloc(nullptr, static_cast<size_t>(job->dimensionCount)));
  if (!job->bases || !job->coords) return kRefocusNoMemory;
  // Set last, so a job whose preparation stopped halfway isn't taken as ready.
  job->tablesReady = 1;
  return kRefocusOk;
}

int SplatCells(GridStripJob* job, GridVertexTable* scratch) {
  const int32_t cell = job->cell;
  // Next free id in the strip. Cells with 3, 2 and 4 vertices get bases 0, 3 and 5.
  uint32_t count = 0;
  for (int32_t y = job->firstRow; y < job->endRow; y += cell) {
    // The last cell row may be shorter: with rows ending at 100 and cell 16, the one at 96 has 4
    // rows.
    const int32_t cellHeight = job->endRow - y < cell ? job->endRow - y : cell;
    const bool firstCellRow = y == job->firstRow;
    int32_t col = 0;
    for (int32_t x = 0; x < job->width; x += cell, ++col) {
      const int32_t cellWidth = job->width - x < cell ? job->width - x : cell;
      const uint8_t* pixels = job->guide + static_cast<ptrdiff_t>(y) * job->guidePitch + static_cast<ptrdiff_t>(x) * 3;
      // y is an image row, not one relative to the strip, so two strips fill separate parts of one
      // shared pixel map.
      const int32_t pixelIndex = y * job->width + x;
      // The left column was already updated for this cell row, so its table and base belong to the
      // adjacent cell.
      GridVertexTable* left = col > 0 ? &job->rowTables[col - 1] : nullptr;
      const uint32_t leftBase = col > 0 ? job->bases[col - 1] : 0;
      GridVertexTable* row = &job->rowTables[col];
      if (firstCellRow) {
        job->bases[col] = count;
        if (BilateralGridSplat(pixels, job->width, job->guidePitch, cellWidth, cellHeight, job->sigmaColor, job->coords,
                               row, job->pixelMap, pixelIndex, count, left, leftBase, nullptr, 0,
                               &job->triplets) != kRefocusOk) {
          return kRefocusNoMemory;
        }
        // Saved now because the following cell rows overwrite the row table.
        if (job->stripIndex != 0) GridVertexTableAssign(&job->firstRowTables[col], row);
        count += static_cast<uint32_t>(row->vertexCount);
      } else {
        // The row table still holds the cell above until the scratch replaces it.
        GridVertexTableClear(scratch);
        if (BilateralGridSplat(pixels, job->width, job->guidePitch, cellWidth, cellHeight, job->sigmaColor, job->coords,
                               scratch, job->pixelMap, pixelIndex, count, left, leftBase, row, job->bases[col],
                               &job->triplets) != kRefocusOk) {
          return kRefocusNoMemory;
        }
        // Must come after the splat, which needs the base of the cell above to link upwards.
        job->bases[col] = count;
        count += static_cast<uint32_t>(scratch->vertexCount);
        GridVertexTableAssign(row, scratch);
      }
    }
  }
  job->vertexCount = static_cast<int32_t>(count);
  return kRefocusOk;
}

int RunStrip(GridStripJob* job) {
  GridVertexTable empty{};
  if (GridVertexTableCreate(&empty, job->dimensionCount, job->capacity, job->lookupSize, job->dimensionSizes) !=
      kRefocusOk) {
    return kRefocusNoMemory;
  }
  // Prepared tables are reused on a later run, but the empty table is built regardless, as the
  // scratch is copied from it.
  int result = job->tablesReady ? kRefocusOk : PrepareTables(job, &empty);
  GridVertexTable scratch{};
  if (result == kRefocusOk) {
    job->triplets.count = 0;
    job->vertexCount = 0;
    result = GridVertexTableCopy(&scratch, &empty);
  }
  // No longer needed once the copies exist; releasing it here frees its memory before the long
  // pass over the pixels.
  GridVertexTableRelease(&empty);
  if (result == kRefocusOk) result = SplatCells(job, &scratch);
  GridVertexTableRelease(&scratch);
  return result;
}

}  // namespace

int BilateralGridSplat(const uint8_t* cellPixels, int32_t width, int32_t guidePitch, int32_t cellWidth,
                       int32_t cellHeight, int32_t sigmaColor, uint8_t* coords, GridVertexTable* table,
                       uint32_t* pixelMap, int32_t pixelIndex, uint32_t base, GridVertexTable* left, uint32_t leftBase,
                       GridVertexTable* up, uint32_t upBase, GridTripletList* triplets) {
  for (int32_t dy = 0; dy < cellHeight; ++dy) {
    const uint8_t* pixel = cellPixels + static_cast<ptrdiff_t>(dy) * guidePitch;
    uint32_t* ids = pixelMap + static_cast<ptrdiff_t>(pixelIndex) + static_cast<ptrdiff_t>(dy) * width;
    for (int32_t dx = 0; dx < cellWidth; ++dx, pixel += 3) {
      // Integer division picks the bin: with a width of 8, the pixel (200, 15, 7) falls into (25,
      // 1, 0).
      for (int32_t c = 0; c < 3; ++c) coords[c] = static_cast<uint8_t>(pixel[c] / sigmaColor);
      // The lookup adds a missing colour, so a changed count is how a new vertex is recognised.
      const int32_t before = table->vertexCount;
      const int32_t id = GridVertexLookup(table, coords, 1);
      const int32_t g = static_cast<int32_t>(base) + id;
      ids[dx] = static_cast<uint32_t>(g);
      // A colour already seen in this cell only needs its map entry; linking it again would add
      // the same weights twice.
      if (table->vertexCount == before) continue;
      if (GridTripletAppend(triplets, g, g, kGridSelfWeight) != kRefocusOk ||
          LinkSameColour(triplets, g, left, leftBase, coords) != kRefocusOk ||
          LinkSameColour(triplets, g, up, upBase, coords) != kRefocusOk) {
        return kRefocusNoMemory;
      }
    }
  }
  // Waits until the cell is complete, since a neighbouring colour may first appear in its last
  // pixel. It also overwrites `coords`, which the loop above still needed.
  return LinkColourNeighbours(table, base, coords, triplets);
}

int BilateralGridStrip(GridStripJob* job) {
  // Stored in the job because a pool task has no return value.
  job->result = RunStrip(job);
  return job->result;
}

void BilateralGridStripTask(void* job) { BilateralGridStrip(static_cast<GridStripJob*>(job)); }

// Copes with a job that failed halfway, as unset table pointers are skipped. vertexCount and
// result keep their values.
void GridStripJobRelease(GridStripJob* job) {
  ReleaseTables(job->rowTables, job->gridColumns);
  ReleaseTables(job->firstRowTables, job->gridColumns);
  NuMemFree(nullptr, job->bases);
  NuMemFree(nullptr, job->coords);
  job->bases = nullptr;
  job->coords = nullptr;
  GridTripletListRelease(&job->triplets);
  // Makes a later run of this job allocate its tables anew.
  job->tablesReady = 0;
}
