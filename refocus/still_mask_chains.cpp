#include "refocus/still_mask_chains.h"

#include <algorithm>
#include <cmath>

#include "refine/mask/joint_bilateral_upsample.h"
#include "refine/mask/mask_confidence.h"
#include "refine/mask/merge_masks.h"
#include "refine/solver/bilateral_solver_run.h"
#include "refine/stage/mask_contrast_lut.h"
#include "refine/stage/mask_median.h"
#include "refine/stage/refine_mask_stage.h"
#include "refine/stage/refine_with_guided_filter.h"
#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/guided_filter_image.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/mask_tone_tables.h"
#include "refocus/resample/image_resize.h"

namespace {

// A fraction that is negative or not a number counts as none.
float RootOfFraction(float subjectFraction) { return subjectFraction > 0.0f ? std::sqrt(subjectFraction) : 0.0f; }

// A copy of `image` for the call: the value before a filter, for a merge.
int KeepCopy(const ImageDescriptor& image, LocalImage* copy) {
  const int result = copy->CreateLike(&image);
  return result != kRefocusOk ? result : CopyImage(&image, copy->get());
}

// The network mask in the chains' polarity and range: inverted, stretched.
void InvertAndStretch(ImageDescriptor* mask) {
  InvertPlane(mask);
  ApplyLut(mask, MaskStretchLut);
}

// Mode 0: the fitted mask through the guided path of the refinement stage at
// quarter size, merged with itself as it was.
int GuidedQuarterChain(RefocusContext* ctx) {
  MemMgr mm = ctx->memMgr;
  InvertPlane(&ctx->fitMask);
  int result = ResizeImage(mm, ctx->kernelPool, &ctx->fitMask, &ctx->quarterMask);
  if (result != kRefocusOk) return result;
  LocalImage before(mm);
  if ((result = KeepCopy(ctx->quarterMask, &before)) != kRefocusOk) return result;
  // An external mask without the solver is refined against the luma alone.
  const ImageDescriptor* guide = &ctx->quarterBgr;
  LocalImage gray(mm);
  if (ctx->cfgExternalMask && !ctx->useSolver) {
    const ImageDescriptor& bgr = ctx->quarterBgr;
    if ((result = gray.Create(bgr.width, bgr.height, kPixelFormatGray)) != kRefocusOk) return result;
    ConvertBgrToGray(bgr.plane[0], bgr.width, bgr.height, bgr.pitch[0], gray->plane[0], gray->pitch[0]);
    guide = gray.get();
  }
  RefineOptions none{};
  if ((result = RefineMaskStage(mm, ctx->kernelPool, &ctx->quarterMask, guide, &none, &ctx->quarterMask)) !=
      kRefocusOk) {
    return result;
  }
  if ((result = MergeMasks(&ctx->quarterMask, before.get(), &ctx->quarterMask, nullptr)) != kRefocusOk) return result;
  return ApplyLut(&ctx->quarterMask, MaskFinishLut);
}

// Mode 1: the fitted mask inverted and resized, nothing else.
int PlainChain(RefocusContext* ctx) {
  InvertPlane(&ctx->fitMask);
  return ResizeImage(ctx->memMgr, ctx->kernelPool, &ctx->fitMask, &ctx->quarterMask);
}

// Mode 2: the network mask filtered at the network's size against its input.
int NetworkSizeChain(RefocusContext* ctx) {
  MemMgr mm = ctx->memMgr;
  ImageDescriptor* net = &ctx->netMask;
  InvertAndStretch(net);
  LocalImage before(mm);
  int result = KeepCopy(*net, &before);
  if (result != kRefocusOk) return result;
  if ((result = GuidedFilterImage(mm, &ctx->netInput, net, nullptr, 1, 0, 1)) != kRefocusOk) return result;
  if ((result = MergeMasks(net, before.get(), net, nullptr)) != kRefocusOk) return result;
  const int32_t radius =
      std::max(1, static_cast<int32_t>(0.003 * static_cast<double>(std::min(net->width, net->height)) + 0.5));
  if ((result = BoxFilterImage(mm, ctx->kernelPool, net, net, radius)) != kRefocusOk) return result;
  ApplyLut(net, MaskFinishLut);
  if ((result = ResizeImage(mm, ctx->kernelPool, net, &ctx->quarterMask)) != kRefocusOk) return result;
  return ApplyLut(&ctx->quarterMask, MaskFinishLut);
}

// Mode 3: the network mask brought to quarter size by guided upsampling
// against the quarter frame, a median, and a merge with its plain resize.
int GuidedUpsampleChain(RefocusContext* ctx) {
  MemMgr mm = ctx->memMgr;
  ImageDescriptor* quarter = &ctx->quarterMask;
  InvertAndStretch(&ctx->netMask);
  int result = RefineWithGuidedFilter(&ctx->netInput, &ctx->netMask, &ctx->quarterBgr, ctx->subjectFraction, quarter);
  if (result != kRefocusOk) return result;
  LocalImage before(mm);
  if ((result = KeepCopy(*quarter, &before)) != kRefocusOk) return result;
  if ((result = MedianFilterMask(quarter, StillMedianSize(quarter->width, quarter->height, ctx->subjectFraction))) !=
      kRefocusOk) {
    return result;
  }
  LocalImage resized(mm);
  if ((result = resized.CreateLike(quarter)) != kRefocusOk) return result;
  if ((result = ResizeImage(mm, ctx->kernelPool, &ctx->netMask, resized.get())) != kRefocusOk) return result;
  if ((result = MergeMasks(quarter, resized.get(), quarter, before.get())) != kRefocusOk) return result;
  return ApplyLut(quarter, MaskFinishLut);
}

// Mode 4: the fitted mask upsampled along the quarter frame's colours; the
// subject stays 255.
int JointBilateralChain(RefocusContext* ctx) {
  const int result = UpsampleMaskJointBilateral(ctx->memMgr, ctx->kernelPool, &ctx->fitMask, &ctx->quarterFrame, 1, 1,
                                                &ctx->quarterMask, 3.0f);
  return result != kRefocusOk ? result : ApplyLut(&ctx->quarterMask, MaskContrastLut);
}

// Mode 5: the network mask at quarter size through the bilateral solver with
// an eroded confidence, a light guided filter, a median and the tone tables.
int SolverChain(RefocusContext* ctx) {
  MemMgr mm = ctx->memMgr;
  ImageDescriptor* quarter = &ctx->quarterMask;
  const ImageDescriptor& guide = ctx->quarterBgr;
  const int32_t w = quarter->width, h = quarter->height;
  InvertAndStretch(&ctx->netMask);
  int result = ResizeImage(mm, ctx->kernelPool, &ctx->netMask, quarter);
  if (result != kRefocusOk) return result;
  // At the mask's own pitch, as the confidence builder writes it.
  LocalImage confidence(mm);
  if ((result = confidence.CreateLike(quarter)) != kRefocusOk) return result;
  if (confidence->pitch[0] != quarter->pitch[0]) return kRefocusBadArgument;
  if ((result = MaskConfidenceEroded(mm, ctx->kernelPool, quarter->plane[0], w, h, quarter->pitch[0],
                                     ctx->subjectFraction, confidence->plane[0])) != kRefocusOk) {
    return result;
  }
  const int32_t bin = StillSolverBinWidth(w, h, ctx->subjectFraction);
  const BilateralSolverParams params = {25, bin, 2 * bin, 128.0f};
  if ((result = BilateralSolverRun(ctx->kernelPool, guide.plane[0], w, h, guide.pitch[0], quarter->plane[0],
                                   quarter->pitch[0], confidence->plane[0], confidence->pitch[0], &params,
                                   quarter->plane[0], quarter->pitch[0])) != kRefocusOk) {
    return result;
  }
  if ((result = GuidedFilterImage(mm, &guide, quarter, nullptr, 1, 0, 2)) != kRefocusOk) return result;
  ApplyLut(quarter, MaskStretchLut);
  if ((result = MedianFilterMask(quarter, StillMedianSize(w, h, ctx->subjectFraction))) != kRefocusOk) return result;
  return ApplyLut(quarter, MaskFinishLut);
}

}  // namespace

int32_t StillSolverBinWidth(int32_t width, int32_t height, float subjectFraction) {
  const float c = std::round(RootOfFraction(subjectFraction) * 0.025f * static_cast<float>(std::min(width, height)));
  if (c <= 6.0f) return 6;
  if (c >= 17.0f) return 16;
  return static_cast<int32_t>(c) & ~1;
}

int32_t StillMedianSize(int32_t width, int32_t height, float subjectFraction) {
  const double m =
      static_cast<double>(RootOfFraction(subjectFraction)) * 0.02 * static_cast<double>(std::min(width, height)) + 0.5;
  // Above the largest window the library takes, the size is that window.
  const int32_t size = m >= 255.0 ? 255 : static_cast<int32_t>(m) | 1;
  return std::max(size, 7);
}

int RunStillMaskChain(RefocusContext* ctx, int32_t mode) {
  switch (mode) {
    case 0:
      return GuidedQuarterChain(ctx);
    case 1:
      return PlainChain(ctx);
    case 2:
      return NetworkSizeChain(ctx);
    case 3:
      return GuidedUpsampleChain(ctx);
    case 4:
      return JointBilateralChain(ctx);
    case 5:
      return SolverChain(ctx);
    default:
      return kRefocusBadArgument;
  }
}
