/*
 * Turns a rectangle into a descriptor that shares the source's memory: each plane pointer moves
 * down by rows and right by bytes, while the pitch stays the source's so that stepping a row still
 * works. The record is built in a local and assigned last, so a refused call leaves the caller's
 * view as it was.
 */
#include "refocus/image/image_crop.h"

#include <algorithm>
#include <cstddef>

#include "refocus/image/image_check.h"
#include "refocus/image/refocus_result.h"

int CropImageView(const ImageDescriptor* src, const int32_t rect[4], ImageDescriptor* view) {
  const int checked = CheckImage(src);
  if (checked != kRefocusOk) return checked;
  if (!rect) return kRefocusBadArgument;
  const int32_t left = std::max(rect[0], int32_t{0});
  const int32_t top = std::max(rect[1], int32_t{0});
  const int32_t right = std::min(rect[2], src->width);
  const int32_t bottom = std::min(rect[3], src->height);
  // A view that already holds a block is refused, since overwriting its pointers would lose the
  // block.
  if (!view || view->plane[0]) return kRefocusBadArgument;
  if (right <= left || bottom <= top) return kRefocusBadArgument;

  ImageDescriptor out{};
  out.format = src->format;
  out.width = right - left;
  out.height = bottom - top;
  const auto rowStart = [&](int p, int32_t row, int32_t byteOffset) {
    out.pitch[p] = src->pitch[p];
    out.plane[p] = src->plane[p] + static_cast<ptrdiff_t>(row) * src->pitch[p] + byteOffset;
  };
  // Chroma of the 4:2:0 formats covers pixel pairs, so a view cannot start or
  // end inside one; its first chroma row is the one that covers `top`.
  const bool evenEdges = (left & 1) == 0 && (right & 1) == 0;
  switch (src->format) {
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      if (!evenEdges) return kRefocusBadArgument;
      rowStart(0, top, left);
      // Chroma pairs take two bytes for two columns, so left 6 is pair 3 at byte 6; with separate
      // planes it is byte 3.
      rowStart(1, top / 2, left);
      break;
    case kPixelFormatI420:
      if (!evenEdges) return kRefocusBadArgument;
      rowStart(0, top, left);
      rowStart(1, top / 2, left / 2);
      rowStart(2, top / 2, left / 2);
      break;
    case kPixelFormatBgr:
      rowStart(0, top, 3 * left);
      break;
    case kPixelFormatGray:
      rowStart(0, top, left);
      break;
    default:
      return kRefocusBadArgument;
  }
  *view = out;
  return kRefocusOk;
}
