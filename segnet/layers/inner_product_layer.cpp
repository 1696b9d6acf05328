#include "segnet/layers/inner_product_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardInnerProduct(void* params) {
  auto* p = static_cast<InnerProductParams*>(params);
  return RunInnerProductLayer(p->ctx, p->elemType, &p->in, &p->kernel, &p->bias, &p->out, p->biasTerm);
}

int ChooseInnerProductKernel(const GpuTensorDesc& in) {
  if (in.rank == 1) return kSlotInnerProductKnlVec;
  // Inputs of 7 x 7 x 96 take the image kernel too: the two-stage kernels
  // would need an intermediate image that no planned tensor provides.
  return in.height == 1 && in.width == 1 ? kSlotInnerProduct1x1KnlImg : kSlotInnerProductKnlImg;
}

GpuLaunch InnerProductLaunchFor(int slot, const GpuTensorDesc& out) {
  const size_t items = slot == kSlotInnerProductKnlVec ? static_cast<size_t>(out.rowPitch / 4) : CeilDiv(out.width, 4);
  GpuLaunch launch = GpuLaunchOf(slot, 1, {items, 0, 0}, {8, 0, 0});
  // The bias buffer holds halves in a half network.
  launch.hasHalf = true;
  if (slot == kSlotInnerProductKnlVec) launch.creationFailure = kGpuErrKernelCreation;
  return launch;
}

int32_t RunInnerProductLayer(GpuNetContext* ctx, uint32_t, const GpuTensorDesc* in, const GpuWeightImage* kernel,
                             const GpuFloatBuffer* bias, GpuTensorDesc* out, int32_t biasTerm) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || out->rank != 1) return kGpuErrOutputs;
  if (kernel->image == nullptr || bias->buffer == nullptr) return kGpuErrWeights;
  return LaunchInnerProduct(ctx, ChooseInnerProductKernel(*in), in, out, kernel->image, bias->buffer, biasTerm);
}

int32_t LaunchInnerProduct(GpuNetContext* ctx, int slot, const GpuTensorDesc* in, const GpuTensorDesc* out,
                           cl_mem kernel, cl_mem bias, int32_t biasTerm) {
  const GpuLaunch launch = InnerProductLaunchFor(slot, *out);
  if (slot == kSlotInnerProductKnlVec) {
    return GpuLaunchKernel(ctx, launch,
                           {ArgMem(MemOf(in)), ArgInt(in->width), ArgInt(in->rowPitch), ArgMem(MemOf(out)),
                            ArgMem(kernel), ArgMem(bias), ArgInt(biasTerm)});
  }
  return GpuLaunchKernel(
      ctx, launch,
      {ArgMem(MemOf(in)), ArgInt(in->height), ArgInt(in->width), ArgInt(in->channels), ArgInt(in->rowPitch),
       ArgInt(in->planeSize), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias), ArgInt(biasTerm)});
}
