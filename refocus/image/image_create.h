// Engine images: one zero-filled block per image, owned through plane 0 and
// released on the manager it came from.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Gives `image` a zero-filled block of `width` x `height` in `format` (BGR,
// RGB, YUYV, UYVY, I420, I422, YV12, gray, NV12, NV21) on `mm`. An image that
// already has this size and format is kept as it is, contents included; any
// other block it holds is freed on `mm` first. Returns kRefocusBadArgument for
// a null image or a side below 1 (the record is not touched),
// kRefocusUnsupported for another format, kRefocusNoMemory when the block
// cannot be had (the record then holds only format, width and height).
int CreateImage(MemMgr mm, int32_t width, int32_t height, uint32_t format, ImageDescriptor* image);

// CreateImage with the size and format of `model`.
int CreateImageLike(MemMgr mm, const ImageDescriptor* model, ImageDescriptor* image);

// Frees the block of an image made by CreateImage on the same `mm` and zeroes
// the record. An empty image or a null pointer is left alone.
void ReleaseImage(MemMgr mm, ImageDescriptor* image);
