/*
 * Normalises tensors on the GPU in three ways. Instance normalisation and MVN first launch kernels
 * that leave a mean and a variance per channel in float buffers, then a standardising kernel that
 * reads those buffers with the input and writes the output. The order mean, variance, standardise
 * is fixed, because a later launch reads what an earlier one wrote. For large planes MVN reaches
 * the same statistics through a pooled scratch tensor of block sums. Normalising across the
 * channels needs no statistics and is a single launch. A chain of launches stops at its first
 * error and returns that code.
 */
#include "segnet/layers/normalization_layers.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

// The cast is unchecked, so params must point to this layer's own record. The statistics are
// written to the buffers that record names.
int32_t ForwardInstanceNorm(void* params) {
  auto* p = static_cast<InstanceNormParams*>(params);
  return RunInstanceNorm(p->ctx, p->elemType, &p->in, &p->scale, &p->shift, &p->mean, &p->variance, p->eps, &p->out);
}

int32_t ForwardMVN(void* params) {
  auto* p = static_cast<MvnParams*>(params);
  return RunMvn(p->ctx, p->elemType, &p->in, p->scratchId, &p->mean, &p->variance, p->normalizeVariance,
                p->acrossChannels, p->eps, &p->out);
}

// The second switch is passed before the first, as RunNormalize declares them. Both are int32_t,
// so a swap would compile and make the switch test refuse the wrong pairs.
int32_t ForwardNormalize(void* params) {
  auto* p = static_cast<NormalizeParams*>(params);
  return RunNormalize(p->ctx, p->elemType, p->secondSwitch, p->firstSwitch, p->eps, &p->in, &p->scale, &p->out);
}

namespace {

// Planes whose sides both reach this are reduced in 4 x 4 blocks first.
constexpr int32_t kBlockReductionSide = 33;

// One work item per channel. The kernels index the statistics buffers by the
// work item's channel, so the local size divides the channel count.
GpuLaunch PerChannelLaunch(int slot, int32_t channels, bool flushing) {
  // Rounding the channel count up to a fixed group size would create work items for channels that
  // do not exist, and those would index past the end of the statistics buffers.
  const size_t c = Side(channels);
  GpuLaunch launch = GpuLaunchOf(slot, 3, {1, 1, c}, {1, 1, ExactLocal(c, 4)});
  launch.hasHalf = true;
  launch.flushing = flushing;
  return launch;
}

// One texel in two rows per work item, over the output.
GpuLaunch StandardiseLaunch(int slot, const GpuTensorDesc* out, bool hasHalf, bool flushing) {
  // A 10 x 5 output gives 3 x 3 work items per channel: the last one across covers columns 8 and
  // 9, the last one down covers row 4 alone.
  const size_t c = Side(out->channels);
  GpuLaunch launch =
      GpuLaunchOf(slot, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), c}, {8, 8, ExactLocal(c, 8)});
  launch.hasHalf = hasHalf;
  launch.flushing = flushing;
  return launch;
}

// The block sums of a step-0 kernel: one scratch texel (four blocks) per work item.
GpuLaunch BlockLaunch(int slot, const char* kernel, const GpuTensorDesc* scratch) {
  // The scratch width counts blocks, four to a texel. An input 33 wide has 9 blocks per row and so
  // gets 3 work items across, the last with a single block to fill.
  const size_t c = Side(scratch->channels);
  GpuLaunch launch =
      GpuLaunchOf(slot, 3, {CeilDiv(scratch->width, 4), Side(scratch->height), c}, {4, 4, ExactLocal(c, 4)});
  launch.hasHalf = true;
  launch.kernelName = kernel;
  return launch;
}

// The per-channel totals of the block sums, divided by the input's plane size.
int32_t LaunchBlockTotals(GpuNetContext* ctx, int slot, const char* kernel, const GpuTensorDesc* in,
                          const GpuTensorDesc* scratch, const GpuFloatBuffer* result) {
  // Bound does not look at the scratch tensor, so the step launches test it themselves before
  // building arguments from it.
  if (MemOf(scratch) == nullptr) return CL_INVALID_MEM_OBJECT;
  GpuLaunch launch = PerChannelLaunch(slot, in->channels, false);
  // The step kernels run from the same slot as the direct kernel of their statistic, so the name
  // is what tells them apart.
  launch.kernelName = kernel;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(MemOf(scratch)), ArgInt(scratch->width), ArgInt(scratch->height),
                          ArgInt(in->width * in->height), ArgMem(result->buffer)});
}

// Tests just the buffers the caller lists, which lets a caller leave out an optional one. The list
// entries are dereferenced and must not be null themselves.
bool Bound(const GpuTensorDesc* in, const GpuTensorDesc* out, std::initializer_list<const GpuFloatBuffer*> buffers) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return false;
  for (const GpuFloatBuffer* b : buffers) {
    if (b->buffer == nullptr) return false;
  }
  return true;
}

}  // namespace

int32_t RunInstanceNorm(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                        const GpuFloatBuffer* shift, const GpuFloatBuffer* mean, const GpuFloatBuffer* variance,
                        float eps, const GpuTensorDesc* out) {
  // The shift buffer is deliberately absent from this list, since an empty one is a legal input
  // that means no shift.
  if (!Bound(in, out, {scale, mean, variance})) return CL_INVALID_MEM_OBJECT;
  int32_t err = LaunchPixelMean(ctx, in, mean);
  if (err == kGpuOk) err = LaunchPixelVar(ctx, in, mean, variance);
  if (err == kGpuOk) err = LaunchInstanceNorm(ctx, in, mean, variance, scale, shift, eps, out);
  return err;
}

int32_t RunMvn(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, uint32_t scratchId,
               const GpuFloatBuffer* mean, const GpuFloatBuffer* variance, int32_t normalizeVariance,
               int32_t acrossChannels, float eps, const GpuTensorDesc* out) {
  // The kernels normalise each channel by its own mean and variance only; any
  // other switch pair is refused rather than leaving the output unwritten.
  if (normalizeVariance == 0 || acrossChannels != 0) return kMvnSwitches;
  if (!Bound(in, out, {mean, variance})) return CL_INVALID_MEM_OBJECT;
  // Sides in 4 x 4 blocks, rounded up so that partly filled blocks at the edges count: a plane 40
  // wide and 33 high has 10 x 9 blocks.
  const int32_t sw = (in->width + 3) >> 2, sh = (in->height + 3) >> 2;
  GpuTensorDesc scratch{in->rank, scratchId, sh, sw, in->channels, sw, sw * sh, nullptr};
  // This happens before the route is chosen, so small planes hold a scratch tensor too and fail
  // here if none can be had.
  int32_t err = GpuMemAcquire(ctx, &scratch);
  if (err != kGpuOk) return err;
  // Both sides must reach the limit: 33 x 33 goes through the block sums, while 32 x 200 is
  // reduced directly.
  if (in->height >= kBlockReductionSide && in->width >= kBlockReductionSide) {
    err = LaunchPixelMeanStep0(ctx, in, &scratch);
    if (err == kGpuOk) err = LaunchPixelMeanStep1(ctx, in, &scratch, mean);
    // Overwrites the mean's block sums in the scratch tensor, so the mean's second step must be
    // launched first. It also takes the finished mean as an input.
    if (err == kGpuOk) err = LaunchPixelVarStep0(ctx, in, &scratch, mean);
    if (err == kGpuOk) err = LaunchPixelVarStep1(ctx, in, &scratch, variance);
  } else {
    err = LaunchPixelMean(ctx, in, mean);
    if (err == kGpuOk) err = LaunchPixelVar(ctx, in, mean, variance);
  }
  if (err == kGpuOk) err = LaunchMvn(ctx, in, mean, variance, eps, out);
  // Reached after success and after a failed launch alike, so the scratch tensor is given back on
  // both and err still holds the launch's code.
  GpuMemRelease(&scratch);
  return err;
}

int32_t RunNormalize(GpuNetContext* ctx, uint32_t /*elemType*/, int32_t secondSwitch, int32_t firstSwitch, float eps,
                     const GpuTensorDesc* in, const GpuFloatBuffer* scale, const GpuTensorDesc* out) {
  // The one accepted pair is first switch zero and second switch non-zero. The memory objects are
  // tested later, so a wrong pair is reported ahead of a missing tensor.
  if (secondSwitch == 0 || firstSwitch != 0) return kNormalizeSwitches;
  return LaunchNormalizeAcrossChannels(ctx, in, scale, eps, out);
}

int32_t LaunchPixelMean(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean) {
  return GpuLaunchKernel(ctx, PerChannelLaunch(kSlotPixelMean, in->channels, true),
                         {ArgMem(MemOf(in)), ArgInt(in->width), ArgInt(in->height), ArgMem(mean->buffer)});
}

int32_t LaunchPixelVar(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                       const GpuFloatBuffer* variance) {
  return GpuLaunchKernel(
      ctx, PerChannelLaunch(kSlotPixelVar, in->channels, true),
      {ArgMem(MemOf(in)), ArgInt(in->width), ArgInt(in->height), ArgMem(mean->buffer), ArgMem(variance->buffer)});
}

int32_t LaunchPixelMeanStep0(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch) {
  if (MemOf(scratch) == nullptr) return CL_INVALID_MEM_OBJECT;
  // Height goes before width here, the reverse of LaunchPixelMean. Kernel arguments are matched by
  // position and both are ints, so a swap would go unnoticed.
  return GpuLaunchKernel(
      ctx, BlockLaunch(kSlotPixelMean, "mcPixelMeanStep0", scratch),
      {ArgMem(MemOf(in)), ArgInt(in->height), ArgInt(in->width), ArgMem(MemOf(scratch)), ArgInt(scratch->width)});
}

int32_t LaunchPixelMeanStep1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                             const GpuFloatBuffer* mean) {
  return LaunchBlockTotals(ctx, kSlotPixelMean, "mcPixelMeanStep1", in, scratch, mean);
}

int32_t LaunchPixelVarStep0(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                            const GpuFloatBuffer* mean) {
  if (MemOf(scratch) == nullptr) return CL_INVALID_MEM_OBJECT;
  return GpuLaunchKernel(ctx, BlockLaunch(kSlotPixelVar, "mcPixelVarStep0", scratch),
                         {ArgMem(MemOf(in)), ArgInt(in->height), ArgInt(in->width), ArgMem(MemOf(scratch)),
                          ArgInt(scratch->width), ArgMem(mean->buffer)});
}

int32_t LaunchPixelVarStep1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                            const GpuFloatBuffer* variance) {
  // The divisor is the full plane size, as for the mean: a 40 x 40 plane divides by 1600, not
  // 1599.
  return LaunchBlockTotals(ctx, kSlotPixelVar, "mcPixelVarStep1", in, scratch, variance);
}

int32_t LaunchInstanceNorm(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                           const GpuFloatBuffer* variance, const GpuFloatBuffer* scale, const GpuFloatBuffer* shift,
                           float eps, const GpuTensorDesc* out) {
  // Without a shift buffer the kernel receives a null buffer and adds nothing.
  return GpuLaunchKernel(ctx, StandardiseLaunch(kSlotInstanceNorm, out, true, true),
                         {ArgMem(MemOf(in)), ArgMem(mean->buffer), ArgMem(variance->buffer), ArgMem(scale->buffer),
                          ArgMem(shift->buffer), ArgFloat(eps), ArgMem(MemOf(out))});
}

int32_t LaunchMvn(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                  const GpuFloatBuffer* variance, float eps, const GpuTensorDesc* out) {
  return GpuLaunchKernel(
      ctx, StandardiseLaunch(kSlotMVN, out, true, false),
      {ArgMem(MemOf(in)), ArgMem(mean->buffer), ArgMem(variance->buffer), ArgFloat(eps), ArgMem(MemOf(out))});
}

int32_t LaunchNormalizeAcrossChannels(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                                      float eps, const GpuTensorDesc* out) {
  // RunNormalize tests no memory objects, so this is the check for the whole path.
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || scale->buffer == nullptr) return CL_INVALID_MEM_OBJECT;
  GpuLaunch launch = GpuLaunchOf(kSlotNormalizeArcossChannel, 3,
                                 {CeilDiv(out->width, 4), Side(out->height), Side(out->channels)}, {4, 8, 8});
  launch.hasHalf = true;
  return GpuLaunchKernel(
      ctx, launch, {ArgMem(MemOf(in)), ArgMem(scale->buffer), ArgInt(in->channels), ArgFloat(eps), ArgMem(MemOf(out))});
}
