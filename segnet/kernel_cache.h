// The process-wide kernel cache: platform, device, context, queue and the
// programs and kernels of every slot of the kernel table that has a program.
#pragma once

#include "segnet/gpu_records.h"

// Fills `cache` (given uninitialised; it is zeroed first). 0 or the first
// failing OpenCL code; on failure the caller releases what was made.
cl_int GpuKernelCacheCreate(GpuKernelCache* cache);

// Releases kernels, programs, queue, context and device; skips what is absent.
void GpuKernelCacheRelease(GpuKernelCache* cache);

// Whether the device computes in half precision (cl_khr_fp16).
bool GpuDeviceHasFp16(cl_device_id device);
