// RefocusSetInput: the work source and destination of a frame, in a form every
// later stage takes (NV12, NV21 or I420 with sides that are multiples of 8).
#include "refocus/colour/colour_convert.h"
#include "refocus/entry_guard.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/pad_to_multiple.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/segmentation_worker.h"

namespace {

constexpr int32_t kWorkMultiple = 8;
// Still frames below this strength are copied through unblurred.
constexpr float kBypassStrength = 0.0040215687f;

bool SidesFit(const ImageDescriptor& image) {
  return image.width % kWorkMultiple == 0 && image.height % kWorkMultiple == 0;
}

bool InPlaceFormat(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

bool AcceptedFormat(uint32_t format) {
  return InPlaceFormat(format) || format == kPixelFormatYv12 || format == kPixelFormatYuyv;
}

// The internal images hold views of the caller's images, or nothing.
void UseViews(RefocusContext* ctx) {
  if (ctx->ownWorkImages) {
    ReleaseImage(ctx->memMgr, &ctx->workSrcImage);
    ReleaseImage(ctx->memMgr, &ctx->workDstImage);
  }
  ctx->workSrcImage = ImageDescriptor{};
  ctx->workDstImage = ImageDescriptor{};
  ctx->ownWorkImages = 0;
}

// The internal images own blocks on the context's manager; views they held
// are forgotten, never freed.
void UseOwnedImages(RefocusContext* ctx) {
  if (!ctx->ownWorkImages) {
    ctx->workSrcImage = ImageDescriptor{};
    ctx->workDstImage = ImageDescriptor{};
  }
  ctx->ownWorkImages = 1;
}

// An I420 view of a YV12 image of any size.
ImageDescriptor I420ViewOf(const ImageDescriptor& yv12) {
  ImageDescriptor view = yv12;
  view.format = kPixelFormatI420;
  view.plane[1] = yv12.plane[2];
  view.plane[2] = yv12.plane[1];
  view.pitch[1] = yv12.pitch[2];
  view.pitch[2] = yv12.pitch[1];
  return view;
}

// `image` brought into `target` (owned by ctx) as the work images are: YV12
// viewed as I420, YUYV converted to NV12, then padded to multiples of 8.
int BringIntoOwned(RefocusContext* ctx, const ImageDescriptor& image, ImageDescriptor* target) {
  MemMgr mm = ctx->memMgr;
  ReleaseImage(mm, target);
  if (image.format == kPixelFormatYuyv) {
    if (SidesFit(image)) {
      const int r = CreateImage(mm, image.width, image.height, kPixelFormatNv12, target);
      return r != kRefocusOk ? r : ConvertYuyvToNv12(&image, target);
    }
    LocalImage nv12(mm);
    int r = nv12.Create(image.width, image.height, kPixelFormatNv12);
    if (r != kRefocusOk) return r;
    if ((r = ConvertYuyvToNv12(&image, nv12.get())) != kRefocusOk) return r;
    return PadToMultiple(mm, nv12.get(), kWorkMultiple, target);
  }
  const ImageDescriptor source = image.format == kPixelFormatYv12 ? I420ViewOf(image) : image;
  return PadToMultiple(mm, &source, kWorkMultiple, target);
}

int PrepareWorkImages(RefocusContext* ctx, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (InPlaceFormat(src->format) && SidesFit(*src)) {
    UseViews(ctx);
    ctx->workSrc = src;
    ctx->workDst = dst;
    return kRefocusOk;
  }
  if (src->format == kPixelFormatYv12 && SidesFit(*src)) {
    UseViews(ctx);
    int r = ViewYv12AsI420(src, &ctx->workSrcImage);
    return r != kRefocusOk ? r : ViewYv12AsI420(dst, &ctx->workDstImage);
  }
  UseOwnedImages(ctx);
  MemMgr mm = ctx->memMgr;
  if (src->format == kPixelFormatYuyv && SidesFit(*src)) {
    int r = CreateImage(mm, src->width, src->height, kPixelFormatNv12, &ctx->workSrcImage);
    if (r != kRefocusOk) return r;
    if ((r = CreateImage(mm, dst->width, dst->height, kPixelFormatNv12, &ctx->workDstImage)) != kRefocusOk) return r;
    return ConvertYuyvToNv12(src, &ctx->workSrcImage);
  }
  const int r = BringIntoOwned(ctx, *src, &ctx->workSrcImage);
  return r != kRefocusOk ? r : CreateImageLike(mm, &ctx->workSrcImage, &ctx->workDstImage);
}

int SetInput(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
             ImageDescriptor* dst) {
  if (!ctx) return kRefocusBadArgument;
  ctx->bypassed = 0;
  ctx->inputReady = 0;
  ctx->maskReady = 0;
  ctx->workSrc = &ctx->workSrcImage;
  ctx->workDst = &ctx->workDstImage;
  if (!src || !param || !dst) return kRefocusBadArgument;
  if (ctx->configFlags & kConfigBareContext) return kRefocusBadArgument;
  // The renderers write the whole work frame back into dst.
  if (dst->width != src->width || dst->height != src->height) return kRefocusBadArgument;

  const bool preview = (callFlags & kCallPreviewFrame) != 0;
  if (ctx->cfgAsyncPreview) {
    if (!preview) {
      ctx->cfgAsyncPreview = 0;
    } else if (src->width % 4 != 0 || src->height % 4 != 0) {
      return kRefocusBadArgument;
    }
  }
  const bool blend = param->refocusType == kRefocusTypeMaskBlend;
  const ImageDescriptor* rendered = blend ? param->blendParam.rendered : nullptr;
  if (blend && (!rendered || rendered->format != src->format || dst->format != src->format)) {
    return kRefocusBadArgument;
  }
  if (!preview) SegmentationWorkerForgetDeposits(ctx->worker);

  int r = kRefocusOk;
  if (param->refocusType == 0) return kRefocusBadArgument;
  if (blend) {
    if (rendered != dst) {
      ctx->renderedCopied = 1;
      if ((r = CopyImage(rendered, dst)) != kRefocusOk) return r;
    }
  } else if (param->refocusType == kRefocusTypeRender) {
    // Also NaN: only a strength known to matter is rendered.
    if (!preview && !(param->blurParam.fStrength >= kBypassStrength)) {
      if ((r = CopyImage(src, dst)) != kRefocusOk) return r;
      ctx->bypassed = 1;
      return kRefocusOk;
    }
    if (ctx->renderedCopied) {
      ctx->renderedCopied = 0;
      // The next preview frame must not take an old result as fresh.
      SegmentationWorkerForgetResult(ctx->worker);
    }
  }

  // A frame the engine cannot work on must not leave the previous frame's work
  // images (possibly views of a released host buffer) to be segmented.
  if (!AcceptedFormat(src->format)) {
    if (!ctx->ownWorkImages) UseViews(ctx);
    return kRefocusUnsupported;
  }
  if ((r = PrepareWorkImages(ctx, src, dst)) != kRefocusOk) return r;
  if (blend && ctx->workDst == &ctx->workDstImage && ctx->ownWorkImages &&
      (r = BringIntoOwned(ctx, *dst, &ctx->workDstImage)) != kRefocusOk) {
    return r;
  }
  ctx->inputReady = 1;
  return kRefocusOk;
}

}  // namespace

int RefocusSetInput(RefocusContext* ctx, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
                    ImageDescriptor* dst) {
  return RunGuarded([&] { return SetInput(ctx, callFlags, src, param, dst); });
}
