/*
 * Turns a launch description and its argument values into one enqueued kernel. The position of a
 * launch within the run picks its cl_kernel, so launches must come in the same order in every run:
 * once a kernel exists, the arguments passed are ignored and those bound at its creation stay in
 * force.
 */
#include "segnet/gpu_launch.h"

#include "segnet/gpu_errors.h"
#include "segnet/kernel_table.h"

GpuLaunch GpuLaunchOf(int slot, cl_uint dims, const size_t (&global)[3], const size_t (&local)[3]) {
  GpuLaunch l{};
  l.slot = slot;
  l.dims = dims;
  for (int i = 0; i < 3; ++i) {
    l.global[i] = global[i];
    l.local[i] = local[i];
  }
  l.tableFull = kGpuErrOutputs;
  return l;
}

// With a flushPeriod of 10 and a counter at 0, five launches count up to 5; the sixth flushes and
// restarts at 0 without being counted.
bool GpuCountFlushingLaunch(GpuNetContext* ctx) {
  if (ctx->cache.enqueueCounter == ctx->flushPeriod / 2) {
    clFlush(ctx->cache.queue);
    ctx->cache.enqueueCounter = 0;
    return true;
  }
  ctx->cache.enqueueCounter += 1;
  return false;
}

namespace {

cl_int CreateInstance(GpuNetContext* ctx, const GpuLaunch& launch, const GpuKernelArg* args, size_t count,
                      cl_kernel* out) {
  const GpuKernelSlotEntry& entry = GpuKernelSlotTable()[launch.slot];
  // A slot without a half program falls back to its float program.
  const bool half = ctx->cache.precision == 1 && launch.hasHalf && ctx->cache.halfSlots[launch.slot].program != nullptr;
  cl_program program = half ? ctx->cache.halfSlots[launch.slot].program : ctx->cache.floatSlots[launch.slot].program;
  if (program == nullptr) return CL_INVALID_PROGRAM;
  cl_int err = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, launch.kernelName != nullptr ? launch.kernelName : entry.name, &err);
  if (err != CL_SUCCESS) return launch.creationFailure != 0 ? launch.creationFailure : err;
  *out = kernel;
  cl_int bound = CL_SUCCESS;
  for (size_t i = 0; i < count; ++i) {
    const GpuKernelArg& a = args[i];
    // OpenCL reserves __local memory when given a size with a null value. OR-ing the codes keeps
    // the result nonzero if any bind failed.
    bound |= clSetKernelArg(kernel, static_cast<cl_uint>(i), a.size, a.local ? nullptr : a.value);
  }
  return bound;
}

}  // namespace

int32_t GpuLaunchKernel(GpuNetContext* ctx, const GpuLaunch& launch, std::initializer_list<GpuKernelArg> args) {
  return GpuLaunchKernel(ctx, launch, args.begin(), args.size());
}

int32_t GpuLaunchKernel(GpuNetContext* ctx, const GpuLaunch& launch, const GpuKernelArg* args, size_t count) {
  const int32_t index = ctx->nextKernelInstance;
  if (index < 0 || index >= ctx->kernelInstanceCount || ctx->kernelInstances == nullptr) {
    return launch.tableFull;
  }
  cl_kernel& kernel = ctx->kernelInstances[index];
  if (kernel == nullptr) {
    const cl_int err = CreateInstance(ctx, launch, args, count, &kernel);
    if (err != CL_SUCCESS) return err;
  }
  ctx->nextKernelInstance = index + 1;

  size_t global[3];
  bool haveLocal = true;
  for (cl_uint d = 0; d < launch.dims; ++d) {
    const size_t local = launch.local[d];
    if (local == 0) haveLocal = false;
    // 100 items with a local size of 8 become 104. One zero local size hands the choice for all
    // dimensions to the driver.
    global[d] = local == 0 ? launch.global[d] : (launch.global[d] + local - 1) / local * local;
    if (global[d] == 0) global[d] = local == 0 ? 1 : local;
  }
  const cl_int err = clEnqueueNDRangeKernel(ctx->cache.queue, kernel, launch.dims, nullptr, global,
                                            haveLocal ? launch.local : nullptr, 0, nullptr, nullptr);
  if (launch.flushing) GpuCountFlushingLaunch(ctx);
  return err;
}
