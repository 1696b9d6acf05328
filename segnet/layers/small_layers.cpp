/*
 * Runs five small layers, each as a single kernel launch. A Forward function unpacks the parameter
 * block, a Run function checks what its kernel depends on, and the work size comes from the input
 * or the output shape, mostly with four columns to a work item. Sigmoid has separate image and
 * vector kernels chosen by rank. Upsampling is the one layer with a separate check, which must
 * come first because its launcher uses the memory objects and the scale buffer without testing
 * them.
 */
#include "segnet/layers/small_layers.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardSigmoid(void* params) {
  auto* p = static_cast<SigmoidParams*>(params);
  return RunSigmoidLayer(p->ctx, p->elemType, &p->in, &p->out);
}

int32_t ForwardDropout(void* params) {
  auto* p = static_cast<DropoutParams*>(params);
  return RunDropoutLayer(p->ctx, p->scale, &p->in, &p->out);
}

int32_t ForwardIntegral(void* params) {
  auto* p = static_cast<IntegralParams*>(params);
  return RunIntegralLayer(p->ctx, p->elemType, &p->in, &p->out, p->stride);
}

int32_t ForwardUpsample(void* params) {
  auto* p = static_cast<UpsampleParams*>(params);
  // RunUpsampleLayer looks only at the factors, so the shapes and memory objects have to be
  // accepted before it is called.
  const int32_t err = CheckUpsample(&p->in, p->scaleH, p->scaleW, &p->scales, &p->out);
  if (err != kGpuOk) return err;
  return RunUpsampleLayer(p->ctx, &p->in, p->scaleH, p->scaleW, &p->scales, &p->out);
}

int32_t ForwardChannelShuffle(void* params) {
  auto* p = static_cast<ChannelShuffleParams*>(params);
  return RunChannelShuffleLayer(p->ctx, p->elemType, &p->in, p->groups, &p->out);
}

namespace {

// One texel per work item over (texels, rows, channels) of `t`.
size_t TexelGrid(const GpuTensorDesc* t, int dim) {
  // Dimension 0 counts texels, 1 rows and 2 channels; a width of 10 gives 3 texels, the last one
  // partly filled.
  return dim == 0 ? CeilDiv(t->width, 4) : dim == 1 ? Side(t->height) : Side(t->channels);
}

}  // namespace

int32_t RunSigmoidLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  // Sigmoid does not run in place: two descriptors that share one memory object are refused with
  // the same code as a missing one.
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || MemOf(in) == MemOf(out)) return kSigmoidMissing;
  // Rank 1 takes the vector kernel; any other rank is handled as an image.
  return in->rank == 1 ? LaunchSigmoidVec(in, ctx, out) : LaunchSigmoidImg(in, ctx, out);
}

int32_t LaunchSigmoidImg(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuTensorDesc* out) {
  GpuLaunch launch =
      GpuLaunchOf(kSlotSigmoidImg, 3, {TexelGrid(out, 0), TexelGrid(out, 1), TexelGrid(out, 2)}, {4, 8, 8});
  launch.creationFailure = kGpuErrKernelCreation;
  return GpuLaunchKernel(ctx, launch, {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}

int32_t LaunchSigmoidVec(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuTensorDesc* out) {
  // A vector lies along the width, so the launch has one dimension and a vector of 9 values takes
  // 3 work items.
  return GpuLaunchKernel(ctx, GpuLaunchOf(kSlotSigmoidVec, 1, {CeilDiv(out->width, 4), 1, 1}, {8, 1, 1}),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}

int32_t RunDropoutLayer(GpuNetContext* ctx, float scale, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  return LaunchDropOut(ctx, in, scale, out);
}

int32_t LaunchDropOut(GpuNetContext* ctx, const GpuTensorDesc* in, float scale, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return CL_INVALID_MEM_OBJECT;
  // The factor reaches the kernel as an argument, so one kernel serves every scale. The grid
  // follows the input, and the output's shape is not compared with it.
  return GpuLaunchKernel(
      ctx, GpuLaunchOf(kSlotDropOutknl, 3, {TexelGrid(in, 0), TexelGrid(in, 1), TexelGrid(in, 2)}, {8, 8, 8}),
      {ArgMem(MemOf(in)), ArgFloat(scale), ArgMem(MemOf(out))});
}

int32_t RunIntegralLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, const GpuTensorDesc* out,
                         int32_t stride) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return CL_INVALID_MEM_OBJECT;
  // Each channel yields two output elements, so one output texel, and with it one work item,
  // covers two channels. Three channels make 6 elements and 2 items. The input's height, width and
  // pitch are passed because the work size says nothing about the plane to be summed.
  return GpuLaunchKernel(ctx, GpuLaunchOf(kSlotIntegral, 1, {CeilDiv(out->width, 4), 1, 1}, {2, 1, 1}),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgInt(in->height), ArgInt(in->width),
                          ArgInt(in->rowPitch), ArgInt(stride)});
}

int32_t CheckUpsample(const GpuTensorDesc* in, int32_t scaleH, int32_t scaleW, const GpuFloatBuffer* scales,
                      const GpuTensorDesc* out) {
  if (in == nullptr || MemOf(in) == nullptr || MemOf(out) == nullptr) return kUpsampleBadTensors;
  if (in->width < 1 || in->height < 1 || in->channels < 1 || out->width < 1 || out->height < 1 || out->channels < 1 ||
      scales->count < 1) {
    return kUpsampleBadTensors;
  }
  // The record holds one factor in both words, so which one multiplies which
  // side does not matter.
  if (static_cast<int64_t>(out->height) != static_cast<int64_t>(in->height) * scaleW ||
      static_cast<int64_t>(out->width) != static_cast<int64_t>(in->width) * scaleH) {
    return kUpsampleBadTensors;
  }
  return kGpuOk;
}

int32_t RunUpsampleLayer(GpuNetContext* ctx, const GpuTensorDesc* in, int32_t scaleH, int32_t scaleW,
                         const GpuFloatBuffer* scales, const GpuTensorDesc* out) {
  // CheckUpsample accepts any factor that matches the shapes, so a consistent enlargement by 3
  // gets this far and is refused here with a code of its own.
  if (scaleH != 2 || scaleW != 2) return kUpsampleScale;
  return LaunchUpSampleNN2x2(ctx, in, scales, out);
}

int32_t LaunchUpSampleNN2x2(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* scales,
                            const GpuTensorDesc* out) {
  GpuLaunch launch =
      GpuLaunchOf(kSlotUpSampleNN2x2, 3, {TexelGrid(in, 0), TexelGrid(in, 1), TexelGrid(in, 2)}, {8, 8, 8});
  launch.hasHalf = true;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(MemOf(in)), ArgMem(scales->buffer), ArgInt(scales->count), ArgMem(MemOf(out))});
}

int32_t RunChannelShuffleLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, int32_t groups,
                               const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return CL_INVALID_MEM_OBJECT;
  // The kernel divides by the groups: a count that does not split the
  // channels is a description that does not fit its tensors.
  if (groups < 1 || in->channels % groups != 0) return kGpuErrBadNetwork;
  return GpuLaunchKernel(ctx,
                         GpuLaunchOf(kSlotChnlShuffle, 3,
                                     {CeilDiv(out->width, 4), CeilDiv(out->height, 2), Side(out->channels)}, {8, 8, 8}),
                         {ArgMem(MemOf(in)), ArgInt(groups), ArgInt(in->channels), ArgMem(MemOf(out))});
}
