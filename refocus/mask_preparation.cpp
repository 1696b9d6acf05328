// RefocusPrepareMask and RefocusGetMask: which frames get a mask, and where it
// comes from.
#include <algorithm>

#include "refocus/entry_guard.h"
#include "refocus/fitted_frame.h"
#include "refocus/image/image_check.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/prior/orientation_profile.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/segmentation_stage.h"

namespace {

bool MaskSourceFormat(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420 ||
         format == kPixelFormatYuyv;
}

// The first preview frames fix the preview size; once a mask was made every
// preview frame must keep it.
int CheckPreviewSize(RefocusContext* ctx, const ImageDescriptor& frame) {
  if (ctx->previewSizeLocked) {
    return frame.width == ctx->previewWidth && frame.height == ctx->previewHeight ? kRefocusOk : kRefocusBadArgument;
  }
  ctx->previewWidth = frame.width;
  ctx->previewHeight = frame.height;
  return kRefocusOk;
}

enum class FaceGate { kPass, kNoMask };

// Which frames are segmented: those with faces, and with
// kConfigMaskWithoutFaces some without. kRefocusBadArgument for a face list
// whose arrays are missing where they are read.
int PassFaceGate(RefocusContext* ctx, RefocusFaceInfo* faceInfo, FaceGate* gate) {
  FaceList* list = faceInfo->pFaceList;
  const int32_t count = FaceCountOf(faceInfo);
  *gate = FaceGate::kNoMask;
  if (count > 0) {
    if (!list->orient || !list->Face) return kRefocusBadArgument;
    if (!ctx->cfgExternalMask) ctx->facelessFrames = 0;
    *gate = FaceGate::kPass;
    return kRefocusOk;
  }
  if (!ctx->cfgMaskWithoutFaces) return kRefocusOk;
  if (ctx->cfgExternalMask) {
    if (!list || !list->orient) return kRefocusBadArgument;
    list->orient[0] = faceInfo->imgOrient;
    *gate = FaceGate::kPass;
    return kRefocusOk;
  }
  // At most the six frames after the last frame with faces, never before
  // the first one, and only when a rendered image came with the frame.
  if (ctx->facelessFrames == -1 || ctx->facelessFrames > 5) return kRefocusOk;
  ctx->facelessFrames += 1;
  if (ctx->renderedCopied) *gate = FaceGate::kPass;
  return kRefocusOk;
}

// The given rectangle as the later stages read it: inside the fitted mask.
bool ClipToMask(const int32_t given[4], const ImageDescriptor& mask, int32_t out[4]) {
  out[0] = std::max(given[0], int32_t{0});
  out[1] = std::max(given[1], int32_t{0});
  out[2] = std::min(given[2], mask.width);
  out[3] = std::min(given[3], mask.height);
  return out[0] < out[2] && out[1] < out[3];
}

int UseGivenMask(RefocusContext* ctx, const RefocusGivenMask& given) {
  const ImageDescriptor* mask = given.mask;
  if (!mask || !given.subjectFraction || !given.subjectRect) return kRefocusBadArgument;
  int r = CheckImage(mask);
  if (r != kRefocusOk) return r;
  if (mask->format != kPixelFormatGray) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  if ((r = PrepareNetworkInput(ctx, ctx->workSrc, ctx->inputWidthB, ctx->inputHeightB)) != kRefocusOk) return r;
  if ((r = CreateImageLike(mm, mask, &ctx->netMask)) != kRefocusOk) return r;
  if ((r = CopyImage(mask, &ctx->netMask)) != kRefocusOk) return r;
  if ((r = CreateImage(mm, ctx->fitBgr.width, ctx->fitBgr.height, kPixelFormatGray, &ctx->fitMask)) != kRefocusOk) {
    return r;
  }
  int32_t rect[4];
  if (!ClipToMask(given.subjectRect, ctx->fitMask, rect)) return kRefocusSubjectOutside;
  ctx->subjectFraction = *given.subjectFraction;
  std::copy(rect, rect + 4, ctx->subjectRect);
  return ResizeImage(mm, ctx->kernelPool, mask, &ctx->fitMask);
}

int PrepareMask(RefocusContext* ctx, uint32_t callFlags, RefocusFaceInfo* faceInfo, const RefocusParam* param,
                ImageDescriptor* rawMaskOut) {
  if (!ctx || !faceInfo || !param || (callFlags & 3u) == 3u) return kRefocusBadArgument;
  if (ctx->configFlags & kConfigBareContext) return kRefocusBadArgument;
  if (ctx->bypassed) return kRefocusOk;
  // A frame whose input was refused has nothing to segment.
  if (!ctx->inputReady) return kRefocusBadArgument;
  const ImageDescriptor* frame = ctx->workSrc;
  int r = CheckImage(frame);
  if (r != kRefocusOk) return r;
  if (!MaskSourceFormat(frame->format)) return kRefocusBadArgument;
  if ((callFlags & kCallPreviewFrame) && (r = CheckPreviewSize(ctx, *frame)) != kRefocusOk) return r;

  ctx->callFlags = callFlags;
  ctx->stillFrame = callFlags & kCallStillFrame;
  ctx->previewFrame = callFlags & kCallPreviewFrame;
  ctx->workWidth = frame->width;
  ctx->workHeight = frame->height;
  ctx->maskReady = 0;

  FaceGate gate = FaceGate::kNoMask;
  if ((r = PassFaceGate(ctx, faceInfo, &gate)) != kRefocusOk) return r;
  if (gate == FaceGate::kNoMask) return kRefocusOk;

  if (param->givenMask) {
    r = UseGivenMask(ctx, *param->givenMask);
  } else {
    const ImageDescriptor* prior = param->prior ? param->prior->mask : nullptr;
    r = SegmentationStage(ctx->memMgr, ctx->kernelPool, frame, prior, faceInfo, ctx, callFlags & kCallForceSegmentation,
                          rawMaskOut);
  }
  if (r == kRefocusOk) {
    ctx->previewSizeLocked = 1;
    ctx->maskReady = 1;
    return kRefocusOk;
  }
  if (r == kRefocusNoMask) {
    // Asynchronous preview renders with the mask it has.
    if (ctx->cfgAsyncPreview) ctx->maskReady = 1;
    return kRefocusOk;
  }
  return r;
}

int GetMask(RefocusContext* ctx, ImageDescriptor* mask, ImageDescriptor* limitedMask) {
  if (!ctx || !limitedMask || !ctx->stillFrame) return kRefocusBadArgument;
  // The mask of an earlier frame is not this frame's.
  if (!ctx->maskReady) return kRefocusBadArgument;
  const int r = ResizeImage(ctx->memMgr, ctx->kernelPool, &ctx->quarterMask, mask);
  if (r != kRefocusOk) return r;
  return ApplyOrientationProfile(ctx->memMgr, ctx->kernelPool, mask, limitedMask, ctx->faceOrient[0], 0, 0, 0);
}

}  // namespace

int RefocusPrepareMask(RefocusContext* ctx, uint32_t callFlags, RefocusFaceInfo* faceInfo, const RefocusParam* param,
                       ImageDescriptor* rawMaskOut) {
  return RunGuarded([&] { return PrepareMask(ctx, callFlags, faceInfo, param, rawMaskOut); });
}

int RefocusGetMask(RefocusContext* ctx, ImageDescriptor* mask, ImageDescriptor* limitedMask) {
  return RunGuarded([&] { return GetMask(ctx, mask, limitedMask); });
}
