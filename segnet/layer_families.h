// The kernel families each layer type launches from, so that a network gets
// exactly the programs its layers need (bit i stands for family i of
// kGpuKernelFamilies).
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// The families of one layer type; 0 for a type that launches nothing or that
// has no layer.
uint64_t GpuLayerKernelFamilies(int32_t type);

// The families of every layer of `net`, and in half precision the precision
// conversions of its inputs and outputs.
uint64_t GpuNetKernelFamilies(const GpuNet* net, int32_t precision);

// Index of the family embedded from segnet/kernels/<name>.cl, or -1.
int GpuKernelFamilyIndex(const char* name);
