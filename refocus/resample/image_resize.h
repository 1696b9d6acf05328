// The engine's one resizer: bilinear with centre-aligned sample positions and
// 7-bit weights in integer arithmetic, an exact 2x upscale of one-channel
// planes by replicating and averaging, and packed YUYV with chroma from the
// nearest macro-pixel.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Resizes `src` into `dst`, which holds planes of the wanted size in the same
// format (BGR, gray, NV12, NV21, I420, YUYV; equal sizes are a CopyImage of
// any format it takes). kRefocusBadArgument for a null descriptor, differing
// formats or a descriptor CheckImage refuses (its result is returned);
// kRefocusUnsupported for a format without a resize path; kRefocusNoMemory
// when a work block cannot be had from `mm`. Planes go in order Y, U, V (or
// Y, chroma pairs); after a failure in a later plane the earlier ones are
// already resized. Plane work is split over `pool` when one is given.
int ResizeImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst);

// Resizes a plane of `channels` (1 to 3) interleaved bytes per pixel, in four
// row bands on `pool` or on the calling thread without one.
// kRefocusUnsupported for another channel count; kRefocusBadArgument for a
// null plane, a side below 1 or a source side above 65535 (sample indices are
// 16-bit); kRefocusNoMemory when the coefficient block cannot be had. Nothing
// is written on failure.
int ResizePlane(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                int32_t channels, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// Resizes a packed YUYV plane (Y0 U Y1 V per pixel pair) on the calling
// thread: luma bilinear, chroma the plain means of the pair's macro-pixels.
// kRefocusBadArgument for a null plane, a side below 1, an odd width, a source
// wider than 32767 (byte offsets are 16-bit) or taller than 65535;
// kRefocusNoMemory when the work block cannot be had. Nothing is written on
// failure.
int ResizeYuyv(MemMgr mm, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
               int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
