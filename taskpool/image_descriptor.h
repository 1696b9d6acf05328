// The image record passed between the library's stages, and the pixel format
// codes it carries.
#pragma once

#include <cstdint>

enum PixelFormat : uint32_t {
  kPixelFormatBgr = 0x201,
  kPixelFormatYuyv = 0x501,
  kPixelFormatI420 = 0x601,
  kPixelFormatYv12 = 0x605,
  kPixelFormatGray = 0x701,
  kPixelFormatNv12 = 0x801,
  kPixelFormatNv21 = 0x802,
  kPixelFormatGray16 = 0xC02,
};

struct ImageDescriptor {
  uint32_t format;   // a PixelFormat code
  int32_t width;     // pixels
  int32_t height;    // pixels
  uint8_t* plane[4];  // null for planes the format does not have
  int32_t pitch[4];  // bytes from one row of a plane to the next
};
