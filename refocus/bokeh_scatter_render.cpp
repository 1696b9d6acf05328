/*
 * Runs the disc scatter on a reduced frame and carries the result up to dst through a chain in
 * which `current` names the latest stage: scatter, conversion to dst's YUV format, optional
 * doubling, resize, merge with the sharp frame. Fits refuses unsuitable images before the context
 * is touched, and the first failing step ends the render with its code. Between calls the context
 * keeps the disc tables, keyed by source width and level, and supplies the half-size frame used
 * after doubling.
 */
#include "refocus/bokeh_scatter_render.h"

#include "refine/scatter/disc_scatter.h"
#include "refine/scatter/scatter_discs.h"
#include "refocus/colour/colour_convert.h"
#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/level_blend.h"
#include "refocus/image/band_workspace.h"
#include "refocus/image/refocus_result.h"
#include "refocus/local_image.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"

namespace {

constexpr int32_t kBlendBands = 4;
constexpr int32_t kRestoreThreshold = 15;

bool IsYuv(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

bool IsGray(const ImageDescriptor* image) { return image && image->format == kPixelFormatGray && image->plane[0]; }

bool SameSize(const ImageDescriptor* a, const ImageDescriptor* b) {
  return a->width == b->width && a->height == b->height;
}

// What the steps after the scatter need of their images.
bool Fits(const RefocusContext* ctx, const ImageDescriptor* sharp, const ImageDescriptor* src,
          const ImageDescriptor* mask, const ScatterMaps* maps, const ImageDescriptor* dst,
          const ImageDescriptor* blendMask) {
  // The maps struct itself is required, but its two images may be null.
  if (!sharp || !src || !mask || !maps || !dst || !IsGray(mask) || !SameSize(mask, src)) return false;
  if (maps->maxLevel < 0 || maps->maxLevel >= kDiscLevelCount) return false;
  if (!IsYuv(dst->format) || (src->format != kPixelFormatBgr && src->format != dst->format)) return false;
  // Direct output returns before any mask merge, so the sharp frame's format and size and
  // blendMask go unchecked here; sharp must still be non-null.
  if (ctx->directOutput) return src->format == dst->format && SameSize(src, dst);
  if (sharp->format != dst->format || !SameSize(sharp, dst)) return false;
  if (blendMask && !IsGray(blendMask)) return false;
  // The sharp pixels are put back through a map of dst's size or of half it.
  const int32_t bw = blendMask ? blendMask->width : 2 * mask->width;
  const int32_t bh = blendMask ? blendMask->height : 2 * mask->height;
  // With a 1920x1080 dst the map must be 1920x1080 or 960x540. A null blendMask is judged by the
  // size it will be made at, so a 480x270 mask passes as 960x540.
  return (bw == dst->width && bh == dst->height) || (bw == dst->width / 2 && bh == dst->height / 2);
}

}  // namespace

int RenderBokehScatter(RefocusContext* ctx, const ImageDescriptor* sharp, const ImageDescriptor* src,
                       const ImageDescriptor* mask, const ScatterMaps* maps, ImageDescriptor* dst,
                       int32_t lightSmoothing, int32_t restoreSharp, const ImageDescriptor* blendMask) {
  if (!ctx || !Fits(ctx, sharp, src, mask, maps, dst, blendMask)) return kRefocusBadArgument;
  // Both values form the cache key: a new width or top level makes the stored offsets wrong for
  // this source.
  if (src->width != ctx->scatterCacheWidth || maps->maxLevel != ctx->scatterCacheMaxLevel) {
    BuildDiscOffsets(src->width, maps->maxLevel, &ctx->discTables);
    ctx->scatterCacheWidth = src->width;
    ctx->scatterCacheMaxLevel = maps->maxLevel;
  }
  MemMgr mm = ctx->memMgr;
  TaskPool* pool = ctx->kernelPool;
  // The scatter falls back to the context's own pool; the later filters and resizes receive
  // kernelPool as it is, even when null.
  TaskPool* scatterPool = pool ? pool : ctx->ownPool;
  if (ctx->directOutput) {
    // The scatter alone would leave the subject, which no disc reaches, black
    // or in the background's colour: dst starts as src and keeps it there.
    return RenderBokehScatterMats(&ctx->discTables, scatterPool, src, mask, maps->levelMap, maps->weight,
                                  maps->maxLevel, dst, 0);
  }

  // These live at function scope because `current` and `blendMask` are pointed at them and used
  // until the final blend.
  LocalImage rendered(mm), converted(mm), doubled(mm), madeBlendMask(mm), fullMask(mm);
  int r = rendered.Create(src->width, src->height, src->format);
  if (r == kRefocusOk) {
    r = RenderBokehScatterMats(&ctx->discTables, scatterPool, src, mask, maps->levelMap, maps->weight, maps->maxLevel,
                               rendered.get(), 0);
  }
  if (r != kRefocusOk) return r;
  ImageDescriptor* current = rendered.get();
  if (src->format == kPixelFormatBgr) {
    if ((r = converted.Create(src->width, src->height, dst->format)) != kRefocusOk) return r;
    ConvertBgrToYuv(current, converted.get());
    current = converted.get();
  }
  // Filters plane 0 in place, which is luma by now since a BGR render has been converted; chroma
  // is left alone.
  if (!lightSmoothing && (r = BoxFilterCore(mm, pool, current->plane[0], mask->width, mask->height, current->pitch[0],
                                            current->plane[0], current->pitch[0], 1)) != kRefocusOk) {
    return r;
  }
  // For a dst height of 1080, a source of 540 rows goes straight to the resize, while one of 270
  // is doubled to 540 first.
  const bool doubling = (dst->height >> 1) != src->height;
  if (doubling) {
    if ((r = doubled.Create(2 * mask->width, 2 * mask->height, dst->format)) != kRefocusOk) return r;
    if ((r = UpscaleImage2x(mm, pool, current, doubled.get())) != kRefocusOk) return r;
    current = doubled.get();
    // Unlike the other two box filters, this one runs whatever lightSmoothing says.
    if ((r = BoxFilterCore(mm, pool, current->plane[0], current->width, current->height, current->pitch[0],
                           current->plane[0], current->pitch[0], 1)) != kRefocusOk) {
      return r;
    }
  }
  if (!blendMask) {
    if ((r = madeBlendMask.Create(2 * mask->width, 2 * mask->height, kPixelFormatGray)) != kRefocusOk) return r;
    if ((r = UpscaleImage2x(mm, pool, mask, madeBlendMask.get())) != kRefocusOk) return r;
    blendMask = madeBlendMask.get();
  }
  ScopedBandWorkspace ws;
  if (doubling) {
    const ImageDescriptor* half = &ctx->halfFrame;
    // The blend works pixel for pixel, so the half frame, the doubled render and the mask must
    // agree in size. Fits cannot see this, as it does not look at halfFrame.
    if (half->format != current->format || !SameSize(half, current) || !SameSize(blendMask, current)) {
      return kRefocusBadArgument;
    }
    if ((r = BlendByMask(ws.get(), kBlendBands, half, current, blendMask, 1)) != kRefocusOk) return r;
  }
  if ((r = ResizeImage(mm, pool, current, dst)) != kRefocusOk) return r;
  if (!lightSmoothing && (r = BoxFilterCore(mm, pool, dst->plane[0], dst->width, dst->height, dst->pitch[0],
                                            dst->plane[0], dst->pitch[0], 2)) != kRefocusOk) {
    return r;
  }
  // A hard choice by threshold: mask value 15 takes the sharp pixel, 16 keeps the rendered one.
  // The mask is passed at its own size, which may be half of dst's.
  if (restoreSharp) {
    RestoreSharpPixels(nullptr, sharp, blendMask, kRestoreThreshold, dst);
    return kRefocusOk;
  }
  // The gradual blend needs a mask value for each dst pixel, so a half-size mask is enlarged
  // first.
  if ((r = fullMask.Create(sharp->width, sharp->height, kPixelFormatGray)) != kRefocusOk) return r;
  if ((r = ResizeImage(mm, pool, blendMask, fullMask.get())) != kRefocusOk) return r;
  return BlendByMask(ws.get(), kBlendBands, sharp, dst, fullMask.get(), 0);
}
