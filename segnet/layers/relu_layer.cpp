/*
 * Applies a ReLU with a slope per channel, or per element for a rank-1 tensor, by one kernel
 * launch. RunReLULayer checks the memory objects and the slope count, then takes the image or the
 * vector path. The vector path may first replace the slope buffer in the caller's record with a
 * wider one.
 */
#include "segnet/layers/relu_layer.h"

#include <vector>

#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardReLU(void* params) {
  auto* p = static_cast<ReluParams*>(params);
  return RunReLULayer(p->ctx, p->elemType, p->reluType, &p->in, &p->slopes, &p->out);
}

int32_t RunReLULayer(GpuNetContext* ctx, uint32_t, int32_t reluType, const GpuTensorDesc* in, GpuFloatBuffer* slopes,
                     GpuTensorDesc* out) {
  // Input and output must be different memory objects, so running in place is refused with the
  // same code as a missing one.
  if (MemOf(in) == nullptr || slopes->buffer == nullptr || MemOf(out) == nullptr || MemOf(in) == MemOf(out)) {
    return kReluErrMissing;
  }
  // One slope per channel (per element of a vector): a shorter buffer would
  // be read past its end.
  if (in->rank != 1) {
    if (slopes->count != in->channels) return kReluErrShape;
    return LaunchReluImg(in, ctx, slopes, reluType, out);
  }
  if (slopes->count != in->width) return kReluErrShape;
  // Must come before the launch, which takes its buffer argument from the record this call may
  // change.
  const int32_t err = PadSlopesToTexels(ctx, slopes);
  if (err != kGpuOk) return err;
  return LaunchReluVec(in, ctx, slopes, reluType, out);
}

GpuLaunch ReluImgLaunchFor(const GpuTensorDesc& out) {
  // A work item covers one texel in two rows of two channels: a 10 x 5 output with 7 channels
  // gives 3 x 3 x 4.
  GpuLaunch launch = GpuLaunchOf(kSlotReluImg, 3,
                                 {CeilDiv(out.width, 4), CeilDiv(out.height, 2), CeilDiv(out.channels, 2)}, {4, 8, 8});
  launch.hasHalf = true;
  return launch;
}

GpuLaunch ReluVecLaunchFor(const GpuTensorDesc& out) {
  GpuLaunch launch = GpuLaunchOf(kSlotReluVec, 3, {CeilDiv(out.width, 4), 1, 1}, {4, 1, 1});
  // The slope buffer holds halves in a half network.
  launch.hasHalf = true;
  launch.creationFailure = kGpuErrKernelCreation;
  return launch;
}

int32_t LaunchReluImg(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuFloatBuffer* slopes, int32_t reluType,
                      const GpuTensorDesc* out) {
  return GpuLaunchKernel(ctx, ReluImgLaunchFor(*out),
                         {ArgMem(MemOf(in)), ArgMem(slopes->buffer), ArgInt(in->channels),
                          ArgFloat(ReluFltMax(reluType)), ArgMem(MemOf(out))});
}

int32_t LaunchReluVec(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuFloatBuffer* slopes, int32_t reluType,
                      const GpuTensorDesc* out) {
  return GpuLaunchKernel(
      ctx, ReluVecLaunchFor(*out),
      {ArgMem(MemOf(in)), ArgMem(slopes->buffer), ArgFloat(ReluFltMax(reluType)), ArgMem(MemOf(out))});
}

int32_t PadSlopesToTexels(GpuNetContext* ctx, GpuFloatBuffer* slopes) {
  const size_t element = ctx->cache.precision == 1 ? 2u : 4u;
  const size_t count = static_cast<size_t>(slopes->count > 0 ? slopes->count : 0);
  // Rounds up to whole texels of four: 6 slopes become 8, which is 16 bytes as halves or 32 as
  // floats.
  const size_t padded = (count + 3) & ~static_cast<size_t>(3);
  size_t bytes = 0;
  cl_int err = clGetMemObjectInfo(slopes->buffer, CL_MEM_SIZE, sizeof bytes, &bytes, nullptr);
  if (err != CL_SUCCESS) return err;
  // A buffer widened by an earlier run passes here, so the copy is made once.
  if (bytes >= padded * element) return kGpuOk;
  std::vector<unsigned char> host(padded * element, 0);
  // Reads just the real slopes; the padding keeps the zeros host was filled with. The read blocks,
  // so host is complete before it is written out.
  err = clEnqueueReadBuffer(ctx->cache.queue, slopes->buffer, CL_TRUE, 0, count * element, host.data(), 0, nullptr,
                            nullptr);
  if (err != CL_SUCCESS) return err;
  cl_mem wider = nullptr;
  err = ClCreateBufferChecked(&ctx->cache, &wider, padded * 4u);
  if (err == CL_SUCCESS) err = ClWriteBufferBlocking(&ctx->cache, wider, host.size(), host.data());
  if (err != CL_SUCCESS) {
    ClReleaseMemChecked(wider);
    return err;
  }
  // The old buffer is released and the record takes the new one, so another copy of the old handle
  // must not be used afterwards. On the error paths above, the record keeps its old buffer.
  ClReleaseMemChecked(slopes->buffer);
  slopes->buffer = wider;
  return kGpuOk;
}
