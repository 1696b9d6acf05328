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

// Appends (a, b, value) and its mirror (b, a, value): 0 or 4 as above, the
// first entry possibly kept when the second cannot be added.
int GridTripletAppendPair(GridTripletList* list, int32_t a, int32_t b, float value);

// Frees the entries and leaves an empty list.
void GridTripletListRelease(GridTripletList* list);
