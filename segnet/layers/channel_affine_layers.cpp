/*
 * Applies a per-channel linear map to a tensor with one kernel launch per layer. The Forward
 * functions unpack the parameter block, and the Run functions check memory objects first and array
 * lengths second, then enqueue. Nothing is launched when a check fails.
 */
#include "segnet/layers/channel_affine_layers.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardBatchNorm(void* params) {
  auto* p = static_cast<BatchNormParams*>(params);
  return RunBatchNormLayer(p->ctx, p->elemType, &p->in, &p->arrayA, &p->arrayB, &p->out);
}

int32_t ForwardScale(void* params) {
  auto* p = static_cast<ScaleParams*>(params);
  return RunScaleLayer(p->ctx, p->elemType, &p->in, &p->scale, &p->bias, &p->out);
}

namespace {

// Two rows and two channels of one texel per work item.
GpuLaunch ChannelAffineLaunch(int slot, const GpuTensorDesc* t, bool flushing) {
  // A tensor 64 wide, 48 high and 32 channels deep gives a grid of 16 by 24 by 16; odd heights and
  // channel counts round up so the last row or channel is covered.
  GpuLaunch launch =
      GpuLaunchOf(slot, 3, {CeilDiv(t->width, 4), CeilDiv(t->height, 2), CeilDiv(t->channels, 2)}, {4, 8, 8});
  launch.hasHalf = true;
  launch.flushing = flushing;
  return launch;
}

}  // namespace

int32_t RunBatchNormLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in,
                          const GpuFloatBuffer* arrayA, const GpuFloatBuffer* arrayB, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || arrayA->buffer == nullptr || arrayB->buffer == nullptr) {
    return kBatchNormMissing;
  }
  if (in->rank != 1) {
    // The first array is matched against the input and the second against the output, so passing
    // both checks means each array has one entry per channel of its tensor.
    if (in->channels != arrayA->count || out->channels != arrayB->count) return kBatchNormShape;
    return GpuLaunchKernel(
        ctx, ChannelAffineLaunch(kSlotBNImg, in, true),
        {ArgMem(MemOf(in)), ArgMem(arrayA->buffer), ArgMem(arrayB->buffer), ArgInt(in->channels), ArgMem(MemOf(out))});
  }
  // A rank-1 tensor keeps its elements along the width, so the width replaces the channel count
  // both in these checks and in the kernel's integer argument.
  if (in->width != arrayA->count || out->width != arrayB->count) return kBatchNormShape;
  GpuLaunch launch = GpuLaunchOf(kSlotBNVec, 1, {CeilDiv(in->width, 4), 1, 1}, {8, 1, 1});
  launch.hasHalf = true;
  launch.flushing = true;
  return GpuLaunchKernel(
      ctx, launch,
      {ArgMem(MemOf(in)), ArgMem(arrayA->buffer), ArgMem(arrayB->buffer), ArgInt(in->width), ArgMem(MemOf(out))});
}

int32_t RunScaleLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                      const GpuFloatBuffer* bias, const GpuTensorDesc* out) {
  // The kernel works out of place.
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || scale->buffer == nullptr || bias->buffer == nullptr ||
      MemOf(in) == MemOf(out)) {
    // The bias buffer is required whatever the block's biasTerm says, since ForwardScale does not
    // pass that field on.
    return kScaleMissing;
  }
  if (in->channels != scale->count || out->channels != bias->count) return kScaleShape;
  return GpuLaunchKernel(
      ctx, ChannelAffineLaunch(kSlotScaleOutplace, out, false),
      {ArgMem(MemOf(in)), ArgMem(scale->buffer), ArgMem(bias->buffer), ArgInt(in->channels), ArgMem(MemOf(out))});
}
