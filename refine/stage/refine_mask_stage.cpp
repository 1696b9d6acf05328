/*
 * Refines a mask in place along one of two paths that share their argument checks and their
 * ending. The solver path runs the solver, the smoothing and a box mean in turn, each reading what
 * the last one left in the mask; the guided path is a single filter call. A failing step ends the
 * chain at once, so later steps never run on its output.
 */
#include "refine/stage/refine_mask_stage.h"

#include <algorithm>

#include "refine/smooth/domain_transform.h"
#include "refine/stage/bilateral_solver_driver.h"
#include "refine/stage/mask_contrast_lut.h"
#include "refine/stage/mask_median.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/guided_filter_image.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"

namespace {

constexpr float kSmoothingSigmaS = 100.0f;
constexpr float kSmoothingSigmaR = 50.0f;

int CheckArguments(const ImageDescriptor* aux, const ImageDescriptor* guide, const RefineOptions* opt,
                   const ImageDescriptor* mask) {
  if (!aux || !guide || !aux->plane[0] || !mask || !opt || !guide->plane[0]) return kRefocusBadArgument;
  if (!mask->plane[0] || mask->format != kPixelFormatGray) return kRefocusBadArgument;
  if (mask->width != guide->width || mask->height != guide->height) return kRefocusBadArgument;
  return kRefocusOk;
}

// What both paths do after their main filtering.
int Finish(const RefineOptions& opt, ImageDescriptor* mask) {
  int result = kRefocusOk;
  // The copy is taken before the median and the curve, so the receiver gets the mask without them
  // even when medianAndLut is set.
  if (opt.copyTo && (result = CopyImage(mask, opt.copyTo)) != kRefocusOk) return result;
  if (!opt.medianAndLut) return kRefocusOk;
  if ((result = MedianFilterMask(mask, RefineMedianSize(mask->width, mask->height))) != kRefocusOk) return result;
  return ApplyLut(mask, MaskContrastLut);
}

}  // namespace

int32_t RefineGuidedRadius(int32_t width, int32_t height, float subjectFraction) {
  float fraction = std::min(subjectFraction, 0.3f);
  // Written as a negated comparison so that a NaN, which std::min passes through from its first
  // argument, also becomes 0 along with negative fractions.
  if (!(fraction > 0.0f)) fraction = 0.0f;
  // A 3024 x 4032 guide with fraction 0.5 is capped at 0.3 and gives 54.43, so radius 54; at 640 x
  // 480 with fraction 0.1 the 2.88 truncates to 2 and is raised to 5.
  const int32_t radius = static_cast<int32_t>(static_cast<float>(std::min(width, height)) * 0.06f * fraction);
  return std::max(radius, 5);
}

int RefineMaskStage(MemMgr mm, TaskPool* pool, const ImageDescriptor* aux, const ImageDescriptor* guide,
                    RefineOptions* opt, ImageDescriptor* mask) {
  int result = CheckArguments(aux, guide, opt, mask);
  if (result != kRefocusOk) return result;
  if (!opt->useSolver) {
    // This changes the caller's record and fixes the scale at 2 for this route; scale 8 is reached
    // only by calling RefineMaskGuided directly.
    opt->wideScale = 0;
    return RefineMaskGuided(mm, pool, aux, guide, opt, mask);
  }
  // The mask is both target and destination, so the driver skips its copy; the 1 asks for a box
  // mean before the confidence is computed.
  if ((result = BilateralSolverDriver(mm, pool, mask, 1, guide, &kRefineSolverParams, kRefineConfidenceGain, mask)) !=
      kRefocusOk) {
    return result;
  }
  if ((result = DomainTransformSmoothPlane(pool, mask, kSmoothingSigmaS, kSmoothingSigmaR, 1)) != kRefocusOk) {
    return result;
  }
  if ((result = BoxFilterImage(mm, pool, mask, mask, 1)) != kRefocusOk) return result;
  return Finish(*opt, mask);
}

int RefineMaskGuided(MemMgr mm, TaskPool* /*pool*/, const ImageDescriptor* aux, const ImageDescriptor* guide,
                     const RefineOptions* opt, ImageDescriptor* mask) {
  // Checked again because this function can also be called without going through RefineMaskStage.
  int result = CheckArguments(aux, guide, opt, mask);
  if (result != kRefocusOk) return result;
  const int32_t radius = RefineGuidedRadius(guide->width, guide->height, opt->subjectFraction);
  const int32_t scale = opt->wideScale ? 8 : 2;
  if ((result = GuidedFilterImage(mm, guide, mask, nullptr, radius, 0, scale)) != kRefocusOk) return result;
  return Finish(*opt, mask);
}
