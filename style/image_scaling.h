// Bilinear resizes between the renderer's images: gray planes, and two-plane
// 4:2:0 pictures down to the working size and back up.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// kStyleBadArgument unless both are gray with a plane 0; otherwise the
// result of ResizeBilinearGray (centre-aligned positions, 8-bit weights).
int32_t ResizeGrayImage(const ImageDescriptor* src, ImageDescriptor* dst);

// kStyleBadArgument unless both have planes 0 and 1; otherwise the result of
// ResizeYuv420 (which refuses an odd destination width with -2).
int32_t DownscaleYuvImage(const ImageDescriptor* src, ImageDescriptor* dst);

// Luma and each chroma channel resized on their own, bilinear; the chroma
// pair order of `src` carries over, so NV12 and NV21 are served alike.
// kStyleOk; kStyleBadArgument unless both have planes 0 and 1 and `src` is NV12
// or NV21; kStyleNoMemory when a buffer cannot be had; a failing ImageAlloc's
// result (the luma may then be written already); a negative resize result.
int32_t UpscaleYuvImage(const ImageDescriptor* src, ImageDescriptor* dst);

// A resize's result as the renderer reports it: the resize kernels refuse
// with -1 only when their work buffer cannot be had (the planes are checked
// before) and with -2 for sizes they do not take; other results pass.
// kStyleNoMemory for -1, kStyleBadArgument for any other negative result.
int32_t StyleResultOfResize(int32_t result);
