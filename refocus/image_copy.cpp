/*
 * Copies images and single planes between buffers whose pitches may differ. CopyImage demands
 * equal size and format, turns the format into bytes and rows per plane, and hands each plane to
 * CopyRows; CopyPlane reaches the same routine with sizes given by the caller. Neither allocates,
 * so the destination must already have room.
 */
#include "refocus/image_copy.h"

#include <cstddef>

#include "platform/nu_mem.h"
#include "refocus/refocus_result.h"

namespace {

// Bytes and rows that CopyImage moves per plane.
struct CopyLayout {
  int planes = 0;
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
};

bool CopyLayoutOf(const ImageDescriptor& image, CopyLayout* layout) {
  const int64_t w = image.width;
  const int64_t h = image.height;
  switch (image.format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
      *layout = CopyLayout{1, {3 * w, 0, 0}, {h, 0, 0}};
      return true;
    case kPixelFormatYuyv:
    case kPixelFormatUyvy:
      *layout = CopyLayout{1, {2 * w, 0, 0}, {h, 0, 0}};
      return true;
    case kPixelFormatGray:
      *layout = CopyLayout{1, {w, 0, 0}, {h, 0, 0}};
      return true;
    case kPixelFormatI420:
    case kPixelFormatYv12:
      *layout = CopyLayout{3, {w, w / 2, w / 2}, {h, h / 2, h / 2}};
      return true;
    case kPixelFormatI422:
      *layout = CopyLayout{3, {w, w / 2, w / 2}, {h, h, h}};
      return true;
    // Interleaved chroma has half as many pairs as columns at two bytes each, so its rows are as
    // long as luma rows: 640 x 480 gives 640 bytes by 480 rows and 640 by 240.
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      *layout = CopyLayout{2, {w, w, 0}, {h, h / 2, 0}};
      return true;
    case kPixelFormatNv16:
    case kPixelFormatNv61:
      *layout = CopyLayout{2, {w, w, 0}, {h, h, 0}};
      return true;
    default:
      return false;
  }
}

// One block copy when the rows lie alike in both planes, else row by row.
// Nothing for an empty row or no rows (also negative sizes).
void CopyRows(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int64_t rowBytes, int64_t rows) {
  if (rowBytes < 1 || rows < 1) return;
  // A pitch below the row size, negative ones included, takes the row loop.
  if (srcPitch == dstPitch && srcPitch >= rowBytes) {
    // The last row counts without its padding, which the buffer need not contain: 3 rows of 6
    // bytes at pitch 8 make 22.
    NuMemCpy(dst, src, static_cast<size_t>((rows - 1) * srcPitch + rowBytes));
    return;
  }
  for (int64_t y = 0; y < rows; ++y) {
    NuMemCpy(dst + y * dstPitch, src + y * srcPitch, static_cast<size_t>(rowBytes));
  }
}

}  // namespace

int CopyImage(const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst) return kRefocusBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
    return kRefocusBadArgument;
  }
  CopyLayout layout;
  if (!CopyLayoutOf(*src, &layout)) return kRefocusUnsupported;
  for (int p = 0; p < layout.planes; ++p) {
    if (!src->plane[p] || !dst->plane[p]) return kRefocusBadArgument;
    if (src->plane[p] == dst->plane[p]) continue;
    CopyRows(src->plane[p], src->pitch[p], dst->plane[p], dst->pitch[p], layout.rowBytes[p], layout.rows[p]);
  }
  return kRefocusOk;
}

int CopyPlane(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t bytesPerPixel, uint8_t* dst,
              int32_t dstPitch) {
  if (!src || !dst) return kRefocusBadArgument;
  if (src == dst) return kRefocusOk;
  // Both factors are tested because two negative ones would multiply to a positive size.
  const int64_t rowBytes = width < 1 || bytesPerPixel < 1 ? 0 : int64_t{width} * bytesPerPixel;
  CopyRows(src, srcPitch, dst, dstPitch, rowBytes, height);
  return kRefocusOk;
}
