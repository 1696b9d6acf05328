/*
 * Keeps the matrix entries in one heap block that is replaced by a larger one when full, so a
 * pointer into the items goes stale once an append grows the list. Appending needs a list that is
 * all zero or was left by earlier calls here, and releasing brings back that zero state.
 */
#include "refine/solver/grid_triplet_list.h"

#include <new>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"

namespace {

// Doubling keeps appends amortised constant; the first block holds a few cells' worth.
constexpr size_t kFirstCapacity = 1024;

}  // namespace

int GridTripletAppend(GridTripletList* list, int32_t row, int32_t column, float value) {
  if (list->count == list->capacity) {
    const size_t capacity = list->capacity ? list->capacity * 2 : kFirstCapacity;
    // Tested before the multiplication, because a wrapped byte count would yield a block too small
    // for the entries.
    if (capacity > SIZE_MAX / sizeof(GridTriplet)) return kRefocusNoMemory;
    auto* items = static_cast<GridTriplet*>(NuMemAlloc(nullptr, capacity * sizeof(GridTriplet)));
    if (!items) return kRefocusNoMemory;
    if (list->count) NuMemCpy(items, list->items, list->count * sizeof(GridTriplet));
    NuMemFree(nullptr, list->items);
    list->items = items;
    list->capacity = capacity;
  }
  new (&list->items[list->count++]) GridTriplet(row, column, value);
  return kRefocusOk;
}

int GridTripletAppendPair(GridTripletList* list, int32_t a, int32_t b, float value) {
  if (GridTripletAppend(list, a, b, value) != kRefocusOk) return kRefocusNoMemory;
  return GridTripletAppend(list, b, a, value);
}

void GridTripletListRelease(GridTripletList* list) {
  NuMemFree(nullptr, list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}
