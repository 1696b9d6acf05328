// The process-wide kernel cache: platform, device, context, queue and the
// programs and kernels of the kernel-table slots that the networks created so
// far need. Programs are built when a network first needs them: all missing
// kernel families of one precision go into one program, since on a driver that
// compiles from source each build costs a fixed start-up time however small
// the source is.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Fills `cache` (given uninitialised; it is zeroed first) with the platform,
// device, context and queue; no program is built yet. 0 or the first failing
// OpenCL code; on failure the caller releases what was made.
cl_int GpuKernelCacheCreate(GpuKernelCache* cache);

// Builds, into the cache, the programs of the kernel families in `families`
// (bit i: family i of kGpuKernelFamilies) that the precision's slots of the
// cache lack, as one program; every slot of those families that has a binary
// of the precision gets the program and its own kernel. 0 or the first
// failing OpenCL code (the slots built so far stay in the cache).
cl_int GpuKernelCacheBuildFamilies(GpuKernelCache* cache, uint64_t families, bool half);

// Copies into `copy` the programs and kernels of the slots of `families` in
// both precisions; every other slot of `copy` is emptied.
void GpuKernelCacheCopyFamilies(const GpuKernelCache* cache, uint64_t families, GpuKernelCache* copy);

// Releases kernels, programs, queue, context and device; skips what is absent.
void GpuKernelCacheRelease(GpuKernelCache* cache);

// Whether the device computes in half precision (cl_khr_fp16).
bool GpuDeviceHasFp16(cl_device_id device);

// The kernels that give each work group a block of the output come in two
// forms, chosen when their program is built: the block form, in which a
// group's first item computes the whole block (a CPU device runs a group's
// items one after the other on one thread), and the item form, in which every
// item computes its own part (a GPU runs them side by side). The item form is
// built for GPU devices; the environment variable QV_SEGNET_KERNEL_FORM set to
// "gpu" or "cpu" forces the item or the block form on any device.
constexpr char kGpuKernelFormVariable[] = "QV_SEGNET_KERNEL_FORM";
constexpr char kGpuItemFormBuildOption[] = " -DMC_PER_ITEM_BLOCKS";
bool GpuKernelItemForm(cl_device_id device);

// Program builds since the process started (all caches), for tests.
int32_t GpuKernelCacheProgramBuilds();
