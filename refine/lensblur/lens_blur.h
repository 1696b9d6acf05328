// The lens blur of the still-image renderers: every pixel whose blur map is
// at least 15 becomes the weighted mean of the source pixels under one
// kernel (the round aperture or the caller's shape) centred on it, each
// source pixel weighing its blur map value, times a weight plane when one is
// given. Sums come from summed-area tables, so the cost of a pixel follows
// the kernel's span count, not its area.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

struct LensBlurOptions {
  uint8_t* weightPlane;  // source size; required when options are given
  int32_t weightPitch;
  // Set by RenderLensBlur for YUV sources during the call only: the weight
  // plane at half size, for the chroma planes. Null again when it returns.
  uint8_t* halfWeightPlane;
  int32_t halfWeightPitch;
  const ImageDescriptor* shape;  // aperture image, or null for the round one
  int32_t shapeThreshold;        // shape pixels at or above it are the aperture
};

// Blurs `src` (BGR, NV12, NV21 or I420) into `dst` (for YUV sources the
// source's format and size, and `dst` may be `src`; for a BGR source an NV12,
// NV21 or I420 image of its size, the result converted into it). `blurMap`
// is an 8-bit plane of the source's size, `blurMap2` one of half its size for
// the chroma planes (not read for BGR). The kernel radius is size >> 1 on
// full-size planes and size >> 2 on chroma planes. A shape of a format
// without an 8-bit plane 0 (or with a null plane 0) counts as no shape.
// 2 for another source format, null images or maps, sizes that do not fit,
// options with a null weight plane, or a shape the kernel cannot be built
// from; 4 without memory; else the first failing step's result.
int RenderLensBlur(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* blurMap,
                   const ImageDescriptor* blurMap2, int32_t size, LensBlurOptions* opt, ImageDescriptor* dst);

// The paths on planes. 2 for options with a null weight plane (or, for the
// YUV paths, a null half weight plane), or a kernel that cannot be built; 4
// when a pass cannot take its band records.
int RenderLensBlurBgr(TaskPool* pool, const uint8_t* src, int32_t srcPitch, const uint8_t* map, int32_t mapPitch,
                      int32_t width, int32_t height, int32_t size, const LensBlurOptions* opt, uint8_t* dst,
                      int32_t dstPitch);
int RenderLensBlurNv(TaskPool* pool, const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch,
                     const uint8_t* map, int32_t mapPitch, const uint8_t* map2, int32_t map2Pitch, int32_t width,
                     int32_t height, int32_t size, const LensBlurOptions* opt, uint8_t* dstY, int32_t dstYPitch,
                     uint8_t* dstUv, int32_t dstUvPitch);
int RenderLensBlurI420(TaskPool* pool, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
                       const uint8_t* v, int32_t vPitch, const uint8_t* map, int32_t mapPitch, const uint8_t* map2,
                       int32_t map2Pitch, int32_t width, int32_t height, int32_t size, const LensBlurOptions* opt,
                       uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, int32_t dstUPitch, uint8_t* dstV,
                       int32_t dstVPitch);
