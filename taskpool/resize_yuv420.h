// Resize of a two-plane 4:2:0 image (NV12 or NV21) into another: luma
// bilinear with centre-aligned sampling, exactly as ResizeBilinearGray does;
// chroma by nearest pair, its byte order carried over. Of each descriptor only
// width, height, planes 0 and 1 and pitch 0 are read: both planes of an image
// are stepped by its pitch 0. Single-threaded; `work` (at least 18 x the
// destination width bytes, 2-byte aligned) is all the scratch memory.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "taskpool/kernel_path.h"

// 0; -1 when work, a descriptor or a plane 0 or 1 is null; -2 when the work
// buffer is too small or misaligned, the destination width or height is odd
// (chroma comes in pairs of columns and rows), the source is below 2 x 2 or
// wider than 65536, or a size is negative. Nothing is written on failure; a
// destination without rows or columns gives 0.
int32_t ResizeYuv420(uint8_t* work, uint32_t workBytes, const ImageDescriptor* src, ImageDescriptor* dst);

// The same on the chosen row kernels.
int32_t ResizeYuv420On(KernelPath path, uint8_t* work, uint32_t workBytes, const ImageDescriptor* src,
                       ImageDescriptor* dst);
