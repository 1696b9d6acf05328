/*
 * Copies the three input images of a detection layer into host memory for a CPU pass, and later
 * takes that state back. Gathering maps each image, packs its texels into a dense float array and
 * points the memory record at that array. Releasing clears those pointers before the arrays are
 * freed, so the records do not keep freed addresses. When a later input fails, the ones gathered
 * before it stay marked as host copies until the release.
 */
#include "segnet/layers/detection_inputs.h"

#include <cstdlib>
#include <initializer_list>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"

namespace {

constexpr int kLocation = 0, kConfidence = 1, kPriors = 2;

int32_t Gather(GpuNetContext* ctx, GpuTensorDesc& t, DetectionHostBuffer& host) {
  GpuMemRecord* rec = t.memory;
  if (rec == nullptr || rec->mem == nullptr) return kGpuErrGpuMemory;
  const size_t H = static_cast<size_t>(t.height), W = static_cast<size_t>(t.width);
  const size_t origin[3] = {0, 0, 0};
  // A texel holds four elements of a row, so W = 21 maps (21 + 3) / 4 = 6 texels. Height and
  // channels are raised to 1 because OpenCL rejects a zero extent.
  const size_t region[3] = {(W + 3) / 4, H > 0 ? H : 1, t.channels > 0 ? static_cast<size_t>(t.channels) : 1};
  size_t rowPitch = 0, slicePitch = 0;
  cl_int err = CL_SUCCESS;
  void* mapped = clEnqueueMapImage(ctx->cache.queue, rec->mem, CL_TRUE, CL_MAP_READ, origin, region, &rowPitch,
                                   &slicePitch, 0, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return kGpuErrGpuMemory;
  rec->hostPtr = mapped;
  // A missing host buffer is a failure: the detection would read nothing.
  if (host.data == nullptr) {
    clEnqueueUnmapMemObject(ctx->cache.queue, rec->mem, mapped, 0, nullptr, nullptr);
    rec->hostPtr = nullptr;
    return kGpuErrGpuMemory;
  }
  rec->rowPitch = static_cast<int32_t>(rowPitch);
  rec->slicePitch = static_cast<int32_t>(slicePitch);
  // Each channel starts at a multiple of four floats: H = 3 and W = 7 give 21 elements and a plane
  // of 24.
  const size_t plane = (H * W + 3) & ~static_cast<size_t>(3);
  const auto* src = static_cast<const unsigned char*>(mapped);
  const bool halves = ctx->cache.precision == 1;
  for (size_t c = 0; c < static_cast<size_t>(t.channels); ++c) {
    for (size_t y = 0; y < H; ++y) {
      GpuCopyImageElements(host.data + c * plane + y * W, src + c * slicePitch + y * rowPitch, W, halves);
    }
  }
  err = clEnqueueUnmapMemObject(ctx->cache.queue, rec->mem, mapped, 0, nullptr, nullptr);
  rec->storageKind = kGpuStorageHostCopy;
  rec->hostPtr = host.data;
  return err == CL_SUCCESS ? kGpuOk : kGpuErrGpuMemory;
}

void Detach(GpuMemRecord* rec, const float* data) {
  // A record that has meanwhile been pointed elsewhere keeps its state.
  if (rec != nullptr && rec->hostPtr == data) {
    rec->hostPtr = nullptr;
    rec->storageKind = kGpuStorageImage;
  }
}

}  // namespace

int32_t DetectionOutputGatherInputs(DetectionOutputLayerParams* p) {
  for (int k : {kConfidence, kLocation, kPriors}) {
    const int32_t err = Gather(p->ctx, p->in[k], p->hostIn[k]);
    if (err != kGpuOk) return err;
  }
  return kGpuOk;
}

void DetectionOutputReleaseHost(DetectionOutputLayerParams* p) {
  for (int k = 0; k < kDetectionInputs; ++k) {
    Detach(p->in[k].memory, p->hostIn[k].data);
    std::free(p->hostIn[k].data);
    p->hostIn[k].data = nullptr;
  }
  Detach(p->out.memory, p->hostOut.data);
  std::free(p->hostOut.data);
  p->hostOut.data = nullptr;
}
