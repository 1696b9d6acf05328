/*
 * Normalizes each value by its neighbourhood in two launches: the first fills a pooled temporary
 * from the input, and the second reads input and temporary and writes the output. The second
 * kernel works across channels when normRegion is 0 and within a channel otherwise. Settings are
 * checked before the temporary is acquired, and the temporary is released once the launches have
 * been issued, whether they succeeded or not.
 */
#include "segnet/layers/lrn_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardLRN(void* params) {
  auto* p = static_cast<LrnParams*>(params);
  const LrnSettings settings{p->localSize, p->alpha, p->beta, p->normRegion};
  return RunLRNLayer(p->ctx, p->tempId, p->elemType, &p->in, &settings, &p->out);
}

namespace {

// Each within-channel window size has its own kernel. The result -1 marks an unsupported size,
// which both callers turn into kLrnWindow.
int WithinChannelSlot(int32_t localSize) {
  switch (localSize) {
    case 3:
      return kSlotLrnWCLS3;
    case 5:
      return kSlotLrnWCLS5;
    case 7:
      return kSlotLrnWCLS7;
    default:
      return -1;
  }
}

// The lane mask of the within-channel kernels, by the width's remainder mod 4.
cl_uint8 LastTexelMask(int32_t width) {
  // Row r starts with lanes 0 to r - 1, followed by 4, 5, 6, 7. A width of 10 has remainder 2 and
  // takes 0, 1, 4, 5, 6, 7, 2, 3.
  static const cl_uint kMasks[4][8] = {
      {4, 5, 6, 7, 0, 1, 2, 3}, {0, 4, 5, 6, 7, 0, 1, 2}, {0, 1, 4, 5, 6, 7, 2, 3}, {0, 1, 2, 4, 5, 6, 7, 3}};
  const int32_t r = width % 4;
  cl_uint8 mask;
  // A negative width has a negative remainder in C++, so it falls back to row 0 instead of
  // indexing before the table.
  for (int i = 0; i < 8; ++i) mask.s[i] = kMasks[r < 0 ? 0 : r][i];
  return mask;
}

}  // namespace

int32_t RunLRNLayer(GpuNetContext* ctx, uint32_t tempId, uint32_t /*elemType*/, const GpuTensorDesc* in,
                    const LrnSettings* settings, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return kLrnMissing;
  // A window the kernels cannot take is refused before anything is launched,
  // rather than leaving the output unwritten.
  const bool across = settings->normRegion == 0;
  // Across channels any window from 1 up is accepted; within a channel only 3, 5 and 7 are. A
  // window of 9 therefore passes with normRegion 0 and is refused with 1.
  if (settings->localSize < 1 || (!across && WithinChannelSlot(settings->localSize) < 0)) {
    return kLrnWindow;
  }
  // The temporary has the input's shape with the row pitch rounded up to 4: a width of 10 gives a
  // pitch of 12.
  GpuTensorDesc square = TemporaryDesc(in->rank, tempId, in->height, in->width, in->channels);
  int32_t err = GpuMemAcquire(ctx, &square);
  if (err != kGpuOk) return err;
  err = LaunchPixelSquare(ctx, in, &square);
  // Both normalizing kernels read the squares, so neither is launched if filling the temporary
  // failed.
  if (err == kGpuOk) {
    err = across ? LaunchLrn(ctx, in, out, &square, settings) : LaunchLrnWCLS(ctx, in, out, &square, settings);
  }
  GpuMemRelease(&square);
  return err;
}

int32_t LaunchLrn(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, const GpuTensorDesc* square,
                  const LrnSettings* settings) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || MemOf(square) == nullptr) return kLrnMissing;
  // One item covers a texel and two rows, so a 10 x 5 output with 16 channels takes 3 x 3 x 16
  // items.
  GpuLaunch launch =
      GpuLaunchOf(kSlotLrn, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), Side(out->channels)}, {8, 8, 8});
  launch.flushing = true;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(MemOf(in)), ArgMem(MemOf(square)), ArgFloat(settings->alpha), ArgFloat(settings->beta),
                          ArgMem(MemOf(out)), ArgInt(in->channels), ArgInt(settings->localSize)});
}

int32_t LaunchLrnWCLS(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out,
                      const GpuTensorDesc* square, const LrnSettings* settings) {
  const int slot = WithinChannelSlot(settings->localSize);
  if (slot < 0) return kLrnWindow;
  if (MemOf(in) == nullptr || MemOf(out) == nullptr || MemOf(square) == nullptr) return kLrnMissing;
  // Items here cover four rows instead of two: the same 10 x 5 output takes 3 x 2 items per
  // channel. The kernel also needs the input's height and width, and the mask for its last texel.
  GpuLaunch launch =
      GpuLaunchOf(slot, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 4), Side(out->channels)}, {8, 8, 8});
  launch.flushing = true;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(MemOf(in)), ArgMem(MemOf(square)), ArgFloat(settings->alpha), ArgFloat(settings->beta),
                          ArgMem(MemOf(out)), ArgInt(in->height), ArgInt(in->width), ArgInt(in->channels),
                          ArgInt(settings->localSize), GpuKernelArg::Of(LastTexelMask(in->width))});
}

int32_t LaunchPixelSquare(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return kLrnMissing;
  // One item covers eight values, or two texels, in each of two rows: a 10 x 5 plane takes 2 x 3
  // items. Side turns an empty width into 0, which stays 0 after the rounding.
  GpuLaunch launch = GpuLaunchOf(kSlotPixelSquare, 3,
                                 {(Side(out->width) + 7) / 8, CeilDiv(out->height, 2), Side(out->channels)}, {8, 8, 8});
  launch.flushing = true;
  return GpuLaunchKernel(ctx, launch, {ArgMem(MemOf(in)), ArgMem(MemOf(out))});
}
