/*
 * Resizes packed three-byte images and draws rectangles into a gray plane. The plain resize wraps
 * its raw pointers in descriptors and goes through the crop version, which either copies equal
 * sizes directly or clamps the crop, takes a temporary work buffer and calls the bilinear kernel.
 * Crop rectangles exclude their right and bottom edges, while the rectangles drawn into a mask
 * include them.
 */
#include "segnet/seg_images.h"

#include <algorithm>

#include "segnet/seg_handle.h"
#include "taskpool/resize_bilinear.h"

namespace {

constexpr int32_t kRgbBytes = 3;
constexpr int32_t kRgbWorkBytesPerColumn = 16;
constexpr int32_t kResizeBadSize = -2;  // the resize kernel's answer to a size it cannot take

bool IsPackedRgb(const ImageDescriptor* image) {
  return image != nullptr && image->format == kPixelFormatBgr && image->plane[0] != nullptr;
}

ImageDescriptor PackedRgb(const uint8_t* pixels, int32_t width, int32_t height) {
  ImageDescriptor d{};
  d.format = kPixelFormatBgr;
  d.width = width;
  d.height = height;
  d.plane[0] = const_cast<uint8_t*>(pixels);  // read only when it is the source
  d.pitch[0] = width * kRgbBytes;
  return d;
}

}  // namespace

int32_t CropResizeRgb24Image(MemMgr mm, const ImageDescriptor* src, const ImageDescriptor* dst, const FaceRect* crop) {
  if (!IsPackedRgb(src) || !IsPackedRgb(dst) || src->width < 0 || src->height < 0) return kSegBadArgument;
  if (crop == nullptr && src->width == dst->width && src->height == dst->height) {
    NuMemCpy(dst->plane[0], src->plane[0],
             static_cast<size_t>(src->width) * static_cast<size_t>(src->height) * kRgbBytes);
    return kSegOk;
  }
  int32_t left = 0, top = 0, right = src->width, bottom = src->height;
  if (crop != nullptr) {
    // On an image 640 wide, a crop from -20 to 100 becomes 0 to 100, and one from 600 to 700
    // becomes 600 to 640.
    left = std::clamp(crop->left, 0, src->width);
    top = std::clamp(crop->top, 0, src->height);
    right = std::min(crop->right, src->width);
    bottom = std::min(crop->bottom, src->height);
  }
  // Negative sizes must be turned away before the cast below, which would make a huge unsigned
  // byte count of them.
  if (dst->width < 0 || dst->height < 0) return kResizeBadSize;
  // A destination 256 pixels wide takes 16 x 256 = 4096 bytes; the height does not matter.
  const uint32_t workBytes = static_cast<uint32_t>(kRgbWorkBytesPerColumn) * static_cast<uint32_t>(dst->width);
  auto* work = static_cast<uint8_t*>(NuMemAlloc(mm, workBytes));
  if (work == nullptr) return kSegNoMemory;
  // An empty region (right <= left) reaches the kernel as a source too small to resize.
  const uint8_t* origin = src->plane[0] + static_cast<size_t>(top) * static_cast<size_t>(src->pitch[0]) +
                          static_cast<size_t>(left) * kRgbBytes;
  // The source pitch stays that of the full image, so the kernel steps from row to row inside the
  // crop.
  const int32_t result =
      ResizeBilinearRgb(work, workBytes, origin, std::max(right - left, 0), std::max(bottom - top, 0), src->pitch[0],
                        dst->plane[0], dst->width, dst->height, dst->width * kRgbBytes);
  NuMemFree(mm, work);
  return result;
}

int32_t ResizeRgb24Image(MemMgr mm, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                         int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr || dst == nullptr) return kSegBadArgument;
  const ImageDescriptor from = PackedRgb(src, srcWidth, srcHeight);
  const ImageDescriptor to = PackedRgb(dst, dstWidth, dstHeight);
  return CropResizeRgb24Image(mm, &from, &to, nullptr);
}

int32_t FillRectMask(const FaceRect* rects, int32_t width, int32_t height, int32_t count, uint8_t* plane) {
  if (plane == nullptr || width < 1 || height < 1) return kSegOk;
  const size_t pitch = static_cast<size_t>(width);
  // Clearing comes first, so a null list or a count below 1 leaves an empty mask and no earlier
  // rectangles survive.
  NuMemSet(plane, 0, pitch * static_cast<size_t>(height));
  for (int32_t i = 0; rects != nullptr && i < count; ++i) {
    const int32_t left = std::max(rects[i].left, 0), top = std::max(rects[i].top, 0);
    // The last valid index is width - 1 because the edges are inclusive: left 2 and right 5 fill
    // four bytes.
    const int32_t right = std::min(rects[i].right, width - 1), bottom = std::min(rects[i].bottom, height - 1);
    for (int32_t y = top; y <= bottom; ++y) {
      // A rectangle wholly beside the plane ends up with left above right; at width 64, 70..80
      // becomes 70..63, whose length of -6 would turn into a huge size_t.
      if (left <= right)
        NuMemSet(plane + static_cast<size_t>(y) * pitch + left, 255, static_cast<size_t>(right - left + 1));
    }
  }
  return kSegOk;
}
