// The weight image of the scatter and lens blur renderers: how strongly each
// pixel takes part, so that the brightest spots of a frame turn into discs.
#pragma once

#include <cstdint>

// weight = t[luma] with a table that is 1 below the top T luma values and rises
// to `gain` at 255, where T grows with `percent` and with the frame's mean
// brightness (the mean of every second sample of every second row, at least
// 100). `weight` may be `luma` (in place). A percent of 0 or below, or an
// image of fewer than four pixels, gives weight 1 everywhere. Always 0.
int BuildHighlightWeight(const uint8_t* luma, int32_t lumaPitch, uint8_t* weight, int32_t weightPitch, int32_t width,
                         int32_t height, int32_t percent, int32_t gain);

// dst = 1 wherever src is below `threshold`; other dst pixels stay. 2 when a
// plane is null, else 0.
int MarkBelowThreshold(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch, const uint8_t* src,
                       int32_t srcPitch, int32_t threshold);
