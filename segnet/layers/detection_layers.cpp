#include "segnet/layers/detection_layers.h"

#include <algorithm>
#include <cstring>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/detection_output.h"
#include "segnet/layers/launch_support.h"

namespace {

constexpr int32_t kDefaultFromInputs = -123;
// The kernel keeps at most this many given aspect ratios.
constexpr int32_t kMaxAspectRatios = 16;

}  // namespace

int32_t ForwardPriorBox(void* params) {
  auto* p = static_cast<PriorBoxLayerParams*>(params);
  return RunPriorBoxLayer(p->ctx, &p->in[0], &p->in[1], p, &p->out);
}

int32_t RunPriorBoxLayer(GpuNetContext* ctx, const GpuTensorDesc* featureMap,
                         const GpuTensorDesc* image, PriorBoxLayerParams* p,
                         const GpuTensorDesc* out) {
  if (!HasImage(out) || p->minSizes.buffer == nullptr) return CL_INVALID_MEM_OBJECT;
  if (p->aspectRatios.count > kMaxAspectRatios) return kGpuErrBadNetwork;
  if (p->imageHeight == kDefaultFromInputs) p->imageHeight = image->height;
  if (p->imageWidth == kDefaultFromInputs) p->imageWidth = image->width;
  if (p->stepH == static_cast<float>(kDefaultFromInputs)) {
    p->stepH = static_cast<float>(p->imageHeight) / static_cast<float>(featureMap->height);
  }
  if (p->stepW == static_cast<float>(kDefaultFromInputs)) {
    p->stepW = static_cast<float>(p->imageWidth) / static_cast<float>(featureMap->width);
  }
  return GpuLaunchKernel(
      ctx,
      GpuLaunchOf(kSlotPriorBox, 3, {TexelsOf(featureMap->width), Count(featureMap->height), 1},
                  {4, 4, 1}),
      {ArgMem(p->minSizes.buffer), ArgInt(p->minSizes.count), ArgMem(p->maxSizes.buffer),
       ArgInt(p->maxSizes.count), ArgMem(p->aspectRatios.buffer), ArgInt(p->aspectRatios.count),
       ArgInt(featureMap->height), ArgInt(featureMap->width), ArgInt(p->imageHeight),
       ArgInt(p->imageWidth), ArgInt(p->flip), ArgInt(p->clip), ArgFloat(p->stepH),
       ArgFloat(p->stepW), ArgFloat(p->offset), ArgFloat(p->variance[0]), ArgFloat(p->variance[1]),
       ArgFloat(p->variance[2]), ArgFloat(p->variance[3]), ArgMem(MemOf(out))});
}

namespace {

constexpr int kLocation = 0, kConfidence = 1, kPriors = 2;

// Floats of a host buffer of tensor t: every channel of (H x W rounded up to 4).
size_t HostFloats(const GpuTensorDesc& t) {
  const size_t plane = (Count(t.height) * Count(t.width) + 3u) & ~size_t{3};
  return Count(t.channels > 0 ? t.channels : 1) * plane;
}

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu, bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Copies the tensor's image into its host buffer, every channel c and row y to
// data + c * ((H * W + 3) & ~3) + y * W.
int32_t GatherToHost(GpuNetContext* ctx, const GpuTensorDesc& t, DetectionHostBuffer& host) {
  if (!HasImage(&t)) return kGpuErrGpuMemory;
  const int32_t H = std::max(t.height, 1), W = t.width, C = std::max(t.channels, 1);
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {TexelsOf(W), t.rank == 1 ? 1u : Count(H), t.rank == 1 ? 1u : Count(C)};
  size_t rowPitch = 0, slicePitch = 0;
  cl_int err = CL_SUCCESS;
  void* mapped = clEnqueueMapImage(ctx->cache.queue, MemOf(&t), CL_TRUE, CL_MAP_READ, origin, region,
                                   &rowPitch, &slicePitch, 0, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return kGpuErrGpuMemory;
  // A missing host buffer is a failure: the detection would read nothing.
  if (host.data == nullptr) {
    clEnqueueUnmapMemObject(ctx->cache.queue, MemOf(&t), mapped, 0, nullptr, nullptr);
    return kDetectionBadInput;
  }
  t.memory->rowPitch = static_cast<int32_t>(rowPitch);
  t.memory->slicePitch = static_cast<int32_t>(slicePitch);
  if (slicePitch == 0) slicePitch = rowPitch;
  const bool half = ctx->cache.precision == 1;
  const size_t plane = (Count(H) * Count(W) + 3u) & ~size_t{3};
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  for (size_t c = 0; c < region[2]; ++c) {
    for (size_t y = 0; y < region[1]; ++y) {
      const unsigned char* row = bytes + c * slicePitch + y * rowPitch;
      float* dst = host.data + c * plane + y * Count(W);
      if (half) {
        for (int32_t x = 0; x < W; ++x) {
          uint16_t v;
          std::memcpy(&v, row + 2 * static_cast<size_t>(x), sizeof v);
          dst[x] = HalfToFloat(v);
        }
      } else {
        std::memcpy(dst, row, Count(W) * sizeof(float));
      }
    }
  }
  return clEnqueueUnmapMemObject(ctx->cache.queue, MemOf(&t), mapped, 0, nullptr, nullptr) ==
                 CL_SUCCESS
             ? kGpuOk
             : kGpuErrGpuMemory;
}

}  // namespace

int32_t ForwardDetectionOutput(void* params) {
  auto* p = static_cast<DetectionOutputLayerParams*>(params);
  for (int k : {kConfidence, kLocation, kPriors}) {
    const int32_t err = GatherToHost(p->ctx, p->in[k], p->hostIn[k]);
    if (err != kGpuOk) return err;
  }
  // The buffers must hold what the settings make the layer read and write.
  const DetectionOutputParams& s = p->settings;
  const int64_t priors = p->in[kPriors].width / 4;
  if (p->hostOut.data == nullptr || s.numClasses < 0 || s.keepTopK < 0 ||
      static_cast<int64_t>(HostFloats(p->in[kLocation])) < 4 * priors ||
      static_cast<int64_t>(HostFloats(p->in[kConfidence])) < priors * s.numClasses ||
      static_cast<int64_t>(HostFloats(p->in[kPriors])) < 2 * static_cast<int64_t>(p->in[kPriors].width) ||
      p->out.height < s.keepTopK) {
    return kDetectionBadInput;
  }
  p->hostIn[kPriors].count = p->in[kPriors].width;
  // Rows of an earlier run are cleared, so that fewer detections now leave no
  // stale rows behind.
  std::memset(p->hostOut.data, 0, HostFloats(p->out) * sizeof(float));
  return DetectionOutputCpu(&p->hostIn[kConfidence], &p->hostIn[kLocation], &p->hostIn[kPriors],
                            &p->settings, &p->hostOut);
}
