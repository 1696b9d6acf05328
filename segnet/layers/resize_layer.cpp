/*
 * Resizes the planes of a tensor by picking one of three GPU launches. ForwardResize unpacks the
 * parameter block and RunResizeLayer turns the two shapes into input / output ratios: in mode 0 a
 * ratio near 2 or near 4 on both sides goes to a subsampling kernel, and the rest is sampled
 * bilinearly. The launchers answer with their own codes, which RunResizeLayer folds into
 * kResizeFailed. The bilinear launch works on buffer views, so it needs a transfer before the
 * kernel and another after it.
 */
#include "segnet/layers/resize_layer.h"

#include <cmath>

#include "segnet/cl_vendor.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"
#include "segnet/layers/pooling_layer.h"

int32_t ForwardResize(void* params) {
  auto* p = static_cast<ResizeLayerParams*>(params);
  const int32_t err = CheckResizeTensors(&p->in, &p->out);
  if (err != kGpuOk) return err;
  return RunResizeLayer(p->ctx, p->resizeMode, &p->in, &p->out);
}

int32_t CheckResizeTensors(const GpuTensorDesc* in, const GpuTensorDesc* out) {
  return in == nullptr || out == nullptr ? kResizeFailed : kGpuOk;
}

namespace {

// Absolute slack on a ratio: 1920 / 960 = 2.0 counts as 2, while 101 / 50 = 2.02 does not and is
// sampled bilinearly.
constexpr float kRatioTolerance = 0.001f;

bool Near(float a, float b) { return std::fabs(a - b) < kRatioTolerance; }

// Every second row and column: the stride-2 twin of the pooling family.
int32_t Subsample2(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  // Stride 2 with a 1 x 1 window and no padding keeps one value of each 2 x 2 block. The
  // initialiser goes by position, so it depends on the field order of PoolParams.
  const PoolParams everySecond{2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0};
  int32_t code = kGpuOk;
  const PoolKernelInfo* k = ChoosePoolKernel(everySecond, &code);
  return k != nullptr ? LaunchPooling(ctx, *k, in, out) : code;
}

// A corner-aligned ratio; an output side of one samples the first row or column.
float AlignedRatio(int32_t in, int32_t out) {
  // Five rows to three give (5 - 1) / (3 - 1) = 2, so output rows 0, 1, 2 fall on input rows 0, 2,
  // 4. The test on out also keeps the divisor above zero.
  return out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1) : 0.0f;
}

}  // namespace

int32_t RunResizeLayer(GpuNetContext* ctx, int32_t resizeMode, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || out->height < 1 || out->width < 1) {
    return kResizeUnsupported;
  }
  int32_t err;
  if (resizeMode == 1) {
    const float ratioH = AlignedRatio(in->height, out->height);
    const float ratioW = AlignedRatio(in->width, out->width);
    if (ratioH > 2.001f || ratioW > 2.001f) return kResizeUnsupported;
    err = LaunchResizeBilinearUp(ctx, in, in->width, in->height, ratioW, ratioH, true, out);
  } else if (resizeMode == 0) {
    const float ratioH = static_cast<float>(in->height) / static_cast<float>(out->height);
    const float ratioW = static_cast<float>(in->width) / static_cast<float>(out->width);
    // Both sides must shrink alike: 8 x 8 to 4 x 2 has the ratios 2 and 4, matches neither
    // shortcut and ends at the bilinear kernel.
    if (Near(ratioH, 2.0f) && Near(ratioH, ratioW)) {
      err = Subsample2(ctx, in, out);
    } else if (Near(ratioH, 4.0f) && Near(ratioH, ratioW)) {
      err = LaunchPooling1x1S4(ctx, in, out);
    } else {
      err = LaunchResizeBilinearUp(ctx, in, in->width, in->height, ratioW, ratioH, false, out);
    }
  } else {
    return kResizeUnsupported;
  }
  return err == kGpuOk ? kGpuOk : kResizeFailed;
}

int32_t LaunchResizeBilinearUp(GpuNetContext* ctx, const GpuTensorDesc* in, int32_t inWidth, int32_t inHeight,
                               float ratioW, float ratioH, bool alignCorners, const GpuTensorDesc* out) {
  const GpuMemRecord* src = in->memory;
  const GpuMemRecord* dst = out->memory;
  if (src == nullptr || dst == nullptr || src->memAsBuffer == nullptr || dst->memAsBuffer == nullptr) {
    return CL_INVALID_MEM_OBJECT;
  }
  // The kernel works on the buffers that alias the images, and its arguments
  // bound rows and columns but not channels: the channel count of the work
  // size is exact.
  const size_t channels = Side(out->channels);
  GpuLaunch launch = GpuLaunchOf(kSlotResizeBilinearUp, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), channels},
                                 {8, 8, ExactLocal(channels, 8)});
  launch.hasHalf = true;
  // The source view must hold the image's values before the kernel reads it, and the result
  // reaches the destination image only through the last transfer. An error at any step skips the
  // steps after it.
  int32_t err = ClVendorImageToBuffer(ctx->cache.queue, src);
  if (err != CL_SUCCESS) return err;
  err = GpuLaunchKernel(ctx, launch,
                        {ArgMem(src->memAsBuffer), ArgInt(inWidth), ArgInt(inHeight), ArgInt(src->rowPitch),
                         ArgInt(src->slicePitch), ArgMem(dst->memAsBuffer), ArgInt(dst->rowPitch),
                         ArgInt(dst->slicePitch), ArgFloat(ratioW), ArgFloat(ratioH), ArgInt(alignCorners ? 1 : 0)});
  if (err != CL_SUCCESS) return err;
  return ClVendorBufferToImage(ctx->cache.queue, dst);
}

int32_t LaunchPooling1x1S4(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return CL_INVALID_MEM_OBJECT;
  // Adding 3 and clearing the two low bits rounds rows and channels up to a multiple of 4: 6
  // becomes 8, and 8 stays 8.
  GpuLaunch launch = GpuLaunchOf(
      kSlotPooling1x1S4, 3,
      {CeilDiv(out->rowPitch, 4), (Side(out->height) + 3) & ~size_t{3}, (Side(out->channels) + 3) & ~size_t{3}},
      {8, 8, 8});
  launch.creationFailure = kGpuErrKernelCreation;
  return GpuLaunchKernel(ctx, launch, {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}
