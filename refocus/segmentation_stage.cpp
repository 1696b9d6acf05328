/*
 * Turns a frame and its faces into a subject mask, a bounding box and the subject's share of the
 * image, all kept in the context. The frame, the faces and the optional prior are first brought to
 * the network's size. A preview frame then goes through the worker, while a still frame runs the
 * network directly. If the worker has nothing new, the stored results are judged again; otherwise
 * both paths share the bounds check, the share measurement and the scaling to the fitted size. The
 * context carries results from frame to frame, so the order of these steps matters.
 */
#include "refocus/segmentation_stage.h"

#include <algorithm>
#include <cstddef>

#include "refocus/depth16_to_gray8.h"
#include "refocus/fitted_frame.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/segment_frame.h"
#include "refocus/segmentation_worker.h"
#include "segnet/seg_catalogue.h"

namespace {

// A mask value of 127 counts as background and 128 as subject.
constexpr int32_t kSubjectThreshold = 128;

// The temporal filter's radius: a twentieth of the network side, at least 3.
int32_t SmoothingRadius(int32_t netWidth) { return std::max(static_cast<int32_t>(netWidth * 0.05), 3); }

int CreateTemporalFilter(RefocusContext* ctx, int32_t netWidth, int32_t netHeight) {
  // A network 256 wide gives a radius of 12 (12.8 truncated); one 40 wide would give 2 and is
  // raised to 3.
  const TemporalMaskFilterParams params{SmoothingRadius(netWidth), 1.0f, 0, nullptr};
  return TemporalMaskFilterCreate(nullptr, nullptr, netWidth, netHeight, &params, &ctx->temporalFilter);
}

// The face rectangles of the frame at the network's scale, truncated.
void ScaleFaces(const FaceList* list, int32_t count, const ImageDescriptor& frame, int32_t netWidth, int32_t netHeight,
                FaceRect* out) {
  // Each axis has its own factor, because frame and network may differ in shape. From 1920 x 1080
  // to 256 x 256, a left edge of 310 becomes 41 (41.3) and a top of 100 becomes 23 (23.7).
  const float sx = static_cast<float>(netWidth) / static_cast<float>(frame.width);
  const float sy = static_cast<float>(netHeight) / static_cast<float>(frame.height);
  // With a count of 0 the list is not touched, so it may be null then.
  for (int32_t i = 0; i < count; ++i) {
    const FaceRect& f = list->Face[i];
    out[i] = FaceRect{static_cast<int32_t>(static_cast<float>(f.left) * sx),
                      static_cast<int32_t>(static_cast<float>(f.top) * sy),
                      static_cast<int32_t>(static_cast<float>(f.right) * sx),
                      static_cast<int32_t>(static_cast<float>(f.bottom) * sy)};
  }
}

// The prior at the network size, through 8-bit gray for a 16-bit prior.
int ResizePrior(MemMgr mm, TaskPool* pool, const ImageDescriptor* prior, ImageDescriptor* out) {
  if (prior->format != kPixelFormatGray16) return ResizeImage(mm, pool, prior, out);
  // The conversion runs at the prior's own size; the resize after it does the scaling.
  LocalImage gray(mm);
  int r = gray.Create(prior->width, prior->height, kPixelFormatGray);
  if (r != kRefocusOk) return r;
  if ((r = Depth16ImageToGray8(mm, prior, gray.get())) != kRefocusOk) return r;
  return ResizeImage(mm, pool, gray.get(), out);
}

// Needs a count already limited to the arrays' size and, above 0, a list with orientations.
// Entries past the count keep their old values, so readers must go by faceCount.
void StoreFaces(RefocusContext* ctx, const RefocusFaceInfo* faceInfo, int32_t count, const FaceRect* scaled) {
  ctx->faceCount = count;
  for (int32_t i = 0; i < count; ++i) {
    ctx->faceRectNet[i] = scaled[i];
    ctx->faceOrient[i] = faceInfo->pFaceList->orient[i];
  }
  // Without faces, slot 0 still gets an orientation, the image's own.
  if (count == 0) ctx->faceOrient[0] = faceInfo->imgOrient;
}

int PrepareWorker(RefocusContext* ctx, MemMgr mm, int32_t netWidth, int32_t netHeight, bool withPrior) {
  if (!ctx->worker) return kRefocusBadArgument;
  // Filled for each preview frame, but the worker copies it only once, so later changes to these
  // context fields do not reach the worker.
  const SegmentationWorkerSettings settings{ctx->segHandleA,     ctx->cfgNoWorkerWait,  ctx->cfgMaskSmoothing,
                                            ctx->temporalFilter, ctx->workerPeriod,     ctx->cfgExternalMask,
                                            ctx->cfgBit21Clear,  ctx->cfgSmoothingCheck};
  return SegmentationWorkerPrepare(ctx->worker, mm, &settings, netWidth, netHeight, withPrior);
}

int32_t ScaleCoordinate(int32_t v, float factor) { return static_cast<int32_t>(static_cast<float>(v) * factor); }

// The final check on the fraction, whichever mask it was measured on.
int UsableMask(const RefocusContext& ctx) {
  // For a 256 x 256 mask the limit falls between 655 and 656 subject pixels.
  return ctx.subjectFraction >= kMinSubjectFraction ? kRefocusOk : kRefocusNoMask;
}

}  // namespace

int32_t FaceCountOf(const RefocusFaceInfo* faceInfo) {
  if (!faceInfo || !faceInfo->pFaceList) return 0;
  // A negative count becomes 0 and a count of 14 becomes 10, which keeps loops inside the fixed
  // face arrays.
  return std::clamp(faceInfo->pFaceList->nFaceNum, int32_t{0}, kRefocusMaxFaces);
}

// Unlike FaceCountOf, this needs a non-null record.
int32_t FrameOrientationOf(const RefocusFaceInfo* faceInfo) {
  const FaceList* list = faceInfo->pFaceList;
  return list && list->orient ? list->orient[0] : faceInfo->imgOrient;
}

float SubjectFraction(const ImageDescriptor& mask, const int32_t rect[4]) {
  // Widened before multiplying, so that large sides cannot overflow 32 bits.
  const int64_t total = static_cast<int64_t>(mask.width) * mask.height;
  if (rect[2] <= rect[0] || rect[3] <= rect[1] || total <= 0) return 0.0f;
  int64_t count = 0;
  for (int32_t y = rect[1]; y < rect[3]; ++y) {
    const uint8_t* row = mask.plane[0] + static_cast<ptrdiff_t>(y) * mask.pitch[0];
    // Each comparison adds 0 or 1. A fully covered 64 x 64 box in a 256 x 256 mask gives 4096 /
    // 65536 = 0.0625.
    for (int32_t x = rect[0]; x < rect[2]; ++x) count += row[x] >= kSubjectThreshold;
  }
  return static_cast<float>(count) / static_cast<float>(total);
}

int SegmentationStage(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, const ImageDescriptor* prior,
                      const RefocusFaceInfo* faceInfo, RefocusContext* ctx, uint32_t forceRun,
                      ImageDescriptor* rawMaskOut) {
  // The size check also keeps ScaleFaces from dividing by zero.
  if (!frame || !faceInfo || !ctx || frame->width < 1 || frame->height < 1) return kRefocusBadArgument;
  const bool preview = (ctx->callFlags & kCallPreviewFrame) != 0;
  const int32_t faceCount = FaceCountOf(faceInfo);
  const FaceList* list = faceInfo->pFaceList;
  if (faceCount > 0 && (!list->Face || !list->orient)) return kRefocusBadArgument;

  int32_t netW = 0;
  int32_t netH = 0;
  int r = SegGetModelInputSize(preview ? ctx->modelIdA : ctx->modelIdB, &netW, &netH);
  if (r != kSegOk) return r;
  // The filter must exist before PrepareWorker runs, because the worker copies its pointer only
  // the first time.
  if (preview && ctx->cfgMaskSmoothing && !ctx->temporalFilter &&
      (r = CreateTemporalFilter(ctx, netW, netH)) != kRefocusOk) {
    return r;
  }
  LocalImage localPrior(mm);
  if (prior && (r = localPrior.Create(netW, netH, kPixelFormatGray)) != kRefocusOk) return r;
  if ((r = PrepareNetworkInput(ctx, frame, netW, netH)) != kRefocusOk) return r;
  FaceRect scaled[kRefocusMaxFaces] = {};
  ScaleFaces(list, faceCount, *frame, netW, netH, scaled);
  if (prior && (r = ResizePrior(mm, pool, prior, localPrior.get())) != kRefocusOk) return r;
  if (preview && (r = PrepareWorker(ctx, mm, netW, netH, prior != nullptr)) != kRefocusOk) return r;
  StoreFaces(ctx, faceInfo, faceCount, scaled);
  if ((r = CreateImage(mm, ctx->fitBgr.width, ctx->fitBgr.height, kPixelFormatGray, &ctx->fitMask)) != kRefocusOk) {
    return r;
  }
  if ((r = CreateImage(mm, netW, netH, kPixelFormatGray, &ctx->netMask)) != kRefocusOk) return r;

  const int32_t orient = FrameOrientationOf(faceInfo);
  const ImageDescriptor* netPrior = prior ? localPrior.get() : nullptr;
  if (preview) {
    // The deposit points at locals of this call. That is enough, because the exchange copies the
    // images and rectangles before it returns.
    const SegmentationDeposit deposit{&ctx->netInput, netPrior, faceCount, scaled, orient, forceRun != 0};
    bool taken = false;
    r = SegmentationWorkerExchange(ctx->worker, mm, &deposit, &ctx->netMask, ctx->subjectRect, rawMaskOut, &taken);
    if (r != kRefocusOk) return r;
    // Without a new result the previous mask, rectangle and fraction stand.
    if (!taken) return UsableMask(*ctx);
  } else {
    const SegRectList rects{faceCount, scaled};
    // The last argument skips the tone curve and the guided filter for still frames.
    r = SegmentFrame(mm, ctx->segHandleB, &ctx->netInput, netPrior, &rects, orient,
                     static_cast<int32_t>(ctx->cfgExternalMask), &ctx->netMask, ctx->subjectRect, 1);
    if (r != kRefocusOk) return r;
  }

  int32_t* rect = ctx->subjectRect;
  // Right and bottom are exclusive, so they may equal the network's size. An empty rectangle
  // passes here and gets a share of 0 below.
  if (rect[0] < 0 || rect[1] < 0 || rect[2] > netW || rect[3] > netH) return kRefocusSubjectOutside;
  // Measured before the scaling below, while the mask and the rectangle are both in network
  // coordinates.
  ctx->subjectFraction = SubjectFraction(ctx->netMask, rect);
  if ((r = ResizeImage(mm, pool, &ctx->netMask, &ctx->fitMask)) != kRefocusOk) return r;
  // From a 256 x 256 network to a 1024 x 768 fitted mask the factors are 4 and 3, so (10, 20, 100,
  // 200) becomes (40, 60, 400, 600). The rectangle is scaled in place; the path without a new
  // result returns earlier, so a stored one is not scaled twice.
  const float sx = static_cast<float>(ctx->fitMask.width) / static_cast<float>(netW);
  const float sy = static_cast<float>(ctx->fitMask.height) / static_cast<float>(netH);
  rect[0] = ScaleCoordinate(rect[0], sx);
  rect[1] = ScaleCoordinate(rect[1], sy);
  rect[2] = ScaleCoordinate(rect[2], sx);
  rect[3] = ScaleCoordinate(rect[3], sy);

  // By now the fitted mask and rectangle are already replaced, even when the subject turns out too
  // small.
  if ((r = UsableMask(*ctx)) != kRefocusOk) return r;
  // Preview frames got their raw mask from the worker; a still frame gets it only once the mask
  // has passed the check.
  if (!preview && rawMaskOut) return ResizeImage(mm, pool, &ctx->netMask, rawMaskOut);
  return kRefocusOk;
}
