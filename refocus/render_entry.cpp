// RefocusRender: the blur level of the frame, the frame delay that lets a
// late mask meet its frame, frames without a mask, the renderer, and the
// result written back in the caller's format.
#include <algorithm>
#include <cmath>
#include <utility>

#include "refocus/colour/colour_convert.h"
#include "refocus/entry_guard.h"
#include "refocus/frame_pyramid.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/image/time_ms.h"
#include "refocus/local_image.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/render_core.h"

namespace {

constexpr uint32_t kPathFlags = kCallScatterRender | kCallHalfSizeMask | kCallRenderPathSelect;
constexpr int64_t kAsyncDelayMs = 1000;
constexpr int64_t kDelayMs = 80;
constexpr int32_t kWorkMultiple = 8;

bool HasImage(const ImageDescriptor& image) { return image.plane[0] != nullptr; }

// One image of the frame and the store that holds it back for a frame.
struct DelayPair {
  ImageDescriptor* image;
  ImageDescriptor* store;
};

// Frames less than the threshold apart render one frame late: the previous
// frame with its faces, while the current one waits in the stores. `*source`
// becomes the work source to render.
int DelayFrame(RefocusContext* ctx, const ImageDescriptor** source) {
  MemMgr mm = ctx->memMgr;
  DelayPair pairs[3];
  int32_t n = 0;
  if (ctx->cfgAsyncPreview) {
    if (!ctx->directOutput) pairs[n++] = {&ctx->halfFrame, &ctx->delayHalf};
  } else {
    pairs[n++] = {&ctx->halfFrame, &ctx->delayHalf};
    pairs[n++] = {&ctx->halfFrameBlurred, &ctx->delayHalfBlurred};
    pairs[n++] = {&ctx->quarterFrame, &ctx->delayQuarter};
  }
  const bool first = ctx->lastFrameTimeMs == 0;
  int r = kRefocusOk;
  if (first) {
    if ((r = CreateImageLike(mm, *source, &ctx->delayFrameA)) != kRefocusOk ||
        (r = CreateImageLike(mm, *source, &ctx->delayFrameB)) != kRefocusOk) {
      return r;
    }
  }
  // Images a frame has not made yet (no mask so far) get their store once
  // they exist.
  for (int32_t i = 0; i < n; ++i) {
    if (HasImage(*pairs[i].image) && !HasImage(*pairs[i].store) &&
        (r = CreateImageLike(mm, pairs[i].image, pairs[i].store)) != kRefocusOk) {
      return r;
    }
  }
  const int64_t now = GetMonotonicTimeMs();
  const int64_t elapsed = now - ctx->lastFrameTimeMs;
  ctx->lastFrameTimeMs = now;
  const int64_t threshold = ctx->cfgAsyncPreview ? kAsyncDelayMs : kDelayMs;
  if (first || elapsed >= threshold) {
    if ((r = CopyImage(*source, &ctx->delayFrameB)) != kRefocusOk) return r;
    for (int32_t i = 0; i < n; ++i) {
      if (HasImage(*pairs[i].image) && (r = CopyImage(pairs[i].image, pairs[i].store)) != kRefocusOk) return r;
    }
    ctx->delayFaceCount = ctx->faceCount;
    std::copy(ctx->faceRectNet, ctx->faceRectNet + std::clamp(ctx->faceCount, 0, kRefocusMaxFaces),
              ctx->delayFaceRects);
    return kRefocusOk;
  }
  std::swap(ctx->delayFrameA, ctx->delayFrameB);
  if ((r = CopyImage(*source, &ctx->delayFrameB)) != kRefocusOk) return r;
  *source = &ctx->delayFrameA;
  for (int32_t i = 0; i < n; ++i) {
    if (HasImage(*pairs[i].image) && HasImage(*pairs[i].store)) std::swap(*pairs[i].image, *pairs[i].store);
  }
  const int32_t faces = std::clamp(std::max(ctx->faceCount, ctx->delayFaceCount), 0, kRefocusMaxFaces);
  std::swap(ctx->faceCount, ctx->delayFaceCount);
  std::swap_ranges(ctx->faceRectNet, ctx->faceRectNet + faces, ctx->delayFaceRects);
  return kRefocusOk;
}

// A preview frame without a mask yet, rendered as if everything were
// background: its own pyramid and all-background masks.
int PlaceholderMasks(RefocusContext* ctx, const ImageDescriptor* source) {
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  const int32_t w = source->width, h = source->height;
  int r = CreateImage(mm, (w >> 3) * 2, (h >> 3) * 2, source->format, &ctx->quarterFrame);
  if (r == kRefocusOk) r = CreateImage(mm, (w >> 3) * 4, (h >> 3) * 4, source->format, &ctx->halfFrame);
  if (r == kRefocusOk) {
    r = BuildHalfAndQuarterFrames(mm, pool, source, &ctx->halfFrame, &ctx->quarterFrame, 0, &ctx->halfFrameBlurred,
                                  ctx->configFlags & kConfigNoHalfPreBlur);
  }
  // The masks the preview renderers read: the half mask (the frame's size with
  // direct output), and the quarter mask of the pyramid's subject fill.
  const bool full = ctx->cfgAsyncPreview && ctx->directOutput;
  if (r == kRefocusOk) r = CreateImage(mm, full ? w : w / 2, full ? h : h / 2, kPixelFormatGray, &ctx->halfMask);
  if (r == kRefocusOk) r = CreateImage(mm, w / 4, h / 4, kPixelFormatGray, &ctx->quarterMask);
  if (r != kRefocusOk) return r;
  for (ImageDescriptor* mask : {&ctx->halfMask, &ctx->quarterMask}) {
    for (int32_t y = 0; y < mask->height; ++y)
      std::fill_n(mask->plane[0] + int64_t(y) * mask->pitch[0], mask->width, 255);
  }
  return kRefocusOk;
}

// The work destination written into the caller's image in its format; only
// the top-left part of the caller's size (the work images may be padded).
int WriteBack(RefocusContext* ctx, ImageDescriptor* dst) {
  const ImageDescriptor* work = ctx->workDst;
  ImageDescriptor part = *work;
  part.width = dst->width;
  part.height = dst->height;
  switch (dst->format) {
    case kPixelFormatNv12:
    case kPixelFormatNv21:
    case kPixelFormatI420:
      return work == dst ? kRefocusOk : CopyImage(&part, dst);
    case kPixelFormatYv12:
      if (!ctx->ownWorkImages) return kRefocusOk;
      part.format = kPixelFormatYv12;
      std::swap(part.plane[1], part.plane[2]);
      std::swap(part.pitch[1], part.pitch[2]);
      return CopyImage(&part, dst);
    case kPixelFormatYuyv: {
      if (dst->width % kWorkMultiple == 0 && dst->height % kWorkMultiple == 0) return ConvertNv12ToYuyv(work, dst);
      LocalImage packed(ctx->memMgr);
      int r = packed.Create(work->width, work->height, kPixelFormatYuyv);
      if (r == kRefocusOk) r = ConvertNv12ToYuyv(work, packed.get());
      if (r != kRefocusOk) return r;
      ImageDescriptor top = *packed.get();
      top.width = dst->width;
      top.height = dst->height;
      return CopyImage(&top, dst);
    }
    default:
      return kRefocusOk;
  }
}

int Render(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
           ImageDescriptor* dst) {
  if (!ctx || !src || !dst || !param) return kRefocusBadArgument;
  if (ctx->configFlags & kConfigBareContext) return kRefocusBadArgument;
  const bool render = param->refocusType == kRefocusTypeRender;
  const int32_t level = render ? BlurLevelOf(RenderStrength(param)) : 0;
  ctx->scatterRequested = callFlags & kCallScatterRender;
  ctx->highlightRequested = callFlags & kCallStillHighlights;
  if (ctx->bypassed) return kRefocusOk;
  // Without a prepared input the work images are another frame's.
  if (!ctx->inputReady) return kRefocusBadArgument;
  const ImageDescriptor* source = ctx->workSrc;
  int r = kRefocusOk;
  if (ctx->cfgFrameDelay && (r = DelayFrame(ctx, &source)) != kRefocusOk) return r;

  if (!ctx->maskReady) {
    if ((callFlags & kCallPlaceholderRender) && ctx->previewFrame) {
      if ((r = PlaceholderMasks(ctx, source)) != kRefocusOk) return r;
    } else {
      if (ctx->renderedCopied) return kRefocusOk;
      // The frame itself needs no trip through the work images (YUYV would
      // lose the chroma of odd rows there).
      if (source == ctx->workSrc) return src == dst ? kRefocusOk : CopyImage(src, dst);
      if ((r = CopyImage(source, ctx->workDst)) != kRefocusOk) return r;
      return WriteBack(ctx, dst);
    }
  }

  // The level of a mask blend has no meaning: only render frames follow it.
  if (ctx->cfgAsyncPreview && render) {
    if (level != ctx->blurLevel) {
      ctx->faceSizeHistoryCount = 0;
      ctx->blurLevel = level;
    }
    if (param->faceSizeSmoothing) {
      const float value = ctx->maskReady ? ctx->subjectFraction * 1.5f : level > 0 ? 1.0f / level : 0.0f;
      ctx->effectiveLevel = FaceSizeHistory(ctx->faceSizeHistory, &ctx->faceSizeHistoryCount, value, level,
                                            ctx->faceCount, ctx->faceRectNet);
    } else {
      ctx->effectiveLevel = level;
    }
    if (ctx->effectiveLevel <= 1) return CopyImage(src, dst);
  }

  if (render) {
    r = RenderRefocusCore(ctx, source, param, callFlags & kPathFlags, callFlags & kCallPlaceholderRender,
                          callFlags & kCallHalfSizeMask, ctx->workDst);
  } else if (param->refocusType == kRefocusTypeMaskBlend) {
    r = RenderMaskBlend(ctx, source, param, ctx->workDst);
  }
  if (r != kRefocusOk) return r;
  return WriteBack(ctx, dst);
}

}  // namespace

float RenderStrength(const RefocusParam* param) {
  const float s = param->blurParam.fStrength;
  return s >= 0.0f ? std::min(s, kMaxRenderStrength) : 0.0f;  // NaN too
}

int32_t BlurLevelOf(float strength) {
  return static_cast<int32_t>(std::min(strength * static_cast<float>(kTopBlurLevel), float{kTopBlurLevel}));
}

int32_t StrengthQ8Of(float strength) { return static_cast<int32_t>(strength * 256.0f + 0.5f); }

int RefocusRender(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                  ImageDescriptor* dst) {
  return RunGuarded([&] { return Render(ctx, callFlags, src, param, dst); });
}
