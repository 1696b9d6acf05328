// The box mean of a packed three-channel image, each channel on its own.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Box-filters each of the three bytes of the pixels of plane 0 of `src`
// (BGR, or RGB) with radius `radius` as BoxFilterImage does a gray plane, into
// plane 0 of `dst`, which may be `src`. The channels go through three gray
// images from `mm` for the call. Returns 0; kRefocusBadArgument, touching
// nothing, for a missing image or plane, differing sizes or formats, or a
// format of another pixel size; kRefocusNoMemory when the channel images
// cannot be had; else the box filter's result (dst then untouched).
int BoxFilterBgrImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst, int32_t radius);
