/*
 * Tells whether VisitWindowPixels can read a format; its switch and this one must keep listing the
 * same formats.
 */
#include "face/input/pixel_reading.h"

bool HasPixelReadingRule(uint32_t format) {
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatBgrx:
    case kPixelFormatRgbx:
    case kPixelFormatGray:
    case kPixelFormatGray16:
    case kPixelFormatYuyv:
    case kPixelFormatI420:
    case kPixelFormatYv12:
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      return true;
    default:
      return false;
  }
}
