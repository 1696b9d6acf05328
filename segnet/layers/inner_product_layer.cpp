/*
 * Runs a fully connected layer on the GPU, picking the kernel from the shape of the input. Most
 * shapes need a single launch that reads input, weights and bias and writes the output vector. One
 * image shape instead takes two launches joined by an intermediate image, whose memory belongs to
 * the context and is only borrowed here. Both routes get their work sizes and failure codes from
 * InnerProductLaunchFor, and the second stage runs only after the first has succeeded.
 */
#include "segnet/layers/inner_product_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardInnerProduct(void* params) {
  auto* p = static_cast<InnerProductParams*>(params);
  return RunInnerProductLayer(p->ctx, p->elemType, &p->in, &p->kernel, &p->bias, &p->out, p->biasTerm);
}

bool InnerProductTakesTwoStages(const GpuTensorDesc& in) {
  return in.rank != 1 && in.height == 7 && in.width == 7 && in.channels == 96;
}

// Rank is tested first, so a vector gets the vector kernel even when its height and width are both
// 1. The S1 slot returned for the two-stage shape stands for the whole pair; RunInnerProductLayer
// branches on it.
int ChooseInnerProductKernel(const GpuTensorDesc& in) {
  if (in.rank == 1) return kSlotInnerProductKnlVec;
  if (InnerProductTakesTwoStages(in)) return kSlotInnerProductKnlImgS1;
  return in.height == 1 && in.width == 1 ? kSlotInnerProduct1x1KnlImg : kSlotInnerProductKnlImg;
}

// For a 7 x 7 x 96 input and 1000 outputs this gives height (7 + 2) & ~1 = 8, width 1000 and 96
// channels. The result has no memory yet; the caller attaches it.
GpuTensorDesc InnerProductIntermediate(const GpuTensorDesc& in, int64_t outputs) {
  GpuTensorDesc t{};
  t.rank = 3;
  t.height = (in.height + 2) & ~1;  // the input's rows and the count row, even
  // The count is 64-bit, so it is capped before narrowing. A wrapped, negative width would pass
  // the capacity check in RunInnerProductLayer.
  t.width = outputs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(outputs);
  t.channels = (in.channels + 1) & ~1;
  return t;
}

GpuLaunch InnerProductLaunchFor(int slot, const GpuTensorDesc& out) {
  if (slot == kSlotInnerProductKnlImgS1) {
    // Here `out` is the intermediate: 1000 outputs over 8 rows and 96 channels give 250 x 8 x 96
    // work items.
    GpuLaunch launch = GpuLaunchOf(slot, 3, {CeilDiv(out.width, 4), Side(out.height), Side(out.channels)}, {1, 4, 4});
    launch.creationFailure = kGpuErrKernelCreation;
    return launch;
  }
  if (slot == kSlotInnerProductKnlImgS2) {
    // Two items per output texel; each adds up half of its partial sums.
    const size_t items = 2 * CeilDiv(out.width, 4);
    // With 10 outputs there are 3 texels and so 6 items.
    GpuLaunch launch = GpuLaunchOf(slot, 1, {items, 0, 0}, {4, 0, 0});
    launch.hasHalf = true;  // the bias buffer holds halves in a half network
    launch.creationFailure = kGpuErrKernelCreation;
    return launch;
  }
  // The vector kernel is sized by the row pitch, the image kernels by the width rounded up to
  // texels: a width of 10 gives 3 items.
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
  const int slot = ChooseInnerProductKernel(*in);
  if (slot != kSlotInnerProductKnlImgS1) {
    return LaunchInnerProduct(ctx, slot, in, out, kernel->image, bias->buffer, biasTerm);
  }
  // The planner sized the context's intermediate for every two-stage layer;
  // this layer uses it with its own number of outputs.
  GpuTensorDesc intermediate = InnerProductIntermediate(*in, kernel->rowCount);
  intermediate.memory = ctx->innerProductSlot.memory;
  const GpuMemRecord* r = intermediate.memory;
  // The memory may be larger than this layer needs but not smaller in any of the three directions,
  // or the first stage would write outside it.
  if (r == nullptr || r->heightCapacity < intermediate.height || r->sliceCapacity < intermediate.channels ||
      r->widthCapacity < intermediate.width) {
    return kGpuErrOutputs;
  }
  const int32_t err = LaunchInnerProductS1(ctx, in, &intermediate, kernel->image);
  if (err != kGpuOk) return err;
  return LaunchInnerProductS2(ctx, &intermediate, out, bias->buffer, biasTerm);
}

int32_t LaunchInnerProduct(GpuNetContext* ctx, int slot, const GpuTensorDesc* in, const GpuTensorDesc* out,
                           cl_mem kernel, cl_mem bias, int32_t biasTerm) {
  const GpuLaunch launch = InnerProductLaunchFor(slot, *out);
  // Arguments are bound by position. The vector kernel takes just a width and a row pitch, while
  // the image kernels take the full input shape.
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

int32_t LaunchInnerProductS1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* intermediate,
                             cl_mem kernel) {
  return GpuLaunchKernel(
      ctx, InnerProductLaunchFor(kSlotInnerProductKnlImgS1, *intermediate),
      {ArgMem(MemOf(in)), ArgInt(in->rowPitch), ArgInt(in->planeSize), ArgMem(MemOf(intermediate)), ArgMem(kernel)});
}

int32_t LaunchInnerProductS2(GpuNetContext* ctx, const GpuTensorDesc* intermediate, const GpuTensorDesc* out,
                             cl_mem bias, int32_t biasTerm) {
  // No output count is passed, as the second stage finds it in the intermediate's last row.
  return GpuLaunchKernel(ctx, InnerProductLaunchFor(kSlotInnerProductKnlImgS2, *out),
                         {ArgMem(MemOf(intermediate)), ArgMem(MemOf(out)), ArgMem(bias), ArgInt(biasTerm)});
}
