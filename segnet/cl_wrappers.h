// Thin wrappers around the OpenCL calls of the runtime, the upload of a float
// buffer that the weight loaders use, and the library's aligned host blocks.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Read-write buffer with host-accessible storage and no host data.
cl_int ClCreateBufferChecked(const GpuKernelCache* cache, cl_mem* out, size_t size);
// Blocking write of `size` bytes at offset 0.
cl_int ClWriteBufferBlocking(const GpuKernelCache* cache, cl_mem buffer, size_t size, const void* host);
// 2-D RGBA image of the cache's precision, rowFloats / 4 texels wide.
cl_int ClCreateImageChecked(const GpuKernelCache* cache, int32_t height, int32_t rowFloats, cl_mem* out);
void ClReleaseMemChecked(cl_mem mem);
void ClReleaseEventChecked(cl_event event);

// A device buffer of n floats filled from `host` (zeros when null); in half
// precision the values are stored as halves. 0, an OpenCL code, or
// kGpuErrWeights when a host temporary cannot be had.
int32_t GpuUploadFloatBuffer(const GpuKernelCache* cache, const float* host, int32_t n, GpuFloatBuffer* record);
void GpuReleaseFloatBuffer(GpuFloatBuffer* record);

// 16-byte aligned host block from the general heap, or null; GpuHostFree(null)
// does nothing.
void* GpuHostAlloc(uint32_t bytes);
void GpuHostFree(void* p);
