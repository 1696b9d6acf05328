/*
 * Runs windowed and global pooling. A windowed call is checked against the output's size, matched
 * to a kernel in a fixed table, and launched on the input or, when the windows reach past it, on a
 * padded temporary. Global pooling branches off early and picks its kernel from the method and the
 * output's rank.
 */
#include "segnet/layers/pooling_layer.h"

#include <cmath>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/launch_shapes.h"
#include "segnet/layers/padding_layer.h"

namespace {

// Height comes before width, so the 5x4 entry is 5 rows by 4 columns. Some windows have one method
// only: 5 x 5 with stride 1 has a maximum but no average.
constexpr PoolKernelInfo kKernels[] = {
    {kSlotPooling2x2S2Max, 2, 2, 2, 2, 0, false},
    {kSlotPooling2x2S2AVE, 2, 2, 2, 2, 1, false},
    {kSlotPooling3x3S1MAX, 3, 3, 1, 1, 0, true},
    {kSlotPooling3x3S1AVE, 3, 3, 1, 1, 1, true},
    {kSlotPooling3x3S2MAX, 3, 3, 2, 2, 0, false},
    {kSlotPooling3x3S2AVE, 3, 3, 2, 2, 1, true},
    {kSlotPooling4x4S1AVE, 4, 4, 1, 1, 1, false},
    {kSlotPooling5x5S1MAX, 5, 5, 1, 1, 0, true},
    {kSlotPooling5x4S4AVE, 5, 4, 4, 4, 1, true},
    {kSlotPooling7x7S1AVE, 7, 7, 1, 1, 1, true},
    {kSlotPooling1x1S2, 1, 1, 2, 2, kPoolAnyMethod, false},
};

// ceilf((float)(in + pads - kernel) / (float)stride) + 1, as an integer.
int64_t PooledSize(int32_t in, int32_t pads, int32_t kernel, int32_t stride) {
  // Rounding up lets a last, partial window count: 6 rows, kernel 3, stride 2 give ceil(1.5) + 1 =
  // 3 windows, the third starting at row 4 and reaching one row past the input.
  return static_cast<int64_t>(std::ceil(static_cast<float>(in + pads - kernel) / static_cast<float>(stride))) + 1;
}

bool Bound(const GpuTensorDesc* t) { return MemOf(t) != nullptr; }

}  // namespace

const PoolKernelInfo* ChoosePoolKernel(const PoolParams& p, int32_t* code) {
  // Remembers that the window and stride matched even if the method did not, which decides between
  // the two error codes.
  bool window = false;
  for (const PoolKernelInfo& k : kKernels) {
    if (k.kernelH != p.kernelH || k.kernelW != p.kernelW || k.strideH != p.strideH || k.strideW != p.strideW) {
      continue;
    }
    window = true;
    if (k.method == kPoolAnyMethod || k.method == p.method) return &k;
  }
  *code = window ? kPoolErrShape : kPoolErrNoKernel;
  return nullptr;
}

GpuLaunch PoolLaunchFor(const PoolKernelInfo& k, const GpuTensorDesc& out) {
  const size_t Wo = static_cast<size_t>(out.width), Ho = static_cast<size_t>(out.height);
  const size_t Co = static_cast<size_t>(out.channels), pitch = static_cast<size_t>(out.rowPitch);
  // The texel count rounded up to a multiple of 8.
  const size_t texels8 = ((pitch + 31) / 4) & ~static_cast<size_t>(7);
  // A row pitch of 40 is 10 texels, and (40 + 31) / 4 = 17 is cut down to 16 work items.
  size_t global[3] = {texels8, (Ho + 7) & ~size_t{7}, (Co + 7) & ~size_t{7}};
  if (k.slot == kSlotPooling5x4S4AVE) {
    global[0] = (Wo + 3) / 4;
    global[1] = Ho;
    global[2] = Co;
  } else if (k.slot == kSlotPooling1x1S2) {
    global[0] = (pitch + 3) / 4;
    global[1] = (Ho + 3) & ~size_t{3};
    global[2] = (Co + 3) & ~size_t{3};
  } else if (k.strideH == 1) {
    // For 20 rows, 35 / 2 = 17 is cut down to 16, enough for the 10 row pairs.
    global[1] = ((Ho + 15) / 2) & ~size_t{7};  // two rows per work item
  }
  GpuLaunch launch = GpuLaunchOf(k.slot, 3, global, {8, 8, 8});
  launch.flushing = k.flushing;
  return launch;
}

GpuLaunch GlobalPoolLaunchFor(int32_t method, const GpuTensorDesc& out) {
  // Anything but 1 selects the maximum here; RunPoolingLayer lets only 0 and 1 through.
  const bool average = method == 1;
  GpuLaunch launch;
  if (out.rank == 3) {
    launch = GpuLaunchOf(average ? kSlotGlobalPoolingAVEImg : kSlotGlobalPoolingMAXImg, 3,
                         {1, 1, static_cast<size_t>(out.channels)}, {1, 1, 8});
    launch.flushing = !average;
  } else {
    launch = GpuLaunchOf(average ? kSlotGlobalPoolingAVE : kSlotGlobalPoolingMAX, 1, {CeilDiv(out.width, 4), 0, 0},
                         {8, 0, 0});
    launch.flushing = true;
  }
  return launch;
}

int32_t ForwardPooling(void* params) {
  auto* p = static_cast<PoolingLayerParams*>(params);
  return RunPoolingLayer(p->ctx, p->tempId, p->elemType, &p->pool, &p->in, &p->out);
}

int32_t RunPoolingLayer(GpuNetContext* ctx, uint32_t tempId, uint32_t, const PoolParams* pool, const GpuTensorDesc* in,
                        GpuTensorDesc* out) {
  if (!Bound(in) || !Bound(out)) return kPoolErrMissing;
  // Handled before the window checks because a global pool uses neither kernel size nor stride.
  if (pool->global == 1) {
    // A rank-3 output holds one result per channel; other ranks hold the results along the width.
    const int32_t values = out->rank == 3 ? out->channels : out->width;
    if ((pool->method != 0 && pool->method != 1) || values != in->channels) return kPoolErrShape;
    return LaunchGlobalPooling(ctx, pool->method, in, out);
  }
  // Also keeps a zero stride out of the division in PooledSize.
  if (pool->kernelH < 1 || pool->kernelW < 1 || pool->strideH < 1 || pool->strideW < 1) {
    return kPoolErrShape;
  }
  const bool padded = pool->padEnabled == 1;
  const int32_t padH = padded ? pool->padTop + pool->padBottom : 0;
  const int32_t padW = padded ? pool->padLeft + pool->padRight : 0;
  if (PooledSize(in->height, padH, pool->kernelH, pool->strideH) != out->height ||
      PooledSize(in->width, padW, pool->kernelW, pool->strideW) != out->width || in->channels != out->channels) {
    return kPoolErrShape;
  }
  int32_t code = kGpuOk;
  // Chosen before a temporary is acquired, so an unsupported window costs no memory.
  const PoolKernelInfo* k = ChoosePoolKernel(*pool, &code);
  if (k == nullptr) return code;

  // The windows' extent; when it leaves the input, pool a temporary of that
  // extent: the input padded (or, unpadded, extended by its bottom and right
  // edges).
  const int64_t extentH = static_cast<int64_t>(out->height - 1) * pool->strideH + pool->kernelH;
  const int64_t extentW = static_cast<int64_t>(out->width - 1) * pool->strideW + pool->kernelW;
  // The rounding up makes the extent at least the input plus its pads, so with a positive pad this
  // shortcut is not taken.
  if (extentH <= in->height && extentW <= in->width) return LaunchPooling(ctx, *k, in, out);
  const int32_t top = padded ? pool->padTop : 0, left = padded ? pool->padLeft : 0;
  // Bottom and right pads come from the extent, not the record: 6 rows with pads 1 and 1, kernel 3
  // and stride 2 give 4 windows and extent 9, so the bottom pad is 9 - 6 - 1 = 2. The enabled
  // field must be 1 or PadIntoTemporary refuses the record.
  const PadParams pad{top,
                      static_cast<int32_t>(extentH - in->height - top),
                      left,
                      static_cast<int32_t>(extentW - in->width - left),
                      padded ? pool->padMode : 1,
                      1,
                      padded ? pool->padValue : 0.0f};
  GpuTensorDesc temp;
  int32_t err =
      PadIntoTemporary(ctx, tempId, pad, *in, static_cast<int32_t>(extentH), static_cast<int32_t>(extentW), &temp);
  if (err != kGpuOk) return err;
  err = LaunchPooling(ctx, *k, &temp, out);
  // The temporary is given back whether or not the launch succeeded.
  GpuMemRelease(&temp);
  return err;
}

int32_t LaunchPooling(GpuNetContext* ctx, const PoolKernelInfo& k, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  // This kernel takes the output width between the two images, so it needs its own argument list.
  if (k.slot == kSlotPooling5x4S4AVE) {
    return GpuLaunchKernel(ctx, PoolLaunchFor(k, *out), {ArgMem(MemOf(in)), ArgInt(out->width), ArgMem(MemOf(out))});
  }
  return GpuLaunchKernel(ctx, PoolLaunchFor(k, *out), {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}

int32_t LaunchGlobalPooling(GpuNetContext* ctx, int32_t method, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  return GpuLaunchKernel(
      ctx, GlobalPoolLaunchFor(method, *out),
      {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgInt(in->width), ArgInt(in->height), ArgInt(in->channels)});
}
