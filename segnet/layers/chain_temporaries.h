// The two pooled temporaries of a chain of two-way launches (element-wise
// layers, concatenations and slices of more than two tensors): both are taken
// before the first launch and given back after the last.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

struct ChainTemporaries {
  GpuTensorDesc a{};
  GpuTensorDesc b{};

  // Both temporaries with the shape of `shape` and the given packed ids, or
  // neither: the OR of the two acquisition codes.
  int32_t Acquire(GpuNetContext* ctx, const GpuTensorDesc& shape, uint32_t idA, uint32_t idB);
  void Release();
};
