// RefocusRefineMask: the prepared masks made to follow the frame's edges and
// brought to the sizes and polarity the renderers read.
#include "refocus/mask_refinement.h"

#include <algorithm>

#include "refine/stage/mask_contrast_lut.h"
#include "refine/stage/refine_mask_stage.h"
#include "refocus/entry_guard.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/box_filter_bgr.h"
#include "refocus/filter/guided_filter_image.h"
#include "refocus/image/image_create.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "refocus/mask_tone_tables.h"
#include "refocus/prior/prior_tables.h"
#include "refocus/prior/ramp_prior.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/segmentation_stage.h"
#include "refocus/still_mask_chains.h"

namespace {

// The quality mode in which RefinePreview only resizes the fitted mask, with no smoothing and no
// contrast curve.
constexpr int32_t kPassThroughMode = 6;

// A caller's descriptor that can take the subject mask without any block of
// the caller's being freed: none, an empty one (made on the context's
// manager), or a gray plane of the frame's size (written where it lies).
bool MaskOutFits(const ImageDescriptor* maskOut, const ImageDescriptor& frame) {
  // A descriptor without a first plane passes here whatever its other fields hold, since
  // CreateImage fills it in later.
  if (!maskOut || !maskOut->plane[0]) return true;
  // A pitch wider than the frame is accepted, so rows with padding qualify.
  return maskOut->format == kPixelFormatGray && maskOut->width == frame.width && maskOut->height == frame.height &&
         maskOut->pitch[0] >= frame.width;
}

// Scales a mask of another size to the frame's size. CreateImage comes first because ResizeImage
// takes its target size from the descriptor. Callers must pass the mask while the subject is 255,
// since no polarity change happens here.
int WriteMaskOut(RefocusContext* ctx, const ImageDescriptor& frame, const ImageDescriptor* source,
                 ImageDescriptor* maskOut) {
  const int result = CreateImage(ctx->memMgr, frame.width, frame.height, kPixelFormatGray, maskOut);
  return result != kRefocusOk ? result : ResizeImage(ctx->memMgr, ctx->kernelPool, source, maskOut);
}

// The face ramp prior of this kind of frame, made on first use and computed
// from the fitted mask; the render applies it.
int ComputeRampPrior(RefocusContext* ctx, uint32_t callFlags, const RefocusFaceInfo* faceInfo) {
  // Each kind of frame keeps its own prior, so alternating still and preview frames do not keep
  // reallocating one profile for two mask sizes.
  RampPrior** slot = (callFlags & kCallStillFrame) ? &ctx->stillRampPrior : &ctx->previewRampPrior;
  // A prior selected by an earlier frame is exchanged for the one of this kind. If that slot is
  // still empty the pointer becomes null, which starts the creation below.
  if (ctx->rampPrior) ctx->rampPrior = *slot;
  if (!ctx->rampPrior) {
    // RampPriorCreate refuses an output pointer that is not null, hence the test above. The
    // orientation given here only sizes the first profile; RampPriorCompute may replace it with
    // that of the largest face.
    const int result = RampPriorCreate(ctx->memMgr, nullptr, &ctx->rampPrior, &ctx->fitMask, faceInfo->imgOrient, 0);
    if (result != kRefocusOk) return result;
    if (!*slot) *slot = ctx->rampPrior;
  }
  // The list is read without a null check, so this may only run once FaceCountOf has reported a
  // face, as RefineMask ensures.
  const FaceList* list = faceInfo->pFaceList;
  const RampPriorFaces faces = {list->nFaceNum, list->orient, list->Face};
  // The face rectangles are multiplied by fitScale to reach mask pixels, while subjectRect is
  // taken as mask pixels already.
  return RampPriorCompute(&ctx->rampPrior, &ctx->fitMask, ctx->subjectRect, &faces, ctx->fitScale);
}

// Preview frames: the smoothing and the contrast curve at the smaller of the
// fitted and the quarter size, then the quarter mask doubled to half size.
int RefinePreview(RefocusContext* ctx, const ImageDescriptor& frame) {
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  // The shifts drop odd remainders: a frame 1082 wide gives a half mask of 541 and a quarter mask
  // of 270.
  int result = CreateImage(mm, frame.width >> 1, frame.height >> 1, kPixelFormatGray, &ctx->halfMask);
  if (result != kRefocusOk) return result;
  if ((result = CreateImage(mm, frame.width >> 2, frame.height >> 2, kPixelFormatGray, &ctx->quarterMask)) !=
      kRefocusOk) {
    return result;
  }
  // Both masks come straight from the fitted one, so the half mask does not lose detail by passing
  // through the quarter size.
  if (ctx->maskPassThrough) {
    if ((result = ResizeImage(mm, pool, &ctx->fitMask, &ctx->quarterMask)) != kRefocusOk) return result;
    return ResizeImage(mm, pool, &ctx->fitMask, &ctx->halfMask);
  }
  const int32_t quarterSide = std::min(ctx->quarterMask.width, ctx->quarterMask.height);
  const int32_t fitSide = std::min(ctx->fitMask.width, ctx->fitMask.height);
  // Shrinking first saves filtering pixels that would be dropped. For a 1920x1080 frame the
  // quarter side is 270: a fitted mask with a short side of 288 is resized before the filter, one
  // with 256 is filtered first and enlarged afterwards.
  if (fitSide > quarterSide) {
    if ((result = ResizeImage(mm, pool, &ctx->fitMask, &ctx->quarterMask)) != kRefocusOk) return result;
    if ((result = BoxFilterImage(mm, pool, &ctx->quarterMask, &ctx->quarterMask, 1)) != kRefocusOk) return result;
    ApplyLut(&ctx->quarterMask, MaskContrastLut);
  } else {
    // This overwrites fitMask itself, so whatever needs the unsmoothed mask, such as the ramp
    // prior, has to read it before this function runs.
    if ((result = BoxFilterImage(mm, pool, &ctx->fitMask, &ctx->fitMask, 1)) != kRefocusOk) return result;
    ApplyLut(&ctx->fitMask, MaskContrastLut);
    if ((result = ResizeImage(mm, pool, &ctx->fitMask, &ctx->quarterMask)) != kRefocusOk) return result;
  }
  // Taking the half mask from the finished quarter mask gives it the same smoothing and curve
  // without a second pass.
  return ResizeImage(mm, pool, &ctx->quarterMask, &ctx->halfMask);
}

// Asynchronous preview: the fitted mask resized to half size, or to the
// frame's size when the render works on the full frame.
int RefineAsyncPreview(RefocusContext* ctx, const ImageDescriptor& frame) {
  // Only halfMask is written on this path, even when it holds the full frame size; quarterMask is
  // not touched, and so the caller must not invert it.
  const int32_t shift = ctx->directOutput ? 0 : 1;
  const int result =
      CreateImage(ctx->memMgr, frame.width >> shift, frame.height >> shift, kPixelFormatGray, &ctx->halfMask);
  return result != kRefocusOk ? result : ResizeImage(ctx->memMgr, ctx->kernelPool, &ctx->fitMask, &ctx->halfMask);
}

// Checks the arguments, records the switches of this call in the context and picks the refinement
// by refocusType. The refusals come before anything in the context changes.
int RefineMask(RefocusContext* ctx, uint32_t callFlags, const RefocusFaceInfo* faceInfo, const RefocusParam* param,
               ImageDescriptor* maskOut) {
  // The two lowest call flags exclude each other, so a call that sets both is refused.
  if (!ctx || !faceInfo || !param || (callFlags & 3u) == 3u) return kRefocusBadArgument;
  // With nothing to refine the call succeeds and leaves maskOut as it was. This precedes the frame
  // check, so a bypassed context needs no work source.
  if (ctx->bypassed || !ctx->maskReady) return kRefocusOk;
  const ImageDescriptor* frame = ctx->workSrc;
  if (!frame || !MaskOutFits(maskOut, *frame)) return kRefocusBadArgument;
  const int32_t mode = param->qualityMode;
  const int32_t type = param->refocusType;
  // A still mode without a chain would leave the last frame's mask in place.
  if (type == kRefocusTypeRender && ctx->stillFrame && (mode < 0 || mode >= kStillQualityModes)) {
    return kRefocusBadArgument;
  }
  // Written on each call that gets this far, so a pass-through setting does not carry over to the
  // next frame.
  ctx->maskPassThrough = mode == kPassThroughMode ? 1 : 0;
  // Only still render calls update these switches. A mask-blend call keeps the last values: after
  // a still render in mode 3 both are 1, whatever mode the blend call names.
  if ((callFlags & kCallStillFrame) && type == kRefocusTypeRender) {
    const uint32_t solver = (mode == 3 || mode == 5) ? 1 : 0;
    ctx->useSolver = solver;
    ctx->medianAndLut = solver;
  }
  // Mask blending leaves before the ramp prior step, so it neither creates nor updates a prior.
  if (type == kRefocusTypeMaskBlend) return RefineMaskType2(ctx, frame, faceInfo, mode, maskOut);
  if (type != kRefocusTypeRender) return kRefocusBadArgument;
  // The prior is computed ahead of the refinement because preview refinement may smooth fitMask in
  // place, and the prior measures the mask as it was prepared.
  if ((callFlags & kCallFaceRampPrior) && !ctx->cfgAsyncPreview && FaceCountOf(faceInfo) > 0 && ctx->cfgExternalMask) {
    const int result = ComputeRampPrior(ctx, callFlags, faceInfo);
    if (result != kRefocusOk) return result;
  }
  return RefineMaskType1(ctx, frame, faceInfo, mode, maskOut);
}

}  // namespace

int RefineMaskType1(RefocusContext* ctx, const ImageDescriptor* frame, const RefocusFaceInfo* /*faceInfo*/,
                    int32_t qualityMode, ImageDescriptor* maskOut) {
  int result = kRefocusOk;
  if (!ctx->stillFrame) {
    result = ctx->cfgAsyncPreview ? RefineAsyncPreview(ctx, *frame) : RefinePreview(ctx, *frame);
    if (result != kRefocusOk) return result;
    // The export must precede the inversions below, because maskOut carries the subject as 255 and
    // the renderers want the background as 255.
    if (maskOut && (result = WriteMaskOut(ctx, *frame, &ctx->halfMask, maskOut)) != kRefocusOk) return result;
    // Asynchronous preview made no quarter mask in this call; inverting it there would flip
    // whatever an earlier frame left.
    if (!ctx->cfgAsyncPreview) InvertPlane(&ctx->quarterMask);
    InvertPlane(&ctx->halfMask);
    return kRefocusOk;
  }

  const ImageDescriptor& quarter = ctx->quarterBgr;
  // The still chain works at the size of quarterBgr, so the mask must exist with these dimensions
  // before the chain runs.
  if ((result = CreateImage(ctx->memMgr, quarter.width, quarter.height, kPixelFormatGray, &ctx->quarterMask)) !=
      kRefocusOk) {
    return result;
  }
  if ((result = RunStillMaskChain(ctx, qualityMode)) != kRefocusOk) return result;
  // The chain leaves the subject as 255 in this one mode and the background as 255 in the others,
  // which decides where the inversions go.
  const bool subjectPolarity = qualityMode == kSubjectPolarityMode;
  if (maskOut) {
    // The mask is flipped for the export and flipped back afterwards, which avoids a second
    // buffer: background 255 becomes 0 for the caller and then 255 again.
    if (!subjectPolarity) InvertPlane(&ctx->quarterMask);
    result = WriteMaskOut(ctx, *frame, &ctx->quarterMask, maskOut);
    // Restored before the result is looked at, so a failed export still leaves quarterMask in the
    // renderers' polarity.
    if (!subjectPolarity) InvertPlane(&ctx->quarterMask);
    if (result != kRefocusOk) return result;
  }
  // In this mode the export above could use the mask as it stood, and the change to background 255
  // is left until here.
  if (subjectPolarity) InvertPlane(&ctx->quarterMask);
  return kRefocusOk;
}

int RefineMaskType2(RefocusContext* ctx, const ImageDescriptor* frame, const RefocusFaceInfo* faceInfo,
                    int32_t /*qualityMode*/, ImageDescriptor* maskOut) {
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  // Value initialisation zeroes the options that are not set below.
  RefineOptions opt{};
  opt.subjectFraction = ctx->subjectFraction;
  opt.useSolver = static_cast<int32_t>(ctx->useSolver);
  opt.medianAndLut = static_cast<int32_t>(ctx->medianAndLut);
  opt.faceCount = FaceCountOf(faceInfo);
  ImageDescriptor* quarter = &ctx->quarterMask;
  int result = CreateImage(mm, ctx->quarterBgr.width, ctx->quarterBgr.height, kPixelFormatGray, quarter);
  if (result != kRefocusOk) return result;
  if (ctx->stillFrame) {
    if ((result = ResizeImage(mm, pool, &ctx->fitMask, quarter)) != kRefocusOk) return result;
    // The stage reads and writes the same quarter mask, with quarterBgr as the image it follows.
    if ((result = RefineMaskStage(mm, pool, quarter, &ctx->quarterBgr, &opt, quarter)) != kRefocusOk) return result;
  } else {
    // The colour image is smoothed in place before it guides the filter, so fitBgr and fitMask are
    // both changed when this branch ends.
    if ((result = BoxFilterBgrImage(mm, pool, &ctx->fitBgr, &ctx->fitBgr, 1)) != kRefocusOk) return result;
    if ((result = GuidedFilterImage(mm, &ctx->fitBgr, &ctx->fitMask, nullptr, 3, 0, 2)) != kRefocusOk) return result;
    // The order of the two curves matters: a level x ends as MaskConcaveLut[MaskConvexLut[x]], and
    // swapping them would give other values.
    ApplyLut(&ctx->fitMask, MaskConvexLut);
    ApplyLut(&ctx->fitMask, MaskConcaveLut);
    if ((result = ResizeImage(mm, pool, &ctx->fitMask, quarter)) != kRefocusOk) return result;
  }
  // Both branches end in this in-place box filter, so still and preview masks get the same last
  // smoothing before export and inversion.
  if ((result = BoxFilterCore(mm, pool, quarter->plane[0], quarter->width, quarter->height, quarter->pitch[0],
                              quarter->plane[0], quarter->pitch[0], 1)) != kRefocusOk) {
    return result;
  }
  if (maskOut && (result = WriteMaskOut(ctx, *frame, quarter, maskOut)) != kRefocusOk) return result;
  InvertPlane(quarter);
  return kRefocusOk;
}

int RefocusRefineMask(RefocusContext* ctx, uint32_t callFlags, const RefocusFaceInfo* faceInfo,
                      const RefocusParam* param, ImageDescriptor* maskOut) {
  // The argument checks run inside the guarded call too, and their result codes are passed on to
  // the caller.
  return RunGuarded([&] { return RefineMask(ctx, callFlags, faceInfo, param, maskOut); });
}
