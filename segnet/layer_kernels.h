// The kernel slots each layer of a network may launch, so that a network gets
// the programs of exactly those kernels. The convolution and deconvolution
// layers name the kernels their shapes choose; the other layer types every
// kernel of their kernel families (segnet/kernels/<family>.cl).
#pragma once

#include <bitset>
#include <cstdint>

#include "segnet/gpu_records.h"

using GpuSlotSet = std::bitset<kGpuKernelSlotCount>;

// The families of one layer type (bit i: family i of kGpuKernelFamilies); 0
// for a type that launches nothing or that has no layer.
uint64_t GpuLayerKernelFamilies(int32_t type);

// The slots that layer `index` of `net` may launch.
GpuSlotSet GpuLayerKernelSlots(const GpuNet* net, int32_t index);

// The slots of every layer of `net`, and in half precision the precision
// conversions of its inputs and outputs.
GpuSlotSet GpuNetKernelSlots(const GpuNet* net, int32_t precision);

// Every slot whose kernel family is in `families`.
GpuSlotSet GpuFamilySlots(uint64_t families);

// Index of the family embedded from segnet/kernels/<name>.cl, or -1.
int GpuKernelFamilyIndex(const char* name);
