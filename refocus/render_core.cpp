// RenderRefocusCore: which renderer draws the frame, and the highlight
// weights it draws with.
#include "refocus/render_core.h"

#include <algorithm>

#include "qvx/mat.h"
#include "qvx/resize.h"
#include "qvx/types.h"
#include "refine/scatter/scatter_discs.h"
#include "refine/scatter/scatter_weight_maps.h"
#include "refocus/bokeh_scatter_render.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/highlight_weight.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/prior/orientation_profile.h"
#include "refocus/pyramid_blur_render.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"
#include "refocus/still_render_paths.h"

namespace {

// Draws one frame with the renderer that its kind and call flags select, after preparing the
// inputs that renderer needs. RenderRefocusCore turns the strength into fixed point and branches
// to still, asynchronous preview or ordinary preview rendering. The first two can build highlight
// weights from luma into images kept in the context. All three read masks and reduced frames that
// earlier stages left in the context, so those must belong to the frame being drawn. In the
// context's masks 255 stands for background and 0 for the subject.
constexpr float kMinChromaBoost = 0.05f;
constexpr int32_t kHighlightMaskThreshold = 200;
constexpr int32_t kStillLumaBoxRadius = 3;

bool HasPlane0(const ImageDescriptor& image) { return image.plane[0] != nullptr; }

// Filters at the size of `to`, so `from` needs at least that many columns and rows.
int BoxLumaInto(MemMgr mm, TaskPool* pool, const ImageDescriptor& from, ImageDescriptor* to, int32_t radius) {
  return BoxFilterCore(mm, pool, from.plane[0], to->width, to->height, from.pitch[0], to->plane[0], to->pitch[0],
                       radius);
}

int32_t HighlightRadius(const ImageDescriptor& mask, int32_t strengthQ8) {
  return StillHighlightRadius(mask.width, mask.height, strengthQ8);
}

// The still highlight weights into ctx->stillHighlight (made like `mask`):
// from the full frame's luma for the Yuv path, from the half or quarter
// frame otherwise; weights stay only where the mask is clear background.
int BuildStillHighlights(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, uint32_t pathFlags,
                         bool halfMaskFlag, const ImageDescriptor& mask, int32_t strengthQ8) {
  const BokehParam* bokeh = param->blurParam.pBokehParam;
  // Threshold and gain come from this record, so null is refused; RenderStill relies on this when
  // it reads bokeh->shape afterwards.
  if (!bokeh) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  ImageDescriptor* out = &ctx->stillHighlight;
  int r = CreateImageLike(mm, &mask, out);
  if (r != kRefocusOk) return r;
  // BuildHighlightWeight takes percent before gain, the two mask builders take gain before
  // percent. Both are int32_t, so a swap would compile unnoticed.
  const int32_t percent = bokeh->bokehThld, gain = bokeh->bokehLevel;
  const bool luma = param->highlightMethod == 0;
  // This branch ignores highlightMethod. The full-size blur goes into a temporary because src is
  // only read.
  if (pathFlags == 0) {
    const qvx::Mat frame(src->height, src->width, QVX_8UC1, src->plane[0], src->pitch[0]);
    qvx::Mat boxed(src->height, src->width, QVX_8UC1);
    if ((r = BoxFilterCore(mm, pool, frame.data, frame.cols, frame.rows, frame.step, boxed.data, boxed.step,
                           kStillLumaBoxRadius)) != kRefocusOk) {
      return r;
    }
    if (ctx->cfgExternalMask) {
      r = ResizePlane(mm, pool, boxed.data, boxed.cols, boxed.rows, boxed.step, 1, out->plane[0], out->width,
                      out->height, out->pitch[0]);
      if (r != kRefocusOk) return r;
    } else {
      // A header over out's own plane, so the area-averaged luma lands in out without another
      // copy.
      qvx::Mat small(out->height, out->width, QVX_8UC1, out->plane[0], out->pitch[0]);
      qvx::resize(boxed, small, qvx::Size(out->width, out->height), qvx::INTER_AREA);
    }
    // quarterBgr is used only for its size here; taking the smaller of the two sizes keeps the
    // in-place pass inside out.
    const int32_t w = std::min(ctx->quarterBgr.width, out->width), h = std::min(ctx->quarterBgr.height, out->height);
    BuildHighlightWeight(out->plane[0], out->pitch[0], out->plane[0], out->pitch[0], w, h, percent, gain);
  } else {
    const ImageDescriptor& frame = halfMaskFlag ? ctx->halfFrame : ctx->quarterFrame;
    // The builders below walk frame and out with shared dimensions, so the reduced frame must
    // match the mask that out was made from.
    if (frame.width != out->width || frame.height != out->height || !HasPlane0(frame)) return kRefocusBadArgument;
    if (luma) {
      const int32_t w = halfMaskFlag ? frame.width : std::min(ctx->quarterBgr.width, out->width);
      const int32_t h = halfMaskFlag ? frame.height : std::min(ctx->quarterBgr.height, out->height);
      BuildHighlightWeight(frame.plane[0], frame.pitch[0], out->plane[0], out->pitch[0], w, h, percent, gain);
    } else if (halfMaskFlag) {
      // The half frame's luma is copied without a blur, and the builder then works in place on
      // out. The quarter frame below gets a box blur of radius 1 first.
      if ((r = CopyPlane(frame.plane[0], frame.width, frame.height, frame.pitch[0], 1, out->plane[0], out->pitch[0])) !=
              kRefocusOk ||
          (r = BuildHighlightMask(mm, pool, out, nullptr, gain, percent, HighlightRadius(mask, strengthQ8), out)) !=
              kRefocusOk) {
        return r;
      }
    } else {
      if ((r = BoxLumaInto(mm, pool, frame, out, 1)) != kRefocusOk ||
          (r = BuildHighlightMaskByLevel(mm, pool, out, nullptr, gain, percent,
                                         HighlightRadius(ctx->quarterMask, strengthQ8), out)) != kRefocusOk) {
        return r;
      }
    }
  }
  // All branches meet here with their weights in out. The mask is still without the ramp prior,
  // which RenderStill applies later and into a separate image.
  return MarkBelowThreshold(out->plane[0], out->width, out->height, out->pitch[0], mask.plane[0], mask.pitch[0],
                            kHighlightMaskThreshold);
}

// Fine grain wins when both configuration bits are set.
int32_t GrainModeOf(uint32_t configFlags) {
  if (configFlags & kConfigFineGrain) return kGrainFine;
  if (configFlags & kConfigTileGrain) return kGrainTiles;
  return kGrainNone;
}

// The scatter renderer's level map of a still frame: the caller's prior mask
// (8-bit, the render's size) or the ramped mask, with an external mask only.
int StillLevelMap(const RefocusContext* ctx, const RefocusParam* param, const ImageDescriptor& frame,
                  const ImageDescriptor* rampedMask, const ImageDescriptor** levelMap) {
  *levelMap = nullptr;
  // Success with a null map: without an external mask the caller's prior is not even checked.
  if (!ctx->cfgExternalMask) return kRefocusOk;
  // rampedMask is null when the context has no ramp prior, so this too can succeed with a null
  // map.
  if (!param->prior) {
    *levelMap = rampedMask;
    return kRefocusOk;
  }
  const ImageDescriptor* given = param->prior->mask;
  // The map is used as it stands, without resizing or conversion, so a 16-bit prior or one of
  // another size is refused here. The result borrows the caller's image.
  if (!given || given->format != kPixelFormatGray || !given->plane[0] || given->width != frame.width ||
      given->height != frame.height) {
    return kRefocusBadArgument;
  }
  *levelMap = given;
  return kRefocusOk;
}

// The order matters: the half mask must exist before the highlights are sized from it, and
// highlights and ramped mask must be ready before their addresses reach a renderer.
int RenderStill(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, uint32_t pathFlags,
                bool halfMaskFlag, ImageDescriptor* dst, int32_t strengthQ8) {
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  int r = kRefocusOk;
  if (halfMaskFlag) {
    // The refinement of still frames makes only the quarter mask.
    const ImageDescriptor& q = ctx->quarterMask;
    // A 480 x 270 quarter mask gives a 960 x 540 half mask.
    if ((r = CreateImage(mm, 2 * q.width, 2 * q.height, kPixelFormatGray, &ctx->halfMask)) != kRefocusOk ||
        (r = UpscaleImage2x(mm, pool, &q, &ctx->halfMask)) != kRefocusOk) {
      return r;
    }
  }
  ImageDescriptor* mask = halfMaskFlag ? &ctx->halfMask : &ctx->quarterMask;
  ImageDescriptor* frame = halfMaskFlag ? &ctx->halfFrame : &ctx->quarterFrame;
  const BokehParam* bokeh = param->blurParam.pBokehParam;
  const bool highlights = ctx->highlightRequested != 0;
  if (highlights &&
      (r = BuildStillHighlights(ctx, src, param, pathFlags, halfMaskFlag, *mask, strengthQ8)) != kRefocusOk) {
    return r;
  }
  // When highlights are requested, bokeh is non-null by now, since BuildStillHighlights has
  // refused null. Otherwise bokeh may be null and is not dereferenced here.
  StillRenderParams params{strengthQ8,
                           highlights ? &ctx->stillHighlight : nullptr,
                           highlights ? bokeh->shape : nullptr,
                           GrainModeOf(ctx->configFlags),
                           ctx->cfgExternalMask,
                           nullptr,
                           0};
  // Lives at function scope because params, and possibly the scatter maps, point to it until the
  // renderer returns.
  LocalImage ramped(mm);
  // The ramp is written to its own image, so the renderers receive the plain mask as well as the
  // ramped one.
  if (ctx->rampPrior) {
    int32_t minimum = 255;
    if ((r = ramped.CreateLike(mask)) != kRefocusOk ||
        (r = RampPriorApply(&ctx->rampPrior, mask, ramped.get(), 0, &minimum)) != kRefocusOk) {
      return r;
    }
    params.rampedMask = ramped.get();
    params.rampMin = minimum;
  }
  // Always the quarter mask: kCallHalfSizeMask is itself one of the path bits, so RefocusRender
  // cannot combine pathFlags 0 with a half mask.
  if (pathFlags == 0) return RenderBlurPathYuv(mm, pool, src, &ctx->quarterMask, &params, dst);
  // Scatter takes precedence over the two paths below. With kCallScatterRender and
  // kCallHalfSizeMask both set, it runs on the half frame and half mask.
  if (ctx->scatterRequested) {
    ScatterMaps maps{highlights ? &ctx->stillHighlight : nullptr, nullptr,
                     StillScatterMaxLevel(mask->width, mask->height, strengthQ8), 0};
    if ((r = StillLevelMap(ctx, param, *frame, params.rampedMask, &maps.levelMap)) != kRefocusOk) return r;
    // The boost scales chroma by the highlight weights: nothing without them.
    if (bokeh && highlights && bokeh->chromaBoost >= kMinChromaBoost &&
        (r = BoostChromaByLevel(frame, mask, &ctx->stillHighlight, frame, bokeh->bokehLevel, bokeh->chromaBoost)) !=
            kRefocusOk) {
      return r;
    }
    // The chroma boost above works in place, so the context's half or quarter frame keeps the
    // boosted colours after this call.
    return RenderBokehScatter(ctx, src, frame, mask, &maps, dst, 0, param->restoreSharp,
                              halfMaskFlag ? &ctx->halfMask : nullptr);
  }
  // kCallRenderPathSelect is not tested by itself: non-zero path flags with neither scatter nor
  // half mask end in the Full path.
  if (halfMaskFlag) return RenderBlurPathSimple(ctx, src, &ctx->halfMask, &params, dst);
  return RenderBlurPathFull(ctx, src, &ctx->quarterMask, &params, dst, 1);
}

// Asynchronous preview: the scatter renderer on the half frame (the full
// frame with direct output), highlights from its luma.
int RenderAsyncPreview(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param,
                       ImageDescriptor* dst) {
  const BokehParam* bokeh = param->blurParam.pBokehParam;
  // Required even if the call did not ask for highlights, because this path builds the weights
  // without looking at highlightRequested.
  if (!bokeh) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  const ImageDescriptor* mask = &ctx->halfMask;
  // With direct output halfMask has the full frame's size, so the one size check below serves both
  // guides.
  const ImageDescriptor* guide = ctx->directOutput ? src : &ctx->halfFrame;
  if (!HasPlane0(*mask) || guide->width != mask->width || guide->height != mask->height || !guide->plane[0]) {
    return kRefocusBadArgument;
  }
  // Used as an index into DiscPadding below, hence the limit to 0 through 58.
  const int32_t level = std::clamp(ctx->effectiveLevel, 0, kTopBlurLevel);
  LocalImage levelImage(mm), boosted(mm);
  int r = kRefocusOk;
  // Passes both levels on: effectiveLevel may have been smoothed by face size, while blurLevel is
  // the one the caller's strength gave.
  if (ctx->cfgExternalMask && ((r = levelImage.CreateLike(mask)) != kRefocusOk ||
                               (r = ApplyOrientationProfile(mm, pool, mask, levelImage.get(), ctx->faceOrient[0], 0,
                                                            ctx->effectiveLevel, ctx->blurLevel)) != kRefocusOk)) {
    return r;
  }
  ImageDescriptor* highlight = &ctx->previewHighlight;
  if ((r = CreateImageLike(mm, mask, highlight)) != kRefocusOk ||
      (r = BoxLumaInto(mm, pool, *guide, highlight, 1)) != kRefocusOk) {
    return r;
  }
  // Method 0 skips the chroma boost here, whereas the still scatter path boosts whatever the
  // method.
  if (param->highlightMethod == 0) {
    BuildHighlightWeight(highlight->plane[0], highlight->pitch[0], highlight->plane[0], highlight->pitch[0],
                         highlight->width, highlight->height, bokeh->bokehThld, bokeh->bokehLevel);
  } else {
    if ((r = BuildHighlightMaskByLevel(mm, pool, highlight, nullptr, bokeh->bokehLevel, bokeh->bokehThld,
                                       2 * DiscPadding[level] - 1, highlight)) != kRefocusOk) {
      return r;
    }
    if (bokeh->chromaBoost >= kMinChromaBoost) {
      // With direct output the guide is the caller's frame, which the engine
      // only reads: the boost goes into a copy.
      ImageDescriptor* target = &ctx->halfFrame;
      if (ctx->directOutput) {
        if ((r = boosted.CreateLike(guide)) != kRefocusOk) return r;
        target = boosted.get();
      }
      // Without direct output guide and target are the same half frame, so the boost happens in
      // place.
      if ((r = BoostChromaByLevel(guide, mask, highlight, target, bokeh->bokehLevel, bokeh->chromaBoost)) !=
          kRefocusOk) {
        return r;
      }
      // The scatter renderer must sample the boosted picture; a copy in `boosted` stays alive
      // until this function returns.
      guide = target;
    }
  }
  // Without an external mask no level image was made, and the mask itself serves as the level map.
  const ScatterMaps maps{highlight, ctx->cfgExternalMask ? levelImage.get() : mask, level, 0};
  return RenderBokehScatter(ctx, src, guide, mask, &maps, dst, 1, 1, mask);
}

}  // namespace

// For a 960 x 540 mask at strength 1.0 (strengthQ8 256), 540 x 256 x 0.022 / 255 is about 11.93,
// which truncates to 11. At strength 16 (4096) the result is about 190 and is cut to 58.
int32_t StillScatterMaxLevel(int32_t maskWidth, int32_t maskHeight, int32_t strengthQ8) {
  // The first product is 32-bit integer arithmetic; with strengthQ8 at most 4096 it fits for a
  // shorter side up to 524287.
  const double level = std::min(maskWidth, maskHeight) * strengthQ8 * 0.022 / 255;
  return static_cast<int32_t>(std::clamp(level, 0.0, double{kTopBlurLevel}));
}

// A shorter side of 540 at strengthQ8 256 gives about 6.78, so radius 6; a side of 270 gives 3.
// There is no upper limit here, and small masks or low strengths can give 0.
int32_t StillHighlightRadius(int32_t maskWidth, int32_t maskHeight, int32_t strengthQ8) {
  return static_cast<int32_t>(std::min(maskWidth, maskHeight) * strengthQ8 * 0.0125 / 255);
}

int RenderRefocusCore(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, uint32_t pathFlags,
                      uint32_t placeholderFlag, uint32_t halfMaskFlag, ImageDescriptor* dst) {
  if (!ctx || !src || !param || !dst) return kRefocusBadArgument;
  // Reads blurParam, which shares a union with blendParam, so param must be a render frame's. The
  // strength limit of 0 to 16 makes the result 0 to 4096.
  const int32_t strengthQ8 = StrengthQ8Of(RenderStrength(param));
  // Tested first, so a still frame takes this route even when asynchronous preview is configured.
  // halfMaskFlag arrives as the raw call bit and becomes a bool here.
  if (ctx->stillFrame) return RenderStill(ctx, src, param, pathFlags, halfMaskFlag != 0, dst, strengthQ8);
  if (ctx->cfgAsyncPreview) return RenderAsyncPreview(ctx, src, param, dst);
  int r = kRefocusOk;
  // Unlike the still path, this overwrites halfMask with its ramped form, and no minimum is asked
  // for.
  if (ctx->rampPrior &&
      (r = RampPriorApply(&ctx->rampPrior, &ctx->halfMask, &ctx->halfMask, 0, nullptr)) != kRefocusOk) {
    return r;
  }
  // The placeholder and pre-blur entries carry raw flag bits, such as 0x100000, not 0 or 1.
  const PyramidParams params{strengthQ8, placeholderFlag, 0, ctx->configFlags & kConfigNoHalfPreBlur,
                             static_cast<uint32_t>(param->doubleLevel)};
  return RenderPyramidBlur(ctx, src, &ctx->halfMask, &params, dst);
}
