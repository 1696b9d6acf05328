/*
 * Keeps the colour bins of one cell as three arrays that must agree: the lookup leads from a bin
 * to its local id, the cell index leads from the id back to the bin, and the coordinates are
 * stored per id. Ids are handed out in order from 0, so the used slots are those below the vertex
 * count. That back link lets clearing and assigning touch used bins only, and both rely on a table
 * that was created or copied first.
 */
#include "refine/solver/grid_vertex_table.h"

#include <cstddef>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"

namespace {

// All three pointers are assigned before the test, so after a partial failure the release finds
// either a block or null in each and leaves no stale pointer.
bool AllocateArrays(GridVertexTable* table) {
  const size_t slots = static_cast<size_t>(table->capacity);
  table->vertexCoords = static_cast<uint8_t*>(NuMemAlloc(nullptr, slots * static_cast<size_t>(table->dimensionCount)));
  table->vertexCellIndex = static_cast<uint32_t*>(NuMemAlloc(nullptr, slots * sizeof(uint32_t)));
  table->lookup =
      static_cast<uint16_t*>(NuMemAlloc(nullptr, static_cast<size_t>(table->lookupSize) * sizeof(uint16_t)));
  if (table->vertexCoords && table->vertexCellIndex && table->lookup) return true;
  GridVertexTableRelease(table);
  return false;
}

void SetShape(GridVertexTable* table, int32_t dimensionCount, int32_t capacity, int32_t lookupSize,
              const int32_t* dimensionSizes) {
  table->dimensionCount = dimensionCount;
  table->capacity = capacity;
  table->lookupSize = lookupSize;
  table->vertexCount = 0;
  table->vertexCoords = nullptr;
  table->vertexCellIndex = nullptr;
  table->lookup = nullptr;
  table->dimensionSizes = dimensionSizes;
}

// The bin index carries over unchanged because both tables use the same dimension sizes, and the
// vertex keeps its local id.
void CopyVertex(GridVertexTable* dst, const GridVertexTable* src, int32_t v) {
  const int32_t dims = src->dimensionCount;
  const uint32_t index = src->vertexCellIndex[v];
  dst->lookup[index] = src->lookup[index];
  dst->vertexCellIndex[v] = index;
  for (int32_t d = 0; d < dims; ++d) dst->vertexCoords[v * dims + d] = src->vertexCoords[v * dims + d];
}

}  // namespace

int GridVertexTableCreate(GridVertexTable* table, int32_t dimensionCount, int32_t capacity, int32_t lookupSize,
                          const int32_t* dimensionSizes) {
  SetShape(table, dimensionCount, capacity, lookupSize, dimensionSizes);
  if (!AllocateArrays(table)) return kRefocusNoMemory;
  NuMemSet(table->vertexCoords, 0, static_cast<size_t>(capacity) * static_cast<size_t>(dimensionCount));
  // Filling with 0xFF bytes makes each 32-bit entry equal kGridFreeSlot and, in the next call,
  // each 16-bit entry equal kGridNoVertex.
  NuMemSet(table->vertexCellIndex, 0xFF, static_cast<size_t>(capacity) * sizeof(uint32_t));
  NuMemSet(table->lookup, 0xFF, static_cast<size_t>(lookupSize) * sizeof(uint16_t));
  return kRefocusOk;
}

int GridVertexTableCopy(GridVertexTable* dst, const GridVertexTable* src) {
  SetShape(dst, src->dimensionCount, src->capacity, src->lookupSize, src->dimensionSizes);
  if (!AllocateArrays(dst)) return kRefocusNoMemory;
  dst->vertexCount = src->vertexCount;
  NuMemCpy(dst->vertexCoords, src->vertexCoords,
           static_cast<size_t>(src->capacity) * static_cast<size_t>(src->dimensionCount));
  NuMemCpy(dst->vertexCellIndex, src->vertexCellIndex, static_cast<size_t>(src->capacity) * sizeof(uint32_t));
  NuMemCpy(dst->lookup, src->lookup, static_cast<size_t>(src->lookupSize) * sizeof(uint16_t));
  return kRefocusOk;
}

void GridVertexTableRelease(GridVertexTable* table) {
  NuMemFree(nullptr, table->vertexCoords);
  NuMemFree(nullptr, table->vertexCellIndex);
  NuMemFree(nullptr, table->lookup);
  table->vertexCoords = nullptr;
  table->vertexCellIndex = nullptr;
  table->lookup = nullptr;
  table->vertexCount = 0;
}

void GridVertexTableClear(GridVertexTable* table) {
  for (int32_t v = 0; v < table->vertexCount; ++v) {
    // The lookup entry must be reset first, since the next line overwrites the index that finds
    // it. Coordinates stay behind and are overwritten when the slot is used again.
    table->lookup[table->vertexCellIndex[v]] = kGridNoVertex;
    table->vertexCellIndex[v] = kGridFreeSlot;
  }
  table->vertexCount = 0;
}

void GridVertexTableAssign(GridVertexTable* dst, const GridVertexTable* src) {
  // Without this, bins that occur only in the old contents would still report an id.
  GridVertexTableClear(dst);
  dst->vertexCount = src->vertexCount;
  for (int32_t v = 0; v < src->vertexCount; ++v) CopyVertex(dst, src, v);
}

int32_t GridVertexLookup(GridVertexTable* table, const uint8_t* coords, int32_t insert) {
  if (!table->vertexCoords || !table->vertexCellIndex || !table->lookup) return -1;
  const int32_t* sizes = table->dimensionSizes;
  for (int32_t d = 0; d < table->dimensionCount; ++d) {
    // Rejecting the coordinate here keeps the index below inside the lookup and keeps one bin from
    // aliasing another.
    if (coords[d] >= sizes[d]) return -1;
  }
  // The index is row-major over three dimensions with the last one varying fastest: for sizes 4,
  // 8, 8 and coordinates 1, 2, 3 it is (1 * 8 + 2) * 8 + 3 = 83.
  const uint32_t index = (static_cast<uint32_t>(coords[0]) * static_cast<uint32_t>(sizes[1]) + coords[1]) *
                             static_cast<uint32_t>(sizes[2]) +
                         coords[2];
  // The signed cast turns the empty marker 0xFFFF into -1, while ids up to 32767 come back
  // unchanged.
  if (table->lookup[index] != kGridNoVertex || !insert) return static_cast<int16_t>(table->lookup[index]);
  const int32_t id = table->vertexCount;
  for (int32_t d = 0; d < table->dimensionCount; ++d) table->vertexCoords[id * table->dimensionCount + d] = coords[d];
  table->vertexCellIndex[id] = index;
  table->lookup[index] = static_cast<uint16_t>(id);
  table->vertexCount = id + 1;
  return id;
}
