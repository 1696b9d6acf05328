// Transposes, flips and quarter turns of planes of 1 or more bytes per pixel.
// Source and destination must be different planes.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"

// Row x of `dst` receives column x of `src` (`width` x `height` pixels), so
// `dst` is `height` pixels wide and `width` rows tall. kRefocusBadArgument for
// a null or shared plane or a side (or pixel size) below 1.
int TransposePlane(const uint8_t* src, int32_t srcPitch, int32_t bytesPerPixel, uint8_t* dst, int32_t dstPitch,
                   int32_t width, int32_t height);

// `mode` 0 turns the rows upside down, 1 mirrors the columns, -1 does both (a
// half turn). kRefocusBadArgument for a null or shared plane, a side (or
// pixel size) below 1 or another mode; kRefocusNoMemory when the column table
// of modes 1 and -1 cannot be had from `mm` (nothing is written then).
int FlipPlane(MemMgr mm, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
              int32_t height, int32_t bytesPerPixel, int32_t mode);

// Brings a plane of a frame in orientation `orient` (2 rotated 90 degrees, 3
// rotated 270 degrees, 4 rotated 180 degrees) upright, or with `inverse` set
// back again. Code 2 transposes and code 4 turns the rows upside down, both
// their own inverse; code 3 turns a quarter counter-clockwise (`dst` row r,
// column c is source row c, column width - 1 - r), and with `inverse` a
// quarter clockwise. Quarter turns make `dst` `height` pixels wide and
// `width` rows tall. kRefocusBadArgument for code 1 or an unknown code, a null
// plane or a side below 1; kRefocusNoMemory when the work plane of the
// quarter turn cannot be had from `mm`.
int OrientPlane(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t bytesPerPixel,
                int32_t orient, int32_t inverse, uint8_t* dst, int32_t dstPitch);
