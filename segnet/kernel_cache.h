// The process-wide kernel cache: platform, device, context, queue and the
// programs and kernels of the kernel-table slots that the networks created so
// far need. Programs are built when a network first needs them, all the
// kernels of one precision it lacks in one program: on a driver that compiles
// from source each build costs a fixed start-up time however small the source
// is, and each kernel in it costs compile time when the cache is cold.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_kernels.h"

// Fills `cache` (given uninitialised; it is zeroed first) with the platform,
// device, context and queue; no program is built yet. 0 or the first failing
// OpenCL code; on failure the caller releases what was made.
cl_int GpuKernelCacheCreate(GpuKernelCache* cache);

// Builds, into the cache, the programs of the precision's slots in `wanted`
// that it lacks, as one program. A family whose kernels the cache has none
// of yet gives that program only the kernels asked for; a family it has some
// of gives all the kernels it still lacks. Every slot built gets the program
// and its own kernel. 0 or the first failing OpenCL code (the slots built so
// far stay in the cache).
cl_int GpuKernelCacheBuildSlots(GpuKernelCache* cache, const GpuSlotSet& wanted, bool half);

// Copies into `copy` the programs and kernels of `slots` in both precisions;
// every other slot of `copy` is emptied.
void GpuKernelCacheCopySlots(const GpuKernelCache* cache, const GpuSlotSet& slots, GpuKernelCache* copy);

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
