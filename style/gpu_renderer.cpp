/*
 * Prepares reduced-size copies of a picture, runs a subclass's GPU pass over them and merges the
 * enlarged result with the full-size picture. BuildProgram has to succeed first, then SetMask or
 * SetDepth fills the numbered work images, and Process consumes them. Those slots, depthMode,
 * scaleFactor and the prepared size are the state that links the calls. A failed preparation
 * leaves the prepared size at zero, so Process turns real pictures away until a later preparation
 * succeeds.
 */
#include "style/gpu_renderer.h"

#include <algorithm>

#include "platform/nu_mem.h"
#include "style/box_filter_banded.h"
#include "style/compose_rows.h"
#include "style/depth_masks.h"
#include "style/hex_text_decoder.h"
#include "style/highlight_map.h"
#include "style/image_alloc.h"
#include "style/image_scaling.h"
#include "style/image_views.h"
#include "style/level_map.h"
#include "style/plane_filters.h"
#include "style/style_result.h"
#include "taskpool/resize_area_yuv.h"

namespace {

constexpr int32_t kDilationBands = 4;
constexpr int64_t kLargePicture = 10000000;
constexpr int32_t kLargeScaleFactor = 4;
constexpr int32_t kMaskThreshold = 254;
constexpr int32_t kSoftMaskThreshold = 250;
constexpr int32_t kLumaBlendRadius = 3;

bool IsTwoPlaneYuv(const ImageDescriptor* image) {
  return image->format == kPixelFormatNv12 || image->format == kPixelFormatNv21;
}

// `mask` into `dst`: a copy when the two have one size, else a bilinear resize.
int32_t BringMask(const ImageDescriptor* mask, ImageDescriptor* dst) {
  // The format has to match as well as the size, so a mask of equal size but another format still
  // goes through the resize.
  if (SameImageSize(mask, dst) && mask->format == dst->format) {
    return StyleRenderer::CopyWorkImage(dst, mask);
  }
  return StyleResultOfResize(ResizeGrayImage(mask, dst));
}

}  // namespace

// Both counts are capped to the member arrays. The text and name pointers are kept, not copied, so
// they have to stay valid until BuildProgram has run. Until then buildStatus makes
// PassPreconditions refuse a pass.
GpuRenderer::GpuRenderer(const char* programText, const char* const* kernelNames, int32_t kernelCount,
                         const int32_t* defaults, int32_t paramCount)
    : buildStatus(kStyleNoProgram),
      params{},
      programText_(programText),
      kernelNames_(kernelNames),
      kernelCount_(std::min(kernelCount, kMaxKernels)),
      paramCount_(std::min(paramCount, kMaxParams)) {
  std::copy(defaults, defaults + paramCount_, params);
}

// Kernels go before the program they were created from. The environment belongs to someone else
// and is merely forgotten.
GpuRenderer::~GpuRenderer() {
  for (cl_kernel& kernel : kernels) {
    if (kernel) clReleaseKernel(kernel);
    kernel = nullptr;
  }
  if (program) clReleaseProgram(program);
  program = nullptr;
  env = nullptr;
}

int32_t GpuRenderer::BuildProgram(ClEnvironment* environment) {
  if (!environment) return kStyleBadArgument;
  env = environment;
  uint8_t* source = nullptr;
  HexTextDecoder decoder;
  decoder.TakeDecoded(programText_, &source);
  // This status survives when decoding yields no source. Any nonzero status also keeps the loop
  // below from creating kernels.
  int32_t status = kStyleBadProgramText;
  if (source) status = ClBuildProgramFromSource(env, reinterpret_cast<const char*>(source), &program);
  NuMemFree(nullptr, source);
  for (int32_t k = 0; status == 0 && k < kernelCount_; ++k) {
    status = ClCreateKernelByName(env, program, kernelNames_[k], &kernels[k]);
  }
  buildStatus = status;
  return status;
}

// The caller's array needs paramCount_ words. Limiting strength here and in SetStrength keeps the
// radius in Process between 0 and the full level count.
int32_t GpuRenderer::StoreParams(const int32_t* values) {
  if (!values) return kStyleBadArgument;
  std::copy(values, values + paramCount_, params);
  params[kStrength] = std::clamp(params[kStrength], 0, 100);
  params[kHighlightPeak] = std::clamp(params[kHighlightPeak], 0, 100);
  params[kHighlightWidth] = std::clamp(params[kHighlightWidth], 0, 50);
  return kStyleOk;
}

int32_t GpuRenderer::SetStrength(int32_t strength) {
  params[kStrength] = std::clamp(strength, 0, 100);
  return kStyleOk;
}

ImageDescriptor* GpuRenderer::GetWorkImage(int32_t width, int32_t height) {
  return AcquireWorkImage(kWorkMask, width, height);
}

int32_t GpuRenderer::SetMask(const ImageDescriptor* image, const ImageDescriptor* aux, const ImageDescriptor* mask) {
  if (!ImageAllocated(image) || !ImageAllocated(mask) || !image->plane[1]) return kStyleBadArgument;
  if (!IsTwoPlaneYuv(image)) return kStyleUnsupported;
  depthMode = 0;
  // Clearing the prepared size before any work image changes means an early return cannot leave
  // Process accepting a half-updated set. It is set again only after the last step has succeeded.
  preparedWidth_ = preparedHeight_ = 0;
  ImageDescriptor* full = AcquireWorkImage(kWorkSourceMask, image->width, image->height);
  if (!ImageAllocated(full)) return kStyleNoMemory;
  // The mask is brought over twice: at full size for the final blend in Process, and at working
  // size for the GPU pass.
  int32_t err = BringMask(mask, full);
  if (err != kStyleOk) return err;

  // The division truncates, so a width of 1081 at factor 2 gives 540. Process repeats it for its
  // result image, so the factor has to stay the same between the two calls.
  const int32_t w = image->width / scaleFactor, h = image->height / scaleFactor;
  ImageDescriptor* small = AcquireWorkImage(kWorkDownscaled, w, h, image->format);
  ImageDescriptor* smallMask = GetWorkImage(w, h);
  ImageDescriptor* levels = AcquireWorkImage(kWorkLevelMap, w, h);
  ImageDescriptor* highlight = AcquireWorkImage(kWorkHighlight, w, h);
  ImageDescriptor* smooth = AcquireWorkImage(kWorkScratch, w, h, kPixelFormatGray);
  for (const ImageDescriptor* i : {small, smallMask, levels, highlight, smooth}) {
    if (!ImageAllocated(i)) return kStyleNoMemory;
  }
  if ((err = StyleResultOfResize(DownscaleYuvImage(image, small))) != kStyleOk) return err;
  if ((err = BringMask(mask, smallMask)) != kStyleOk) return err;
  if ((err = BuildLevelMap(this, aux, 0, mask, 1, levels)) != kStyleOk) return err;
  // The smoothed mask lives in the scratch slot and is needed only for the highlight map on the
  // next line, so DepthLumaBlend may reuse that slot later.
  if ((err = BinarizeAndSmooth(this, smallMask, kMaskThreshold, smooth)) != kStyleOk) return err;
  err = HighlightMapFromImage(this, small, smooth, params[kHighlightPeak], params[kHighlightWidth], highlight);
  if (err != kStyleOk) return err;
  preparedWidth_ = image->width;
  preparedHeight_ = image->height;
  return kStyleOk;
}

int32_t GpuRenderer::SetDepth(const ImageDescriptor* image, const ImageDescriptor* depth, int32_t value) {
  if (!ImageAllocated(image) || !ImageAllocated(depth) || !image->plane[1]) return kStyleBadArgument;
  if (!IsTwoPlaneYuv(image)) return kStyleUnsupported;
  depthMode = 1;
  preparedWidth_ = preparedHeight_ = 0;
  // The product is taken in 64 bits to avoid overflow. A 4000 x 3000 picture has 12000000 pixels
  // and works at 1000 x 750, while 1920 x 1080 stays below the limit. This has to precede the
  // computation of the working size.
  if (int64_t{image->width} * image->height >= kLargePicture) scaleFactor = kLargeScaleFactor;
  const int32_t iw = image->width, ih = image->height;
  ImageDescriptor* filtered = AcquireWorkImage(kWorkDepth, depth->width, depth->height);
  ImageDescriptor* soft = AcquireWorkImage(kWorkSoftMask, iw, ih);
  ImageDescriptor* hard = AcquireWorkImage(kWorkSourceMask, iw, ih);
  ImageDescriptor* weights = AcquireWorkImage(kWorkLumaWeights, iw, ih);
  for (const ImageDescriptor* i : {filtered, soft, hard, weights}) {
    if (!ImageAllocated(i)) return kStyleNoMemory;
  }
  // Both filters read the caller's depth map and overwrite the same work image, so the second does
  // not build on the first. Everything that needs the maximum has to be finished before the
  // minimum runs.
  const auto filter = [&](auto fn) {
    return fn(pool, kDilationBands, depth->plane[0], depth->width, depth->height, depth->pitch[0], filtered->plane[0],
              filtered->width, filtered->height, filtered->pitch[0]);
  };
  int32_t err = filter(MaxFilterPlane);
  if (err == kStyleOk) err = BuildDepthMasks(this, filtered, value, hard, soft);
  // These full-size weights are kept for DepthLumaBlend, which Process runs in depth mode only.
  if (err == kStyleOk) err = BinarizeAndSmoothFine(this, soft, kSoftMaskThreshold, weights);
  if (err != kStyleOk) return err;

  const int32_t w = iw / scaleFactor, h = ih / scaleFactor;
  ImageDescriptor* small = AcquireWorkImage(kWorkDownscaled, w, h, image->format);
  ImageDescriptor* smallMask = GetWorkImage(w, h);
  ImageDescriptor* levels = AcquireWorkImage(kWorkLevelMap, w, h);
  for (const ImageDescriptor* i : {small, smallMask, levels}) {
    if (!ImageAllocated(i)) return kStyleNoMemory;
  }
  // The area average reads NV21 only; NV12 goes through the bilinear resize.
  const bool area = scaleFactor >= kLargeScaleFactor && image->format == kPixelFormatNv21;
  err = StyleResultOfResize(area ? ResizeAreaYuv(image, small) : DownscaleYuvImage(image, small));
  if (err == kStyleOk) err = StyleResultOfResize(ResizeGrayImage(hard, smallMask));
  if (err == kStyleOk) err = BuildLevelMap(this, filtered, value, nullptr, 0, levels);
  // From here the work image holds the minimum-filtered depth, which serves the highlight mask.
  // The masks and the level map above were built from the maximum.
  if (err == kStyleOk) err = filter(MinFilterPlane);
  if (err != kStyleOk) return err;
  ImageDescriptor* smooth = AcquireWorkImage(kWorkScratch, w, h, kPixelFormatGray);
  if (!ImageAllocated(smooth)) return kStyleNoMemory;
  if ((err = BinarizeAndSmooth(this, filtered, value, smooth)) != kStyleOk) return err;
  // At the large factor the highlight guide is resized straight from the full-size luma instead of
  // using the small picture. A gray guide works equally well, because HighlightMapFromImage looks
  // at luma alone.
  const ImageDescriptor* guide = small;
  if (scaleFactor >= kLargeScaleFactor) {
    ImageDescriptor* luma = AcquireWorkImage(kWorkThreshold, w, h);
    const ImageDescriptor view = LumaView(image);
    if (!ImageAllocated(luma)) return kStyleNoMemory;
    if ((err = StyleResultOfResize(ResizeGrayImage(&view, luma))) != kStyleOk) return err;
    guide = luma;
  }
  ImageDescriptor* highlight = AcquireWorkImage(kWorkHighlight, w, h);
  if (!ImageAllocated(highlight)) return kStyleNoMemory;
  err = HighlightMapFromImage(this, guide, smooth, params[kHighlightPeak], params[kHighlightWidth], highlight);
  if (err != kStyleOk) return err;
  // Process does not read the filtered depth, so its block need not be held between calls. The
  // next SetDepth acquires it again.
  ImageFree(nullptr, filtered);
  preparedWidth_ = iw;
  preparedHeight_ = ih;
  return kStyleOk;
}

// A missing environment is reported ahead of the build status, and kStyleOk comes back only when
// the last build succeeded.
int32_t GpuRenderer::PassPreconditions(const ImageDescriptor* src, const ImageDescriptor* dst) const {
  if (!src || !dst || !SameImageSize(src, dst)) return kStyleBadArgument;
  if (!env) return kStyleNoProgram;
  return buildStatus;
}

int32_t GpuRenderer::Process(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst || !src->plane[0] || !src->plane[1] || !dst->plane[0] || !dst->plane[1]) {
    return kStyleBadArgument;
  }
  if (!SameImageSize(src, dst)) return kStyleBadArgument;
  if (!IsTwoPlaneYuv(src)) return kStyleUnsupported;
  // Only the size is compared. The caller has to pass the very picture that was prepared, since
  // the GPU pass works on its stored small copy while the blend below reads src.
  if (src->width != preparedWidth_ || src->height != preparedHeight_) return kStyleBadArgument;
  float ratio = 0.0f;
  int32_t count = 0;
  ComputeLevelCount(&work[kWorkDownscaled], 1, &ratio, &count);
  // Strength scales the level count in whole numbers: 20 levels at strength 50 give radius 10, and
  // 3 levels at strength 30 give 0.
  const int32_t radius = count * params[kStrength] / 100;
  const int32_t f = scaleFactor;
  ImageDescriptor* result = AcquireWorkImage(kWorkResult, src->width / f, src->height / f, kPixelFormatNv21);
  if (!ImageAllocated(result)) return kStyleNoMemory;
  // The focus point is stored in full-size coordinates, so it is divided like the picture: x =
  // 1200 at factor 2 becomes 600.
  int32_t err = RunPass(&work[kWorkDownscaled], &work[kWorkMask], &work[kWorkHighlight], &work[kWorkLevelMap],
                        params[kFocusX] / f, params[kFocusY] / f, 1, radius, ratio, 1, result);
  if (err != kStyleOk) return err;
  // This is the first step that writes dst, which is why the failures above leave it unchanged.
  if ((err = UpscaleYuvImage(result, dst)) != kStyleOk) return StyleResultOfResize(err);
  // The blend uses a full-size mask, so detail lost in the small pass can come back from src.
  // Depth mode takes the soft mask that SetDepth built, mask mode the one from SetMask.
  BlendByMaskRows(src, dst, &work[depthMode ? kWorkSoftMask : kWorkSourceMask], 0, src->height);
  if (depthMode) DepthLumaBlend(dst);
  FinalAdjust(dst);
  return kStyleOk;
}

// An optional refinement: when the weights or the box image are unavailable it returns quietly and
// dst keeps the blended luma. The mean is complete before the first row changes, so writing in
// place does not feed back into it.
void GpuRenderer::DepthLumaBlend(ImageDescriptor* dst) {
  const ImageDescriptor* weights = &work[kWorkLumaWeights];
  if (!ImageAllocated(weights) || !SameImageSize(weights, dst)) return;
  // Only plane 0 of the box mean is needed, so it is held as a gray image.
  ImageDescriptor* box = AcquireWorkImage(kWorkScratch, dst->width, dst->height, kPixelFormatGray);
  if (!ImageAllocated(box) || !SameImageSize(box, dst)) return;
  if (BoxFilterPlaneBanded(pool, dst->plane[0], dst->width, dst->height, dst->pitch[0], box->plane[0], box->pitch[0],
                           kLumaBlendRadius) != kStyleOk) {
    return;
  }
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t* out = ImageRow(dst, 0, y);
    const uint8_t* b = ImageRow(box, 0, y);
    const uint8_t* a = ImageRow(weights, 0, y);
    for (int32_t x = 0; x < dst->width; ++x) {
      const int32_t w = a[x], v = out[x];
      if (w == 0 || w == 255) continue;
      // The two factors add up to 128. The mean's share rises to all of it at w = 128 and falls
      // again towards 255. With b = 100 and v = 200, w = 64 gives (6400 + 12800) >> 7 = 150, w =
      // 128 gives 100, and w = 192 gives 150 again.
      out[x] =
          static_cast<uint8_t>(w >= 129 ? ((256 - w) * b[x] + (w - 128) * v) >> 7 : (w * b[x] + (128 - w) * v) >> 7);
    }
  }
}
