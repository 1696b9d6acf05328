/*
 * Mixes two images through a mask with a single kernel launch. ForwardBlend unpacks the layer's
 * block, RunBlendLayer checks that three inputs exist, and LaunchNewBlendImg checks the memory
 * objects and enqueues.
 */
#include "segnet/layers/blend_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardBlend(void* params) {
  auto* p = static_cast<BlendLayerParams*>(params);
  return RunBlendLayer(p->ctx, p->inputCount, p->inputs, &p->out);
}

int32_t RunBlendLayer(GpuNetContext* ctx, int32_t inputCount, const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  // The description reader does not count the inputs; a blend needs three.
  if (inputCount < 3 || inputs == nullptr) return kGpuErrBadNetwork;
  // The order of the inputs fixes their roles, and inputs after the third are ignored.
  return LaunchNewBlendImg(ctx, &inputs[0], &inputs[1], &inputs[2], out);
}

int32_t LaunchNewBlendImg(GpuNetContext* ctx, const GpuTensorDesc* source, const GpuTensorDesc* styled,
                          const GpuTensorDesc* mask, const GpuTensorDesc* out) {
  if (MemOf(source) == nullptr || MemOf(styled) == nullptr || MemOf(mask) == nullptr || MemOf(out) == nullptr) {
    return CL_INVALID_MEM_OBJECT;
  }
  // The grid follows the output: 1920 by 1080 gives 480 by 540 work items.
  return GpuLaunchKernel(
      ctx, GpuLaunchOf(kSlotNewBlendImg, 2, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), 1}, {16, 16, 1}),
      {ArgMem(MemOf(source)), ArgMem(MemOf(styled)), ArgMem(MemOf(mask)), ArgMem(MemOf(out))});
}
