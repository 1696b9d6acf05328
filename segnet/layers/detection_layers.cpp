/*
 * Runs two detector layers from their parameter records: one launches a kernel that fills a box
 * tensor on the GPU, the other brings its inputs to the host, checks their sizes and hands them to
 * the CPU detection. The box layer settles its defaults in the record before the launch, so a
 * later run finds them already settled. The detection layer has to gather first, since the CPU
 * code reads the host buffers and not the images.
 */
#include "segnet/layers/detection_layers.h"

#include <cstring>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/detection_inputs.h"
#include "segnet/layers/detection_output.h"
#include "segnet/layers/launch_shapes.h"

namespace {

constexpr int32_t kDefaultFromInputs = -123;
// The kernel keeps at most this many given aspect ratios.
constexpr int32_t kMaxAspectRatios = 16;

}  // namespace

int32_t ForwardPriorBox(void* params) {
  auto* p = static_cast<PriorBoxLayerParams*>(params);
  return RunPriorBoxLayer(p->ctx, &p->in[0], &p->in[1], p, &p->out);
}

int32_t RunPriorBoxLayer(GpuNetContext* ctx, const GpuTensorDesc* featureMap, const GpuTensorDesc* image,
                         PriorBoxLayerParams* p, const GpuTensorDesc* out) {
  if (MemOf(out) == nullptr || p->minSizes.buffer == nullptr) return CL_INVALID_MEM_OBJECT;
  if (p->aspectRatios.count > kMaxAspectRatios) return kGpuErrBadNetwork;
  // Image sizes are settled before the steps, which divide them: an image height of 300 over a
  // feature map of 38 rows gives a step of about 7.89. Once written, these values also hold for
  // later runs, even if the input sizes change.
  if (p->imageHeight == kDefaultFromInputs) p->imageHeight = image->height;
  if (p->imageWidth == kDefaultFromInputs) p->imageWidth = image->width;
  // The exact float comparison works because -123 has an exact float form.
  if (p->stepH == static_cast<float>(kDefaultFromInputs)) {
    p->stepH = static_cast<float>(p->imageHeight) / static_cast<float>(featureMap->height);
  }
  if (p->stepW == static_cast<float>(kDefaultFromInputs)) {
    p->stepW = static_cast<float>(p->imageWidth) / static_cast<float>(featureMap->width);
  }
  // The size buffers hold halves in a half network: the half build reads them.
  GpuLaunch launch =
      GpuLaunchOf(kSlotPriorBox, 3, {CeilDiv(featureMap->width, 4), Side(featureMap->height), 1}, {4, 4, 1});
  launch.hasHalf = true;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(p->minSizes.buffer),
                          ArgInt(p->minSizes.count),
                          ArgMem(p->maxSizes.buffer),
                          ArgInt(p->maxSizes.count),
                          ArgMem(p->aspectRatios.buffer),
                          ArgInt(p->aspectRatios.count),
                          ArgInt(featureMap->height),
                          ArgInt(featureMap->width),
                          ArgInt(p->imageHeight),
                          ArgInt(p->imageWidth),
                          ArgInt(p->flip),
                          ArgInt(p->clip),
                          ArgFloat(p->stepH),
                          ArgFloat(p->stepW),
                          ArgFloat(p->offset),
                          ArgFloat(p->variance[0]),
                          ArgFloat(p->variance[1]),
                          ArgFloat(p->variance[2]),
                          ArgFloat(p->variance[3]),
                          ArgMem(MemOf(out))});
}

namespace {

constexpr int kLocation = 0, kConfidence = 1, kPriors = 2;

// Floats of a host buffer of tensor t: every channel of (H x W rounded up to 4).
size_t HostFloats(const GpuTensorDesc& t) {
  // This has to stay the same rounding as the plane size in Gather, or the checks below would
  // measure a different layout from the one copied.
  const size_t plane = (Side(t.height) * Side(t.width) + 3u) & ~size_t{3};
  return Side(t.channels > 0 ? t.channels : 1) * plane;
}

}  // namespace

int32_t ForwardDetectionOutput(void* params) {
  auto* p = static_cast<DetectionOutputLayerParams*>(params);
  const int32_t gathered = DetectionOutputGatherInputs(p);
  if (gathered != kGpuOk) return gathered;
  // The buffers must hold what the settings make the layer read and write.
  const DetectionOutputParams& s = p->settings;
  // The width of the prior tensor counts coordinates, four to a box: a width of 400 means 100
  // priors.
  const int64_t priors = p->in[kPriors].width / 4;
  // With 100 priors and 21 classes this asks for 400 location floats, 2100 confidence floats and
  // 800 prior floats, the last being a row of boxes plus a row of variances. The products are
  // taken in 64 bits so that large settings cannot wrap past the test.
  if (p->hostOut.data == nullptr || s.numClasses < 0 || s.keepTopK < 0 ||
      static_cast<int64_t>(HostFloats(p->in[kLocation])) < 4 * priors ||
      static_cast<int64_t>(HostFloats(p->in[kConfidence])) < priors * s.numClasses ||
      static_cast<int64_t>(HostFloats(p->in[kPriors])) < 2 * static_cast<int64_t>(p->in[kPriors].width) ||
      p->out.height < s.keepTopK) {
    return kDetectionBadInput;
  }
  // The count is the length of the box row alone, not of the whole buffer: DetectionOutputCpu
  // derives the number of priors from it and also uses it as the offset of the variances.
  p->hostIn[kPriors].count = p->in[kPriors].width;
  // Rows of an earlier run are cleared, so that fewer detections now leave no
  // stale rows behind.
  std::memset(p->hostOut.data, 0, HostFloats(p->out) * sizeof(float));
  return DetectionOutputCpu(&p->hostIn[kConfidence], &p->hostIn[kLocation], &p->hostIn[kPriors], &p->settings,
                            &p->hostOut);
}
