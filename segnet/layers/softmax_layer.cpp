/*
 * Launches the softmax kernel that belongs to a tensor's rank and axis. The layer code selects a
 * row of a fixed table, which gives the kernel slot and the number of work dimensions, and it also
 * decides which axis length the kernel is told. RunSoftmaxLayer checks the memory objects, shapes
 * and code and then hands over to LaunchSoftmax, which looks the code up again so that it can also
 * be called directly.
 */
#include "segnet/layers/softmax_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

bool TensorDescSameShape(const GpuTensorDesc* a, const GpuTensorDesc* b) {
  return a->rank == b->rank && a->height == b->height && a->width == b->width && a->channels == b->channels &&
         a->rowPitch == b->rowPitch && a->planeSize == b->planeSize;
}

int32_t ForwardSoftmax(void* params) {
  auto* p = static_cast<SoftmaxParams*>(params);
  return RunSoftmaxLayer(p->ctx, p->layerCode, &p->in, &p->out);
}

namespace {

struct SoftmaxKernel {
  int32_t code;
  int slot;
  cl_uint dims;
};

// The high byte of a code is the rank and equals dims; the low byte is the axis. 0x301 is rank 3,
// axis 1, with the channels as axis 0, and so runs along the height.
constexpr SoftmaxKernel kKernels[] = {
    {0x100, kSlotSoftmaxD1AxisW, 1}, {0x200, kSlotSoftmaxD2AxisH, 2}, {0x201, kSlotSoftmaxD2AxisW, 2},
    {0x300, kSlotSoftmaxD3AxisC, 3}, {0x301, kSlotSoftmaxD3AxisH, 3}, {0x302, kSlotSoftmaxD3AxisW, 3},
};

const SoftmaxKernel* KernelFor(int32_t code) {
  for (const SoftmaxKernel& k : kKernels) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

}  // namespace

int32_t RunSoftmaxLayer(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return kSoftmaxMissing;
  // The shift takes the rank out of the code: 0x302 >> 8 = 3. A code such as 0x303 fits a rank-3
  // tensor but has no row in the table, hence the separate lookup.
  if (!TensorDescSameShape(in, out) || (layerCode >> 8) != in->rank || KernelFor(layerCode) == nullptr) {
    return kSoftmaxShape;
  }
  return LaunchSoftmax(ctx, layerCode, in, out);
}

int32_t LaunchSoftmax(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  const SoftmaxKernel* k = KernelFor(layerCode);
  if (k == nullptr) return kSoftmaxShape;
  // Dimensions the kernel does not use get size 1, here and in the local size, so a rank-1 tensor
  // is spread over its texels alone.
  const size_t global[3] = {CeilDiv(out->width, 4), k->dims > 1 ? Side(out->height) : 1,
                            k->dims > 2 ? Side(out->channels) : 1};
  GpuLaunch launch = GpuLaunchOf(k->slot, k->dims, global, {8, k->dims > 1 ? 8u : 1u, k->dims > 2 ? 8u : 1u});
  launch.flushing = true;
  const GpuKernelArg src = ArgMem(MemOf(in)), dst = ArgMem(MemOf(out));
  // The argument lists differ in length. Along the height or the channels the axis length is
  // enough; along the width the kernel also gets the row pitch, placed before the width.
  switch (layerCode) {
    case 0x200:
    case 0x301:
      return GpuLaunchKernel(ctx, launch, {ArgInt(in->height), src, dst});
    case 0x300:
      return GpuLaunchKernel(ctx, launch, {ArgInt(in->channels), src, dst});
    default:  // along the width
      return GpuLaunchKernel(ctx, launch, {ArgInt(in->rowPitch), ArgInt(in->width), src, dst});
  }
}
