// Small helpers of the layer launchers: work sizes in texels, the memory
// objects bound to tensors, and exact local sizes for kernels that index a
// per-channel buffer and so cannot skip the surplus work items of a rounded-up
// global size themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segnet/gpu_records.h"

// Texels of four elements that hold `width` values.
inline size_t TexelsOf(int32_t width) { return width > 0 ? static_cast<size_t>((width + 3) >> 2) : 0u; }
// ceil(n / 2) and ceil(n / 4) work items for kernels that cover two or four values each.
inline size_t HalfOf(int32_t n) { return n > 0 ? static_cast<size_t>((n + 1) >> 1) : 0u; }
inline size_t QuarterOf(int32_t n) { return TexelsOf(n); }
inline size_t Count(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0u; }

inline bool HasImage(const GpuTensorDesc* t) {
  return t != nullptr && t->memory != nullptr && t->memory->mem != nullptr;
}
inline cl_mem MemOf(const GpuTensorDesc* t) { return t->memory->mem; }

// The largest of preferred, preferred / 2, ... 1 that divides `global`, so
// that no work item lies past the global size.
inline size_t ExactLocal(size_t global, size_t preferred) {
  size_t local = preferred > 0 ? preferred : 1;
  while (local > 1 && global % local != 0) local /= 2;
  return local;
}
