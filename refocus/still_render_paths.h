// The lens-blur render paths of still frames: each blurs a reduced copy of
// the frame (the mask's size, quarter size or half size), brings it back to
// the frame's size and merges it with the sharp frame by the blur mask
// (255 background, 0 subject), adding grain on request.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/refocus_context.h"
#include "taskpool/task_pool.h"

enum GrainMode : int32_t {
  kGrainNone = 0,
  kGrainFine = 1,   // a small non-negative grain on every pixel
  kGrainTiles = 2,  // zero-mean tiled grain where the mask blurred
};

struct StillRenderParams {
  int32_t strengthQ8;                 // strength in 1/256 units
  const ImageDescriptor* highlight;   // 8-bit weights at the mask's size, or null
  const ImageDescriptor* shape;       // the aperture image (with highlights only), or null
  int32_t grainMode;                  // GrainMode
  uint32_t externalMask;              // the mask came from the caller
  const ImageDescriptor* rampedMask;  // the mask capped by the face ramp prior, or null
  int32_t rampMin;                    // the prior's smallest cap (255: none), 0 without prior
};

// The blur size of the lens blur, whose full-size kernel radius is size >> 1:
// from k = (int)(min(mask width, height) x 0.025), S = max(1, strengthQ8 x k
// >> 8) in the Yuv path and max(1, strengthQ8 x k / 255) in the others.
int32_t StillBlurScale(int32_t maskWidth, int32_t maskHeight);
int32_t YuvPathBlurSize(int32_t strengthQ8, int32_t maskWidth, int32_t maskHeight);
int32_t ReducedPathBlurSize(int32_t strengthQ8, int32_t maskWidth, int32_t maskHeight);
// The box radius that stands in for the lens blur where the ramp prior
// lowered the mask: ((256 - rampMin) + rampMin x size) >> 9.
int32_t RampBoxRadius(int32_t rampMin, int32_t size);

// Blurs a copy of src (NV12, NV21 or I420) at the mask's size; dst has src's
// format and size. With highlights, their weights are set to 1 where the
// mask is below 128.
int RenderBlurPathYuv(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* mask,
                      const StillRenderParams* params, ImageDescriptor* dst);

// Blurs ctx->quarterFrame (mask is quarterMask, of its size), doubles it,
// takes ctx->halfFrame where the mask says subject, resizes to dst and puts
// src back where the mask, box-filtered, is 5 or below. smoothing 0 leaves
// out the box filters of the luma.
int RenderBlurPathFull(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                       const StillRenderParams* params, ImageDescriptor* dst, int32_t smoothing);

// Blurs ctx->halfFrame (mask is halfMask, of its size; box-filtered here in
// place), blends the sharp half frame back by the mask, doubles it into dst
// (twice the half frame's size) and puts src back where the mask is 5 or
// below.
int RenderBlurPathSimple(RefocusContext* ctx, const ImageDescriptor* src, ImageDescriptor* mask,
                         const StillRenderParams* params, ImageDescriptor* dst);
