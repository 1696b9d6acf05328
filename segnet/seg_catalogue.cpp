/*
 * Answers two questions about a model id, its square input side and its run kind, by searching two
 * constant tables that group ids under a shared value. Both go through the same linear lookup,
 * which returns a caller-chosen fallback for an id in no group.
 */
#include "segnet/seg_catalogue.h"

#include "segnet/seg_handle.h"

namespace {

struct IdGroup {
  int32_t value;  // side or run kind
  int32_t ids[10];
  // Bounds the search to the ids given; the rest of the array is zero-filled, and without this
  // bound id 0 would match the padding.
  int32_t count;
};

constexpr IdGroup kSides[] = {
    {48, {32}, 1},
    {64, {27, 33, 1014}, 3},
    {112, {3, 10, 1003}, 3},
    {128, {29}, 1},
    {160, {26, 1012}, 2},
    {192, {2, 4, 7, 8, 9, 19, 30, 1001, 1002}, 9},
    {256, {23, 25, 28}, 3},
    {288, {5, 11, 16, 17, 24, 1000, 1004, 1005}, 8},
    {320, {12, 14, 35, 1007, 1008}, 5},
    {384, {1011}, 1},
    {400, {1, 6, 13, 15, 34, 1006, 1009}, 7},
    {448, {18, 31, 1013}, 3},
    {600, {1010}, 1},
};

constexpr IdGroup kRunKinds[] = {
    {0, {1000, 1006, 1013, 1014}, 4},
    {1, {18}, 1},
    {2, {1001}, 1},
    {3, {1, 6, 19}, 3},
    {4, {1005}, 1},
    {5, {2}, 1},
    {6, {7}, 1},
    {7, {1004}, 1},
    {8, {10, 16}, 2},
    {11, {1002, 1003, 1012}, 3},
    {12, {3, 8, 9, 11, 17, 23, 26}, 7},
    {14, {4, 5, 15, 27, 31, 32, 33, 34}, 8},
    {15, {12, 13, 14, 24, 35}, 5},
    {16, {25}, 1},
    {18, {28, 29, 30}, 3},
    {19, {1007, 1008, 1009, 1010, 1011}, 5},
};

template <size_t N>
int32_t Lookup(const IdGroup (&groups)[N], int32_t modelId, int32_t otherwise) {
  for (const IdGroup& g : groups) {
    for (int32_t i = 0; i < g.count; ++i) {
      if (g.ids[i] == modelId) return g.value;
    }
  }
  return otherwise;
}

}  // namespace

int32_t SegGetModelInputSize(int32_t modelId, int32_t* width, int32_t* height) {
  if (modelId < kSegFirstModelId || modelId > kSegLastModelId) return kSegBadArgument;
  // Model 1014 gives 64 x 64; id 20 is in range but in no group, so it gives 0 and still succeeds.
  const int32_t side = Lookup(kSides, modelId, 0);
  if (width != nullptr) *width = side;
  if (height != nullptr) *height = side;
  return kSegOk;
}

int32_t SegRunKindOfModel(int32_t modelId) { return Lookup(kRunKinds, modelId, kSegRunNone); }
