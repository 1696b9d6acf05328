// The scatter render path over engine frames: the disc scatter of a reduced
// frame (or of the full frame in direct-output preview), brought to the
// destination's size with light smoothing and merged with the sharp frame by
// the blur mask (255 background, 0 subject).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/refocus_context.h"

struct ScatterMaps {
  const ImageDescriptor* weight;    // 8-bit highlight weights at the render's size, or null
  const ImageDescriptor* levelMap;  // 8-bit scale of each pixel's disc level, or null for 255
  int32_t maxLevel;                 // 0 to 58
  int32_t reserved;                 // not read
};

// Renders `src` (NV12, NV21, I420 or BGR, with `mask` of its size) into `dst`
// (a YUV frame; a YUV src's format). The offset tables in ctx are rebuilt
// when src's width or maxLevel changed. Unless dst is twice src's height the
// render is doubled and takes ctx->halfFrame's luma where blendMask says
// subject. `blendMask` is the mask at dst's size or half of it (made from
// `mask` at twice its size when null). Finally dst takes `sharp` (dst's format and size) where blendMask is
// 15 or below (restoreSharp), or a blend with it by blendMask. With
// ctx->directOutput the scatter goes straight into dst (src's size and
// format) and its subject, where the mask is 5 or below, stays src's.
// lightSmoothing 0 adds box filters of radius 1 before and 2 after the
// resize. 2 for images that do not fit; else the first failing step's code.
int RenderBokehScatter(RefocusContext* ctx, const ImageDescriptor* sharp, const ImageDescriptor* src,
                       const ImageDescriptor* mask, const ScatterMaps* maps, ImageDescriptor* dst,
                       int32_t lightSmoothing, int32_t restoreSharp, const ImageDescriptor* blendMask);
