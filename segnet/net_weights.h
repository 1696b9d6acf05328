// The weight blob (little-endian 32-bit words, one chunk per layer in layer
// order) and the per-type weight loaders and releases.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Format word of a convolution chunk without dense weights.
constexpr uint32_t kGpuNoDenseWeights = 0x01306B47;

// Runs the weight loader of every layer in order over a blob of weightBytes
// bytes; a chunk that runs past the blob's end is rejected (kGpuErrWeights).
int32_t GpuNetLoadWeights(const GpuKernelCache* cache, const uint8_t* weights, uint32_t weightBytes,
                          const GpuNetInputDesc* inputs, int32_t inputCount, GpuNet* net);

// Runs the release of every layer in order; skips absent objects.
void GpuNetReleaseLayers(GpuNet* net);
