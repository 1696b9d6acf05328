/*
 * Turns a sharp YUV frame and a gray blur mask into a frame with a blurred background, by one of
 * three paths. Each path checks formats and sizes, halves the mask, runs RenderLensBlur on a
 * reduced frame and mixes sharp pixels back where the mask is low. The Yuv path makes its own
 * reduced frame and does that mixing last, at full size. The other two need quarterFrame or
 * halfFrame of the context filled beforehand, blend at half the frame's size and, once enlarged,
 * copy source pixels back with RestoreSharpPixels. A failing step ends the path with its result,
 * when dst may already have been written.
 */
#include "refocus/still_render_paths.h"

#include <algorithm>
#include <cstddef>

#include "refine/grain/grain_noise.h"
#include "refine/lensblur/lens_blur.h"
#include "refine/scatter/scatter_weight_maps.h"
#include "refine/stage/mask_contrast_lut.h"
#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/level_blend.h"
#include "refocus/image/band_workspace.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/resample/downscale.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"

namespace {

constexpr int32_t kBands = 4;
// Shape pixels at or above it are the aperture: with 0 every pixel of the
// shape image would be, and any shape would blur as a square.
constexpr int32_t kShapeThreshold = 128;
constexpr int32_t kHighlightMaskThreshold = 128;
// Reaches the tiled grain only; the fine grain takes no amplitude from here.
constexpr int32_t kGrainAmplitude = 8;
constexpr int32_t kRestoreThreshold = 5;
// Radius 3 means a 7 x 7 window: a lone 255 among zeros averages about 5.2 and two average about
// 10.4, so the restore keeps to pixels whose surroundings are almost wholly subject.
constexpr int32_t kRestoreBoxRadius = 3;
// strengthQ8 x k from which the Simple path's size reaches 16.
constexpr int32_t kSimpleSmoothingProduct = 4080;

bool IsYuv(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

// A null image gives false. When a caller passes the image's own width and height, only the format
// and the plane are really tested.
bool IsGrayOf(const ImageDescriptor* image, int32_t width, int32_t height) {
  return image && image->format == kPixelFormatGray && image->plane[0] && image->width == width &&
         image->height == height;
}

// Pitches are not compared, so the two frames may have different row padding. Neither pointer is
// tested here; callers do that first.
bool SameFrame(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a->format == b->format && a->width == b->width && a->height == b->height;
}

// The lens blur's options when highlights were built: their weights, the
// shape and its threshold. False (no options) without them.
bool HighlightOptions(const StillRenderParams* params, LensBlurOptions* opt) {
  // The shape travels inside the options, so without a highlight plane a given shape has no
  // effect.
  const ImageDescriptor* h = params->highlight;
  if (!h || !h->plane[0]) return false;
  *opt = LensBlurOptions{h->plane[0], h->pitch[0], nullptr, 0, params->shape, kShapeThreshold};
  return true;
}

// The highlights, when given, must cover the image the lens blur reads.
bool HighlightFits(const StillRenderParams* params, const ImageDescriptor* mask) {
  const ImageDescriptor* h = params->highlight;
  return !h || !h->plane[0] || IsGrayOf(h, mask->width, mask->height);
}

// Filters plane 0 in place and leaves the chroma as it is.
int BoxLuma(MemMgr mm, TaskPool* pool, ImageDescriptor* image, int32_t width, int32_t height, int32_t radius) {
  return BoxFilterCore(mm, pool, image->plane[0], width, height, image->pitch[0], image->plane[0], image->pitch[0],
                       radius);
}

// levelMap must cover the image's width and height, since only its pitch is passed on. Only the
// tiled grain reads it. A mode other than the two grains leaves the image unchanged and counts as
// success.
int AddGrain(MemMgr mm, int32_t mode, ImageDescriptor* image, const ImageDescriptor* levelMap) {
  uint8_t* luma = image->plane[0];
  if (mode == kGrainTiles) {
    return AddGrainNoise(mm, luma, image->width, image->height, image->pitch[0], levelMap->plane[0], levelMap->pitch[0],
                         luma, kGrainAmplitude);
  }
  if (mode == kGrainFine) return AddGrainNoiseFine(mm, luma, image->width, image->height, image->pitch[0]);
  return kRefocusOk;
}

// The chroma planes of `from` copied into `to` (same format and size).
void CopyChroma(const ImageDescriptor* from, ImageDescriptor* to) {
  const int32_t rows = from->height / 2;
  if (from->format == kPixelFormatI420) {
    for (int32_t p = 1; p <= 2; ++p)
      CopyPlane(from->plane[p], from->width / 2, rows, from->pitch[p], 1, to->plane[p], to->pitch[p]);
  } else {
    // NV12 and NV21 keep both chroma values side by side in one plane, so width / 2 counts pairs
    // of two bytes here, not single samples.
    CopyPlane(from->plane[1], from->width / 2, rows, from->pitch[1], 2, to->plane[1], to->pitch[1]);
  }
}

}  // namespace

// The product is cut, not rounded: a 1000 x 750 mask gives 18.75 and so 18. A shorter side under
// 40 gives 0, which the two size functions below raise to 1.
int32_t StillBlurScale(int32_t maskWidth, int32_t maskHeight) {
  return static_cast<int32_t>(static_cast<float>(std::min(maskWidth, maskHeight)) * 0.025f);
}

// The shift divides by 256, so with a scale of 18 a strength of 256 gives 18 but 255 gives 4590 >>
// 8 = 17.
int32_t YuvPathBlurSize(int32_t strengthQ8, int32_t maskWidth, int32_t maskHeight) {
  return std::max(1, (strengthQ8 * StillBlurScale(maskWidth, maskHeight)) >> 8);
}

// Dividing by 255 lets strength 255 reach the whole scale: 255 x 18 / 255 = 18, one more than the
// Yuv path gives for the same input.
int32_t ReducedPathBlurSize(int32_t strengthQ8, int32_t maskWidth, int32_t maskHeight) {
  return std::max(1, strengthQ8 * StillBlurScale(maskWidth, maskHeight) / 255);
}

// Half of a mix between 1 and size, weighted by rampMin / 256. With size 18, rampMin 255 gives
// 4591 >> 9 = 8, 128 gives 2432 >> 9 = 4, and 0 gives 0.
int32_t RampBoxRadius(int32_t rampMin, int32_t size) { return ((256 - rampMin) + rampMin * size) >> 9; }

int RenderBlurPathYuv(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* mask,
                      const StillRenderParams* params, ImageDescriptor* dst) {
  if (!src || !params || !dst || !mask || !IsYuv(src->format) || !SameFrame(src, dst)) return kRefocusBadArgument;
  const int32_t mw = mask->width, mh = mask->height;
  // Sides of at least 2 keep the half-size map from getting a side of 0.
  if (!IsGrayOf(mask, mw, mh) || mw < 2 || mh < 2 || !HighlightFits(params, mask)) return kRefocusBadArgument;
  const ImageDescriptor* ramped = params->rampedMask;
  if (ramped && !IsGrayOf(ramped, mw, mh)) return kRefocusBadArgument;
  ScopedBandWorkspace ws(mm, pool);
  LocalImage blurred(mm), map(mm), reduced(mm), halfMap(mm), boxed(mm), fullMask(mm);
  int r = blurred.Create(mw, mh, src->format);
  if (r == kRefocusOk) r = map.CreateLike(mask);
  // A private copy, because the mask is const and the external-mask branch further down filters
  // and tones this map in place.
  if (r == kRefocusOk) r = CopyImage(mask, map.get());
  if (r == kRefocusOk) r = reduced.Create(mw, mh, src->format);
  if (r == kRefocusOk) r = ResizeImage(mm, pool, src, reduced.get());
  if (r != kRefocusOk) return r;
  LensBlurOptions opt{};
  const bool options = HighlightOptions(params, &opt);
  if (options) {
    // Writes into the caller's highlight plane, so the weights stay changed after the call. It has
    // to come before the lens blur, which reads them through opt.
    MarkBelowThreshold(opt.weightPlane, mw, mh, opt.weightPitch, map->plane[0], map->pitch[0], kHighlightMaskThreshold);
  }
  if ((r = halfMap.Create(mw / 2, mh / 2, kPixelFormatGray)) != kRefocusOk) return r;
  if ((r = ResizeImage(mm, pool, map.get(), halfMap.get())) != kRefocusOk) return r;
  const int32_t size = YuvPathBlurSize(params->strengthQ8, mw, mh);
  if ((r = RenderLensBlur(mm, pool, reduced.get(), map.get(), halfMap.get(), size, options ? &opt : nullptr,
                          blurred.get())) != kRefocusOk) {
    return r;
  }
  if (ramped) {
    // Where the ramp prior lowered the mask, a box blur of matching strength
    // takes the lens blur's place.
    if ((r = boxed.CreateLike(blurred.get())) != kRefocusOk) return r;
    if ((r = BoxFilterCore(mm, pool, reduced->plane[0], mw, mh, reduced->pitch[0], boxed->plane[0], boxed->pitch[0],
                           RampBoxRadius(params->rampMin, size))) != kRefocusOk) {
      return r;
    }
    // The box filter wrote only luma; without this copy the boxed image would have undefined
    // chroma when it is blended.
    CopyChroma(reduced.get(), boxed.get());
    // A ramped value of 0 takes the boxed pixel and 255 keeps the lens blur. The result stays in
    // blurred, which the following steps use.
    if ((r = BlendByMask(ws.get(), kBands, boxed.get(), blurred.get(), ramped, 0)) != kRefocusOk) return r;
  }
  if ((r = fullMask.Create(src->width, src->height, kPixelFormatGray)) != kRefocusOk) return r;
  // An external mask is smoothed and toned at its own size and then enlarged. The other masks are
  // enlarged first and toned at full size, and there the blurred luma is smoothed as well.
  if (params->externalMask) {
    if ((r = BoxFilterImage(mm, pool, map.get(), map.get(), 1)) != kRefocusOk) return r;
    if ((r = ApplyLut(map.get(), MaskContrastLut)) != kRefocusOk) return r;
  }
  if ((r = ResizeImage(mm, pool, map.get(), fullMask.get())) != kRefocusOk) return r;
  if (!params->externalMask) {
    if ((r = BoxFilterImage(mm, pool, fullMask.get(), fullMask.get(), 1)) != kRefocusOk) return r;
    if ((r = ApplyLut(fullMask.get(), MaskContrastLut)) != kRefocusOk) return r;
    if ((r = BoxLuma(mm, pool, blurred.get(), mw, mh, 1)) != kRefocusOk) return r;
  }
  // The grain goes in before the enlargement and the last blend, so sharp source pixels cover it
  // in the subject. After the external-mask branch, map is already the toned one.
  if ((r = AddGrain(mm, params->grainMode, blurred.get(), map.get())) != kRefocusOk) return r;
  if ((r = ResizeImage(mm, pool, blurred.get(), dst)) != kRefocusOk) return r;
  // dst holds the enlarged blur at this point and is both input and result of the blend.
  return BlendByMask(ws.get(), kBands, src, dst, fullMask.get(), 0);
}

int RenderBlurPathFull(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                       const StillRenderParams* params, ImageDescriptor* dst, int32_t smoothing) {
  if (!ctx || !src || !mask || !params || !dst || !IsYuv(src->format) || !SameFrame(src, dst)) {
    return kRefocusBadArgument;
  }
  const int32_t mw = mask->width, mh = mask->height;
  const ImageDescriptor* quarter = &ctx->quarterFrame;
  const ImageDescriptor* half = &ctx->halfFrame;
  const ImageDescriptor* ramped = params->rampedMask;
  if (!IsGrayOf(mask, mw, mh) || mw < 2 || mh < 2 || !HighlightFits(params, mask) ||
      (ramped && !IsGrayOf(ramped, mw, mh))) {
    return kRefocusBadArgument;
  }
  // The context's frames must match the mask exactly, because the lens blur reads quarter and mask
  // together and the blend reads half at twice the mask's size.
  if (quarter->format != src->format || quarter->width != mw || quarter->height != mh || half->format != src->format ||
      half->width != 2 * mw || half->height != 2 * mh) {
    return kRefocusBadArgument;
  }
  // The restore reads its map at half the frame's size.
  if (src->width / 2 != 2 * mw || src->height / 2 != 2 * mh) return kRefocusBadArgument;
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  LocalImage halfMap(mm), blurred(mm), upMask(mm), doubled(mm);
  int r = halfMap.Create(mw / 2, mh / 2, kPixelFormatGray);
  if (r != kRefocusOk) return r;
  // smoothing also selects how the mask is halved, not only whether the luma is filtered.
  r = smoothing ? DownscaleHalf(mm, pool, mask->plane[0], mw, mh, mask->pitch[0], halfMap->plane[0], mw / 2, mh / 2,
                                halfMap->pitch[0])
                : ResizeImage(mm, pool, mask, halfMap.get());
  if (r == kRefocusOk) r = blurred.CreateLike(quarter);
  if (r != kRefocusOk) return r;
  LensBlurOptions opt{};
  const bool options = HighlightOptions(params, &opt);
  const int32_t size = ReducedPathBlurSize(params->strengthQ8, mw, mh);
  if ((r = RenderLensBlur(mm, pool, quarter, mask, halfMap.get(), size, options ? &opt : nullptr, blurred.get())) !=
      kRefocusOk) {
    return r;
  }
  if (smoothing && (r = BoxLuma(mm, pool, blurred.get(), mw, mh, 1)) != kRefocusOk) return r;
  if ((r = upMask.Create(2 * mw, 2 * mh, kPixelFormatGray)) != kRefocusOk) return r;
  // The ramped mask steers only the merging: the lens blur above used the plain mask, and a lower
  // ramped value brings in more of the sharp half frame.
  if ((r = UpscaleImage2x(mm, pool, ramped ? ramped : mask, upMask.get())) != kRefocusOk) return r;
  if ((r = doubled.Create(2 * mw, 2 * mh, dst->format)) != kRefocusOk) return r;
  if ((r = UpscaleImage2x(mm, pool, blurred.get(), doubled.get())) != kRefocusOk) return r;
  if (smoothing && (r = BoxLuma(mm, pool, doubled.get(), 2 * mw, 2 * mh, 1)) != kRefocusOk) return r;
  // upMask has the size of doubled, as the grain's level map must. Adding grain before the blend
  // lets the sharp half frame replace it in the subject.
  if ((r = AddGrain(mm, params->grainMode, doubled.get(), upMask.get())) != kRefocusOk) return r;
  {
    ScopedBandWorkspace ws(mm, nullptr);
    if ((r = BlendByMask(ws.get(), kBands, half, doubled.get(), upMask.get(), 0)) != kRefocusOk) return r;
  }
  // A resize rather than a doubling, since the size check lets odd sides through: with a mask 1000
  // wide, frames 4000 and 4001 wide both pass.
  if ((r = ResizeImage(mm, pool, doubled.get(), dst)) != kRefocusOk) return r;
  if (smoothing && (r = BoxLuma(mm, pool, dst, dst->width, dst->height, 2)) != kRefocusOk) return r;
  // Done in place, so it must follow the grain and the blend, which need the unfiltered mask.
  if ((r = BoxFilterImage(mm, pool, upMask.get(), upMask.get(), kRestoreBoxRadius)) != kRefocusOk) return r;
  RestoreSharpPixels(nullptr, src, upMask.get(), kRestoreThreshold, dst);
  return kRefocusOk;
}

// Of params, only the strength, the highlights and the shape are read here; grainMode and the ramp
// fields have no effect on this path.
int RenderBlurPathSimple(RefocusContext* ctx, const ImageDescriptor* src, ImageDescriptor* mask,
                         const StillRenderParams* params, ImageDescriptor* dst) {
  if (!ctx || !src || !mask || !params || !dst || !IsYuv(src->format) || !SameFrame(src, dst)) {
    return kRefocusBadArgument;
  }
  const int32_t mw = mask->width, mh = mask->height;
  const ImageDescriptor* half = &ctx->halfFrame;
  if (!IsGrayOf(mask, mw, mh) || mw < 2 || mh < 2 || !HighlightFits(params, mask)) return kRefocusBadArgument;
  // The doubled half frame is the frame: work frames have sides that are
  // multiples of 8.
  if (half->format != src->format || half->width != mw || half->height != mh || src->width != 2 * mw ||
      src->height != 2 * mh) {
    return kRefocusBadArgument;
  }
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  LocalImage quarterMap(mm), blurred(mm);
  int r = quarterMap.Create(mw / 2, mh / 2, kPixelFormatGray);
  if (r == kRefocusOk) {
    r = DownscaleHalf(mm, pool, mask->plane[0], mw, mh, mask->pitch[0], quarterMap->plane[0], mw / 2, mh / 2,
                      quarterMap->pitch[0]);
  }
  if (r == kRefocusOk) r = blurred.CreateLike(half);
  if (r != kRefocusOk) return r;
  LensBlurOptions opt{};
  const bool options = HighlightOptions(params, &opt);
  const int32_t size = ReducedPathBlurSize(params->strengthQ8, mw, mh);
  if ((r = RenderLensBlur(mm, pool, half, mask, quarterMap.get(), size, options ? &opt : nullptr, blurred.get())) !=
      kRefocusOk) {
    return r;
  }
  {
    ScopedBandWorkspace ws(mm, nullptr);
    // Blending before the doubling means the subject comes from the half frame for now; the
    // restore at the end brings back its full detail.
    if ((r = BlendByMask(ws.get(), kBands, half, blurred.get(), mask, 0)) != kRefocusOk) return r;
  }
  if ((r = UpscaleImage2x(mm, pool, blurred.get(), dst)) != kRefocusOk) return r;
  // At strength 256 the limit is met from scale 16 (4096), thus from a shorter mask side of 640;
  // scale 15 gives 3840 and skips the filter.
  if (params->strengthQ8 * StillBlurScale(mw, mh) >= kSimpleSmoothingProduct &&
      (r = BoxLuma(mm, pool, dst, dst->width, dst->height, 1)) != kRefocusOk) {
    return r;
  }
  // Overwrites the caller's mask, so nothing that needs the original values may come after it.
  if ((r = BoxFilterImage(mm, pool, mask, mask, kRestoreBoxRadius)) != kRefocusOk) return r;
  RestoreSharpPixels(nullptr, src, mask, kRestoreThreshold, dst);
  return kRefocusOk;
}
