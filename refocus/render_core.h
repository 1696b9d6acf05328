// Behind RefocusRender: the choice of renderer for a frame, the paste of the
// sharp subject onto a caller's rendered image, and the face-size smoothing
// of the blur level in asynchronous preview.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/refocus_context.h"
#include "refocus/refocus_records.h"

// The largest blur level (disc level of the scatter renderer).
constexpr int32_t kTopBlurLevel = 58;
// Strengths above this render as it: far past the strongest level, and the
// fixed-point conversions of every renderer stay in range.
constexpr float kMaxRenderStrength = 16.0f;

// The render strength of a frame: fStrength limited to [0, 16], NaN as 0.
float RenderStrength(const RefocusParam* param);
// (int)min(strength x 58, 58).
int32_t BlurLevelOf(float strength);
// (int)(strength x 256 + 0.5).
int32_t StrengthQ8Of(float strength);

// The largest disc level of a still scatter render and the radius of the
// still highlight builders, from the mask's size and strengthQ8.
int32_t StillScatterMaxLevel(int32_t maskWidth, int32_t maskHeight, int32_t strengthQ8);
int32_t StillHighlightRadius(int32_t maskWidth, int32_t maskHeight, int32_t strengthQ8);

// Preview frames: the pyramid renderer, or in asynchronous preview the
// scatter renderer with highlight weights. Still frames: the highlight stage
// when requested, then by pathFlags (call flags & 0x70000000) the Yuv path
// (0), the scatter renderer (0x20000000), the Simple path (0x40000000) or the
// Full path (0x10000000). placeholderFlag selects the pyramid's fast path;
// halfMaskFlag makes still frames render with halfMask, made here from
// quarterMask. `src` and `dst` are the work images.
int RenderRefocusCore(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, uint32_t pathFlags,
                      uint32_t placeholderFlag, uint32_t halfMaskFlag, ImageDescriptor* dst);

// dst = (dst x m + src x (255 - m) + 255) >> 8 with quarterMask resized to
// src's size as m: the subject from src, the caller's render elsewhere; then
// the outline when param's colour is given.
int RenderMaskBlend(RefocusContext* ctx, const ImageDescriptor* src, const RefocusParam* param, ImageDescriptor* dst);

// `image` copied into `dst` (when they differ) with the band around the
// mask's edge (128 crossing, widened by a box of radius width / 2, at least
// 1 and at most the image's longer side) painted in `colour` (blue, green,
// red) on its luma, and chroma at even rows and columns. NV12, NV21 or I420
// with mask and image of one size; else 2.
int MaskTransitionBand(MemMgr mm, const ImageDescriptor* image, const ImageDescriptor* mask, const uint8_t colour[3],
                       int32_t width, ImageDescriptor* dst);

// Appends value (with several faces scaled by the largest face's share of
// their heights, then at most 0.5; NaN or below 0 counts as 0) to the
// history of the last 30 values and returns (int)(their mean x level).
int32_t FaceSizeHistory(float history[kFaceSizeHistoryLength], int32_t* count, float value, int32_t level,
                        int32_t faceCount, const FaceRect* faces);
