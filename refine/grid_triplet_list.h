// A growable list of (row, column, value) entries from which the bilateral
// grid's blur matrix is assembled; entries at one position are summed.
#pragma once

#include <Eigen/SparseCore>
#include <cstddef>
#include <cstdint>

using GridTriplet = Eigen::Triplet<float, int32_t>;

struct GridTripletList {
  GridTriplet* items;  // heap block, null while empty
  size_t count;
  size_t capacity;
};

// Appends one entry, growing the list on the heap: 0, or 4 when it cannot
// grow (the list is then unchanged).
int GridTripletAppend(GridTripletList* list, int32_t row, int32_t column, float value);

// Frees the entries and leaves an empty list.
void GridTripletListRelease(GridTripletList* list);
