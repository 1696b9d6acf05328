// GPU networks: creation from a description and a weight blob, network sets,
// release, and running them. The first network of the process builds the
// shared kernel cache; the last release drops it.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// A set of `count` networks made from `records` (float precision), or null.
GpuNet** GpuNetSetCreate(int32_t count, const GpuNetRecord* records);
// The same, with the reason in *result (when not null): 0, the first failing
// network's code, kGpuErrHostMemory for the set itself, or -1 for no records.
GpuNet** GpuNetSetCreateReporting(int32_t count, const GpuNetRecord* records, int32_t* result);
// Releases every non-null slot and frees the array; null does nothing.
void GpuNetSetDestroy(int32_t count, GpuNet** set);
// Runs network i with record i; 0, -1 (no set, no records or an empty slot) or
// the first failing network's code (its slot is then emptied).
int32_t GpuNetSetRun(GpuNet** set, int32_t count, GpuNetIoRecord* records);

// 0 with the network at *out, or a code with null there. precision 0 float,
// 1 half; weightBytes bounds the weight blob.
int32_t GpuNetCreate(const float* desc, const float* weights, uint32_t weightBytes, int32_t descWords,
                     int32_t inputCount, const GpuNetInputDesc* inputs, GpuNet** out, int32_t precision);
// Releases the network at *slot and everything it owns; clears *slot.
void GpuNetRelease(GpuNet** slot);
void GpuNetFreeBlobTables(GpuNet* net);

// Runs the network on host inputs and reads the outputs back. 0 or a code;
// after a failure other than kGpuErrFirstLayer the network has been released
// (*net is cleared).
int32_t GpuNetRun(int32_t inputCount, const GpuNetIoEntry* inputs, GpuNet** net, int32_t outputCount,
                  GpuNetIoEntry* outputs);
// Bookkeeping after layer `layerIndex` of a first run; always 0.
int32_t GpuNetReleaseDeadTensors(int32_t layerIndex, int32_t layerCount, GpuNetContext* ctx, GpuLayerRecord* layers);
// 0 or kGpuErrOutputs.
int32_t GpuNetReadOutputs(int32_t outputCount, GpuNetIoEntry* outputs, GpuNet* net);

// Process-wide state, for tests: live networks using the cache, and how many
// times the cache has been built since the process started.
int32_t GpuRuntimeUserCount();
int32_t GpuRuntimeCacheBuilds();
