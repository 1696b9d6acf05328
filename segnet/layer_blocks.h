// Where each layer type keeps its runner-written words in its parameter
// block: the size of the block, the context and element-type words, the input
// and output descriptor copies, and for the types with variable inputs or
// outputs the count and array-pointer words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segnet/gpu_records.h"

constexpr ptrdiff_t kNoField = -1;

struct LayerBlockLayout {
  int32_t code;
  size_t size;
  ptrdiff_t ctx;
  ptrdiff_t elemType;
  int inCopies;
  ptrdiff_t in[3];
  ptrdiff_t out;
  ptrdiff_t inCount;  // Eltwise, Concat, Blend: count and array of all inputs
  ptrdiff_t inArray;
  ptrdiff_t outCount;  // Slice: count and array of all outputs
  ptrdiff_t outArray;
  bool hasReader;
};

// The layout of a sized code, or null for any other word.
const LayerBlockLayout* GpuLayerBlockLayout(int32_t code);

// Block sizes are rounded so that every block in the parameter area is aligned.
constexpr size_t kGpuBlockAlignment = alignof(std::max_align_t);

template <typename T>
T& BlockField(void* block, ptrdiff_t offset) {
  return *reinterpret_cast<T*>(static_cast<unsigned char*>(block) + offset);
}
