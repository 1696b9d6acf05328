/*
 * Maps a format code to one row of fixed properties; formats with equal layout and rules share a
 * row, and an unknown code returns false with info unwritten.
 */
#include "refocus/image/pixel_format_info.h"

#include "platform/image_descriptor.h"

bool PixelFormatInfoOf(uint32_t format, PixelFormatInfo* info) {
  // Fields in the order of PixelFormatInfo.
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
      *info = {1, 3, false, false, false, false, true, true};
      return true;
    case kPixelFormatYuyv:
    case kPixelFormatUyvy:
      *info = {1, 2, false, false, true, false, true, true};
      return true;
    case kPixelFormatGray:
      *info = {1, 1, false, false, false, false, true, true};
      return true;
    case kPixelFormatI420:
    case kPixelFormatYv12:
      *info = {3, 1, false, true, true, true, true, true};
      return true;
    // Chroma rows are full height here, yet an even height is still required.
    case kPixelFormatI422:
      *info = {3, 1, false, false, true, true, true, true};
      return true;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      *info = {2, 1, true, true, true, true, true, true};
      return true;
    // An image in this format needs its block from elsewhere: created is false while checked is
    // true.
    case kPixelFormatNv16:
      *info = {2, 1, true, false, true, true, false, true};
      return true;
    case kPixelFormatNv61:
      *info = {2, 1, true, false, true, true, false, false};
      return true;
    default:
      return false;
  }
}
