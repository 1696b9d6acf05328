// Small image routines of the segmentation front end: resizing packed
// three-byte images, and drawing face rectangles into a gray plane.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Bilinear resize of a packed three-byte image (rows of 3 x width bytes).
// 0; 2 for a null image; 4 without a work buffer; or the resize kernel's
// result (-1, -2).
int32_t ResizeRgb24Image(MemMgr mm, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                         int32_t dstWidth, int32_t dstHeight);

// Resizes the crop rectangle of src (left and top inclusive, right and bottom
// exclusive, clamped to the image; null for the whole image) into dst, whose
// rows are packed. Both images must be of format 0x201, else 2. Equal sizes
// without a crop copy the pixels.
int32_t CropResizeRgb24Image(MemMgr mm, const ImageDescriptor* src, const ImageDescriptor* dst, const FaceRect* crop);

// Clears width x height bytes of the plane (pitch width) and sets every pixel
// of each rectangle (inclusive, clamped to the plane) to 255. Always 0.
int32_t FillRectMask(const FaceRect* rects, int32_t width, int32_t height, int32_t count, uint8_t* plane);
