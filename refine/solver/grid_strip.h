// One horizontal strip of a bilateral grid build: the cells of its rows are
// splatted cell row by cell row, each into a vertex table per grid column, and
// the blur matrix entries between the strip's vertices are listed.
#pragma once

#include <cstdint>

#include "refine/solver/grid_triplet_list.h"
#include "refine/solver/grid_vertex_table.h"

// Weight of a vertex with itself and with each neighbour in the blur matrix.
constexpr float kGridSelfWeight = 10.0f;
constexpr float kGridNeighbourWeight = 1.0f;

// A strip's result before the strip has run.
constexpr int32_t kGridStripNotRun = -1;

// The work of one horizontal strip of the build.
struct GridStripJob {
  int32_t stripIndex;
  const uint8_t* guide;
  int32_t firstRow;
  int32_t endRow;  // exclusive
  int32_t width;
  int32_t guidePitch;
  uint32_t* pixelMap;
  int32_t cell;
  int32_t sigmaColor;
  int32_t gridColumns;
  int32_t dimensionCount;
  int32_t capacity;
  int32_t lookupSize;
  const int32_t* dimensionSizes;
  GridVertexTable* firstRowTables;  // strips after the first: their first cell row, kept for the merge
  GridVertexTable* rowTables;       // the latest cell row, one table per column
  uint32_t* bases;                  // id of each column's first vertex in the latest cell row
  uint8_t* coords;                  // scratch colour coordinates
  GridTripletList triplets;
  int32_t vertexCount;  // output
  int32_t tablesReady;
  int32_t result;  // kGridStripNotRun, then 0 or 4
};

// Builds the vertices, pixel map rows and triplets of rows [firstRow, endRow),
// with ids counted from 0: 0 or 4. Stores the result in the job too.
int BilateralGridStrip(GridStripJob* job);

// Task body of BilateralGridStrip.
void BilateralGridStripTask(void* job);

// Frees the job's tables, bases, scratch and triplets.
void GridStripJobRelease(GridStripJob* job);

// Splats one cell (`cellWidth` x `cellHeight` pixels from `cellPixels`) into
// `table`: every pixel's vertex id (`base` + local id) goes into `pixelMap`
// from `pixelIndex` on (rows `width` apart); every new vertex gets its self
// weight and its links to the same colour in the `left` and `up` tables (null
// for none; their ids start at `leftBase` and `upBase`); at the end the
// vertices of the cell are linked with their colour neighbours. 0, or 4 when
// the triplet list cannot grow.
int BilateralGridSplat(const uint8_t* cellPixels, int32_t width, int32_t guidePitch, int32_t cellWidth,
                       int32_t cellHeight, int32_t sigmaColor, uint8_t* coords, GridVertexTable* table,
                       uint32_t* pixelMap, int32_t pixelIndex, uint32_t base, GridVertexTable* left, uint32_t leftBase,
                       GridVertexTable* up, uint32_t upBase, GridTripletList* triplets);
