/*
 * Surrounds a tensor with constant or edge values, or cuts rows and columns off it, with one
 * kernel launch per operation. The three launches build a common argument list, to which the edge
 * and cut kernels append one argument of their own. RunPadLayer validates the record and picks the
 * kernel by mode; PadIntoTemporary wraps it with a pooled temporary that the caller must release
 * after success.
 */
#include "segnet/layers/padding_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/launch_shapes.h"

namespace {

bool Bound(const GpuTensorDesc* in, const GpuTensorDesc* out) { return MemOf(in) != nullptr && MemOf(out) != nullptr; }

// One work item per output texel, row and channel.
GpuLaunch PadLaunch(int slot, const GpuTensorDesc* out, const size_t (&local)[3]) {
  return GpuLaunchOf(
      slot, 3, {CeilDiv(out->width, 4), static_cast<size_t>(out->height), static_cast<size_t>(out->channels)}, local);
}

// The arguments the three kernels share (images, fill value, the four pads,
// the input's width and height, the texels bordering the input) and room for
// one more.
struct PadArgs {
  // Room for the 11 shared arguments plus one, so Then may be called at most once per object.
  GpuKernelArg a[12];
  size_t count = 11;

  // The last two shared values are the first and last output texels that hold input columns. With
  // padLeft 5 and width 10 the input fills columns 5 to 14, giving 5 / 4 = 1 and 18 / 4 - 1 = 3.
  PadArgs(const PadParams* pad, const GpuTensorDesc* in, const GpuTensorDesc* out)
      : a{ArgMem(MemOf(in)),
          ArgMem(MemOf(out)),
          ArgFloat(pad->padValue),
          ArgInt(pad->padLeft),
          ArgInt(pad->padRight),
          ArgInt(pad->padTop),
          ArgInt(pad->padBottom),
          ArgInt(in->width),
          ArgInt(in->height),
          ArgInt(pad->padLeft / 4),
          ArgInt((pad->padLeft + in->width + 3) / 4 - 1),
          {}} {}
  PadArgs& Then(const GpuKernelArg& extra) {
    a[count++] = extra;
    return *this;
  }
};

}  // namespace

bool PadRecordValid(const PadParams& pad) {
  return pad.padEnabled == 1 && pad.padTop >= 0 && pad.padBottom >= 0 && pad.padLeft >= 0 && pad.padRight >= 0;
}

int32_t RunPadLayer(GpuNetContext* ctx, uint32_t elemType, const PadParams* pad, const GpuTensorDesc* in,
                    GpuTensorDesc* out) {
  // The launch functions do not repeat this test, so a direct caller must bring a valid record.
  if (!PadRecordValid(*pad)) return kPadErrShape;
  if (pad->padMode == 0) return LaunchAddConstPad(ctx, elemType, pad, in, out);
  return LaunchAddEdgePad(ctx, elemType, pad, in, out);
}

int32_t LaunchAddConstPad(GpuNetContext* ctx, uint32_t, const PadParams* pad, const GpuTensorDesc* in,
                          const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kPadErrMissing;
  GpuLaunch launch = PadLaunch(kSlotAddConstPad, out, {8, 8, 8});
  launch.hasHalf = true;
  const PadArgs args(pad, in, out);
  return GpuLaunchKernel(ctx, launch, args.a, args.count);
}

int32_t LaunchAddEdgePad(GpuNetContext* ctx, uint32_t, const PadParams* pad, const GpuTensorDesc* in,
                         const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kPadErrMissing;
  GpuLaunch launch = PadLaunch(kSlotAddEdgePad, out, {8, 8, 8});
  launch.creationFailure = kGpuErrKernelCreation;
  PadArgs args(pad, in, out);
  // The input's width in texels, rounded up: 10 columns give 3.
  args.Then(ArgInt(static_cast<int32_t>(CeilDiv(in->width, 4))));
  return GpuLaunchKernel(ctx, launch, args.a, args.count);
}

int32_t LaunchCutPad(GpuNetContext* ctx, uint32_t, const PadParams* crop, const GpuTensorDesc* in,
                     const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kPadErrMissing;
  // The rotation {r, r + 1, ..., r + 7} mod 8 with r = padLeft mod 4.
  const uint32_t r = static_cast<uint32_t>(crop->padLeft) & 3u;
  // r is the place of the first kept column within its texel. For padLeft 6 it is 2, and the mask
  // becomes 2, 3, 4, 5, 6, 7, 0, 1.
  cl_uint8 mask;
  for (uint32_t i = 0; i < 8; ++i) mask.s[i] = (r + i) & 7u;
  PadArgs args(crop, in, out);
  args.Then(GpuKernelArg::Of(mask));
  return GpuLaunchKernel(ctx, PadLaunch(kSlotCutPad, out, {8, 4, 8}), args.a, args.count);
}

int32_t PadIntoTemporary(GpuNetContext* ctx, uint32_t tempId, const PadParams& pad, const GpuTensorDesc& in,
                         int32_t height, int32_t width, GpuTensorDesc* temp) {
  *temp = TemporaryDesc(in.rank, tempId, height, width, in.channels);
  // Tested before the acquire, so a refused record leaves nothing to release.
  if (!PadRecordValid(pad)) return kPadErrShape;
  int32_t err = GpuMemAcquire(ctx, temp);
  if (err != kGpuOk) return err;
  // The element type has no effect here, since both pad launches ignore it.
  err = RunPadLayer(ctx, kGpuElemF32, &pad, &in, temp);
  if (err != kGpuOk) GpuMemRelease(temp);
  return err;
}
