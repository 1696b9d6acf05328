// Turns an 8-bit plane by a quarter or a half turn.
#pragma once

#include <cstdint>

#include "taskpool/kernel_path.h"

// angle 90 turns clockwise, 270 counter-clockwise, 180 half way round. `width`
// and `height` describe the source; the destination is `dstWidth` x `dstHeight`,
// which must be height x width for a quarter turn and width x height for a
// half turn. Nothing is written for a null plane, another angle, sides below 1
// or a destination of the wrong size. Source and destination must not overlap.
void RotatePlane90(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);

// The same on the chosen row kernels.
void RotatePlane90On(KernelPath path, int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t width,
                     int32_t height, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
