// The vertices of one spatial cell of the bilateral grid: the distinct colour
// bins that occur in the cell, with a dense lookup from bin to local vertex id.
#pragma once

#include <cstdint>

// Lookup entry of a colour bin without a vertex.
constexpr uint16_t kGridNoVertex = 0xFFFF;
// Cell index of a vertex slot that is not in use.
constexpr uint32_t kGridFreeSlot = 0xFFFFFFFFu;

struct GridVertexTable {
  int32_t dimensionCount;
  int32_t capacity;    // a cell cannot hold more distinct colours than pixels
  int32_t lookupSize;  // product of the dimension sizes
  int32_t vertexCount;
  uint8_t* vertexCoords;          // capacity x dimensionCount colour coordinates
  uint32_t* vertexCellIndex;      // lookup index of each vertex
  uint16_t* lookup;               // local vertex id of every colour bin
  const int32_t* dimensionSizes;  // not owned; shared by all tables of one build
};

// Makes `table` an empty table of the given shape on the heap: 0, or 4 when an
// array cannot be had (the table then holds no arrays).
int GridVertexTableCreate(GridVertexTable* table, int32_t dimensionCount, int32_t capacity, int32_t lookupSize,
                          const int32_t* dimensionSizes);

// Makes the new table `dst` a deep copy of `src` (the dimension sizes are
// shared): 0, or 4 when an array cannot be had (dst then holds no arrays).
int GridVertexTableCopy(GridVertexTable* dst, const GridVertexTable* src);

// Frees the arrays and sets them null. A table without arrays is left alone.
void GridVertexTableRelease(GridVertexTable* table);

// Empties the table by visiting only its used vertices, never the whole lookup.
void GridVertexTableClear(GridVertexTable* table);

// Replaces the vertices of `dst`, a table of the same shape, with those of
// `src`, touching only the used entries of both.
void GridVertexTableAssign(GridVertexTable* dst, const GridVertexTable* src);

// The local id of the vertex at `coords` (one coordinate per dimension), or -1
// when there is none and `insert` is 0, when a coordinate lies outside its
// dimension, or when the table has no arrays. With `insert` a missing vertex is
// added with the next id.
int32_t GridVertexLookup(GridVertexTable* table, const uint8_t* coords, int32_t insert);
