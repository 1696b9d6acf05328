// The half and quarter frames that the refinement and render stages reuse,
// built once per frame from the work source (NV12, NV21, I420 or gray, sides
// multiples of 8 so that each level is exactly half of the one above).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// `half` and `halfBlurred` (a temporary when null) are made here at half the
// frame size in its format; `quarter` is the caller's, at most a quarter of
// the frame in its format. Luma: the frame (3x3 box-filtered first for still
// frames) halved by 2x2 means into `half`; that half box-filtered (copied with
// `skipHalfBlur`) into `halfBlurred`; that halved again into `quarter`.
// Chroma: `half` and `halfBlurred` take every second sample of every second
// row, `quarter` the rounded mean of the centre 2x2 of each 4x4 block.
// Kernels run in bands on `pool` (null: the calling thread); buffers come
// from `mm`. kRefocusUnsupported for another format, kRefocusBadArgument for
// images that do not fit, else the first failing step's code.
int BuildHalfAndQuarterFrames(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, ImageDescriptor* half,
                              ImageDescriptor* quarter, int32_t still, ImageDescriptor* halfBlurred,
                              int32_t skipHalfBlur);

// `half` (the caller's, half the frame size in its format): luma by rounded
// 2x2 means, chroma by every second sample of every second row.
int DownscaleFrameHalf(MemMgr mm, TaskPool* pool, const ImageDescriptor* frame, ImageDescriptor* half);
