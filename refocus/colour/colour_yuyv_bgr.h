// Packed YUYV (Y0, U, Y1, V per pixel pair) to BGR at the same size, by the
// engine's Q14 pixel rule; both pixels of a pair share its U and V.
#pragma once

#include <cstdint>

// Only whole pixel pairs are converted; nothing happens for a side below 1.
// The walk runs from the last row to the first and from the right end of each
// row to the left, so that `bgr` may be `yuyv` itself when `bgrPitch` is at
// least `yuyvPitch`: every pair is read before its wider BGR pixels overwrite
// anything not yet read.
void ConvertYuyvToBgr(const uint8_t* yuyv, int32_t width, int32_t height, int32_t yuyvPitch, uint8_t* bgr,
                      int32_t bgrPitch);
