// Adjustment of a finished NV12 or NV21 picture in place: a contrast curve on
// the luma, a saturation gain on the chroma and an unsharp-mask sharpening of
// the luma against its 11 x 11 box mean, which an optional mask holds back.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "taskpool/task_pool.h"

// params[0] contrast, params[1] saturation, params[2] sharpening, each limited
// to [-100, 100] (a fourth word is not read); all three 0 returns at once.
// `mask` (gray, the picture's size, or null): 255 keeps the unsharpened luma,
// 0 takes the sharpened luma. The work runs in four row bands on `pool`, or on
// a pool of four threads made for the call when `pool` is null.
// kStyleOk; kStyleBadArgument for a null picture, params or luma plane, a
// missing chroma plane when the saturation changes, or a mask of another size
// (nothing is changed then); kStyleUnsupported for a format other than NV12
// and NV21; kStyleNoMemory when the blurred luma cannot be made (the colour
// changes are made, the luma stays unsharpened).
int32_t ImageAdjustWithPool(TaskPool* pool, ImageDescriptor* image, const ImageDescriptor* mask, const int32_t* params);

// ImageAdjustWithPool without a pool of the caller's.
int32_t ImageAdjust(ImageDescriptor* image, const ImageDescriptor* mask, const int32_t* params);

// The factors of the three values (after limiting them): contrast factor
// trunc((1 + k p0) * 128) in single precision (k = 0.01, or 0.005 below 0),
// saturation gain 128 + trunc(p1 * 128 / 100) and sharpening amount
// trunc(p2 * 128 / 100).
struct AdjustFactors {
  int32_t contrast, saturation, sharpening;
};
AdjustFactors AdjustFactorsOf(const int32_t* params);
