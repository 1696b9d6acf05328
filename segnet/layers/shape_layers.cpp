/*
 * Changes how a tensor's values are laid out by validating a request and launching one kernel for
 * it. The Forward functions unpack their parameter blocks; the Run functions test ranks, axes or
 * modes and pick a launcher; the launchers check the memory objects and the row padding and then
 * pass the shapes as kernel arguments. Flattening has two ways in, its own layer and a reshape to
 * rank 1. Output conversion is checked by CheckOutputConvert before it runs, and its kernels read
 * the input through a buffer view that has to be filled first.
 */
#include "segnet/layers/shape_layers.h"

#include "segnet/cl_vendor.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardPermute(void* params) {
  auto* p = static_cast<PermuteParams*>(params);
  return RunPermuteLayer(p->ctx, p->elemType, &p->in, p->permutation, &p->out);
}

int32_t ForwardFlatten(void* params) {
  auto* p = static_cast<FlattenParams*>(params);
  return RunFlattenLayer(p->ctx, p->elemType, &p->in, p->firstAxis, p->lastAxis, &p->out);
}

int32_t ForwardReshape(void* params) {
  auto* p = static_cast<ReshapeParams*>(params);
  return RunReshapeLayer(p->ctx, p->elemType, &p->in, &p->out);
}

int32_t ForwardOutputConvert(void* params) {
  auto* p = static_cast<OutputConvertParams*>(params);
  // The launchers behind RunOutputConvert test only the memory objects, so sizes, plane count and
  // mode have to be settled here.
  const int32_t err = CheckOutputConvert(&p->in, p->mode, &p->out);
  if (err != kGpuOk) return err;
  return RunOutputConvert(p->ctx, p->elemType, &p->in, p->mode, &p->out);
}

namespace {

// One texel per work item over (texels, rows, channels) of `t`.
GpuLaunch TexelLaunch(int slot, const GpuTensorDesc* t, size_t rows) {
  return GpuLaunchOf(slot, 3, {CeilDiv(t->width, 4), rows, Side(t->channels)}, {4, 4, 4});
}

// The flattening and reshaping launchers answer a full instance table with
// the flattening's width code.
GpuLaunch ReorderLaunch(int slot, const GpuTensorDesc* grid) {
  // The grid tensor is the one whose texels are walked: flattening passes its input, the reshapes
  // their output.
  GpuLaunch launch = TexelLaunch(slot, grid, Side(grid->height));
  launch.tableFull = kFlattenWidth;
  return launch;
}

bool BothBound(const GpuTensorDesc* in, const GpuTensorDesc* out) {
  return MemOf(in) != nullptr && MemOf(out) != nullptr;
}

}  // namespace

int32_t RunPermuteLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, int32_t permutation,
                        const GpuTensorDesc* out) {
  // A rank-1 input is taken as well as a rank-3 one, but the output must have rank 3. Other
  // permutation numbers are refused before any launch.
  if (permutation != 3 || (in->rank != 3 && in->rank != 1) || out->rank != 3) {
    return kPermuteUnsupported;
  }
  return LaunchPermuteD3Type3(ctx, in, out);
}

int32_t RunFlattenLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, int32_t firstAxis,
                        int32_t lastAxis, const GpuTensorDesc* out) {
  // Axes 0 to 2 cover all three dimensions, so only a complete flattening is taken; a partial one
  // such as 1 to 2 is refused.
  if (firstAxis != 0 || lastAxis != 2 || out->rank != 1) return kFlattenUnsupported;
  return LaunchFlattenAxis0_2(ctx, in, out);
}

int32_t RunReshapeLayer(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  // Ranks 2 and 3 are treated alike as images. Of the pairs of ranks 1 to 3, only vector to vector
  // has no kernel and falls through to kReshapeUnsupported.
  const bool image = in->rank == 2 || in->rank == 3;
  const bool toImage = out->rank == 2 || out->rank == 3;
  if (in->rank == 1 && toImage) return LaunchReshapeD1ToD3(ctx, in, out);
  if (image && toImage) return LaunchReshapeD3ToD3(ctx, in, out);
  if (image && out->rank == 1) return LaunchFlattenAxis0_2(ctx, in, out);
  return kReshapeUnsupported;
}

int32_t LaunchPermuteD3Type3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (!BothBound(in, out)) return CL_INVALID_MEM_OBJECT;
  // Each work item stands for one texel column and four output rows, a 4 x 4 block of values. An
  // output 10 wide and 9 high therefore needs 3 x 3 items per channel.
  return GpuLaunchKernel(ctx, TexelLaunch(kSlotPermuteD3Type3, out, CeilDiv(out->height, 4)),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}

int32_t LaunchFlattenAxis0_2(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (!BothBound(in, out)) return CL_INVALID_MEM_OBJECT;
  // The number of unused elements at the end of a row decides whether the kernel can pack it.
  // Width 7 in a pitch of 8 leaves 1 and passes because the width is at least 7; width 3 in a
  // pitch of 4 also leaves 1 but is refused. Width 5 in a pitch of 8 leaves 3 and passes. Width 1
  // in a pitch of 4 leaves 3 as well, and then only an even height is accepted.
  const int32_t spare = in->rowPitch - in->width;
  const bool accepted = spare == 0 || spare == 2 || (spare == 3 && in->width >= 2) || (spare == 1 && in->width >= 7) ||
                        (in->width == 1 && in->height % 2 == 0);
  if (!accepted) return kFlattenWidth;
  return GpuLaunchKernel(ctx, ReorderLaunch(kSlotFlattenAxis0_2, in),
                         {ArgMem(MemOf(in)), ArgInt(in->channels), ArgInt(in->height), ArgInt(in->width),
                          ArgInt(in->rowPitch), ArgMem(MemOf(out))});
}

int32_t LaunchReshapeD1ToD3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (!BothBound(in, out)) return CL_INVALID_MEM_OBJECT;
  // The vector carries no image shape, so the sides and the pitch in the arguments come from the
  // output.
  return GpuLaunchKernel(ctx, ReorderLaunch(kSlotReshapeD1ToD3, out),
                         {ArgMem(MemOf(in)), ArgInt(out->channels), ArgInt(out->height), ArgInt(out->width),
                          ArgInt(out->rowPitch), ArgMem(MemOf(out))});
}

int32_t LaunchReshapeD3ToD3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (!BothBound(in, out)) return CL_INVALID_MEM_OBJECT;
  const int32_t spare = in->rowPitch - in->width;
  // Stricter than flattening: width 7 in a pitch of 8 passes, while width 6 in the same pitch
  // leaves 2 and is refused. The test concerns the input alone.
  if (!(spare == 0 || (spare == 1 && in->width >= 4))) return kReshapeWidth;
  return GpuLaunchKernel(
      ctx, ReorderLaunch(kSlotReshapeD3ToD3, out),
      {ArgMem(MemOf(in)), ArgInt(in->channels), ArgInt(in->height), ArgInt(in->width), ArgInt(in->rowPitch),
       ArgInt(out->channels), ArgInt(out->height), ArgInt(out->width), ArgMem(MemOf(out))});
}

int32_t CheckOutputConvert(const GpuTensorDesc* in, int32_t mode, const GpuTensorDesc* out) {
  if (!BothBound(in, out)) return kConvertMissing;
  if (in->width < 1 || in->height < 1 || in->channels < 1 || out->width < 1 || out->height < 1 || out->channels < 1) {
    return kFlattenWidth;
  }
  if (mode == 0) {
    // Interleaved pixels are described with rows as channels, columns as height and colour
    // components as width. An input of 3 channels, 480 rows and 640 columns needs an output of 480
    // channels, height 640 and width 3.
    const bool interleaved = out->channels == in->height && out->height == in->width && out->width == in->channels;
    return interleaved ? kGpuOk : kConvertMode;
  }
  if (mode != 1 && mode != 2) return kConvertMode;
  // The YUV kernels read three planes (red, green, blue), and a 4:2:0 frame of
  // 1.5 x width x height bytes has chroma for every pixel only at even sizes.
  if (in->channels < 3) return kConvertMode;
  return in->width % 2 == 0 && in->height % 2 == 0 ? kGpuOk : kFlattenWidth;
}

int32_t RunOutputConvert(GpuNetContext* ctx, uint32_t /*elemType*/, const GpuTensorDesc* in, int32_t mode,
                         const GpuTensorDesc* out) {
  // The layer's modes 1 and 2 become nvType 0 and 1, which sets the order of the two chroma
  // values. The default answers callers that did not go through CheckOutputConvert.
  switch (mode) {
    case 0:
      return LaunchFloatCHW2UcharHWC(ctx, in, out);
    case 1:
      return LaunchFloatCHW2NVxx(ctx, in, out, 0);
    case 2:
      return LaunchFloatCHW2NVxx(ctx, in, out, 1);
    default:
      return kConvertMode;
  }
}

namespace {

// The conversion kernels read the input image through its buffer view.
int32_t LaunchFromBufferView(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuLaunch& launch,
                             std::initializer_list<GpuKernelArg> args) {
  // The transfer has to be queued ahead of the kernel, which would otherwise read whatever the
  // view held before. If it fails, nothing is launched.
  const int32_t err = ClVendorImageToBuffer(ctx->cache.queue, in->memory);
  if (err != CL_SUCCESS) return err;
  return GpuLaunchKernel(ctx, launch, args);
}

}  // namespace

int32_t LaunchFloatCHW2UcharHWC(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  const GpuMemRecord* src = in->memory;
  if (!BothBound(in, out) || src->memAsBuffer == nullptr) return kConvertMissing;
  GpuLaunch launch =
      GpuLaunchOf(kSlotFloatCHW2UcharHWC, 3, {Side(in->width), Side(in->height), Side(in->channels)}, {8, 8, 8});
  launch.hasHalf = true;
  launch.tableFull = kFlattenWidth;
  return LaunchFromBufferView(ctx, in, launch,
                              {ArgMem(src->memAsBuffer), ArgInt(in->channels), ArgInt(in->height), ArgInt(in->width),
                               ArgInt(src->rowPitch), ArgInt(src->slicePitch), ArgMem(MemOf(out))});
}

int32_t LaunchFloatCHW2NVxx(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, int32_t nvType) {
  const GpuMemRecord* src = in->memory;
  if (!BothBound(in, out) || src->memAsBuffer == nullptr) return kConvertMissing;
  // One work item per 2 x 2 pixel block, the area that shares one chroma pair in 4:2:0, so 640 x
  // 480 gives 320 x 240 items. The channel count is not passed on: the three planes are a
  // precondition that CheckOutputConvert tests.
  GpuLaunch launch = GpuLaunchOf(kSlotFloatCHW2NVxx, 2, {CeilDiv(in->width, 2), CeilDiv(in->height, 2), 1}, {8, 8, 1});
  launch.hasHalf = true;
  launch.tableFull = kFlattenWidth;
  return LaunchFromBufferView(ctx, in, launch,
                              {ArgMem(src->memAsBuffer), ArgInt(in->height), ArgInt(in->width), ArgInt(src->rowPitch),
                               ArgInt(src->slicePitch), ArgMem(MemOf(out)), ArgInt(nvType)});
}
