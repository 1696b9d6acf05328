// The per-pixel inputs that steer a GPU pass: the number of blur levels, the
// level map (a level from 0 to 10 per working pixel, through the renderer's
// level table) and the plane statistic they rest on.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

class StyleRenderer;

// n = (4 - s) + (min(width, height) >> 5); count = n + 1 up to n = 29, else 30;
// ratio = n / count in single precision. kStyleBadArgument (outputs untouched)
// for a null argument or a side below 256.
int32_t ComputeLevelCount(const ImageDescriptor* image, int32_t s, float* ratio, int32_t* count);

// Minimum and maximum of plane 0, or only of the pixels whose `gate` value is
// 255 (the gate must cover the plane). Min 255 and max 0 when no pixel takes
// part. kStyleBadArgument for a null argument or plane, or a gate smaller than
// the plane.
int32_t PlaneMinMax(const ImageDescriptor* plane, int32_t* min, int32_t* max, const ImageDescriptor* gate);

// The level map `out` (gray). With a values image A: its band (min, max) under
// the mask B rebuilds the renderer's level table (levels 1 to 10 over
// (t, max], with t = min - 1 under a mask, else `threshold`) and value band;
// `out` becomes A (copied or resized) and, with `applyTable`, the level of
// each value, held back where the mask (sampled at the width ratio) is below
// 255. Without A: the mask alone gives 10 at 255, else (10 * m) >> 8.
// kStyleBadArgument for a null `out` or plane, an image without plane 0, a
// mask that does not cover A, or a mask whose sampling at the width ratio would
// leave it (another aspect ratio); kStyleNoMemory when a resize buffer cannot
// be had.
int32_t BuildLevelMap(StyleRenderer* renderer, const ImageDescriptor* values, int32_t threshold,
                      const ImageDescriptor* mask, int32_t applyTable, ImageDescriptor* out);
