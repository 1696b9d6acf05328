// The image record passed between the library's stages, and the pixel format
// codes it carries.
#pragma once

#include <cstdint>

enum PixelFormat : uint32_t {
  kPixelFormatBgr = 0x201,
  kPixelFormatRgb = 0x204,  // the second 3-byte order
  kPixelFormatYuyv = 0x501,
  kPixelFormatUyvy = 0x503,  // the second packed 4:2:2 order
  kPixelFormatI420 = 0x601,
  kPixelFormatI422 = 0x603,  // planar 4:2:2: Y, U, V; chroma of full height
  kPixelFormatYv12 = 0x605,
  kPixelFormatGray = 0x701,
  kPixelFormatNv12 = 0x801,
  kPixelFormatNv21 = 0x802,
  kPixelFormatNv16 = 0x803,  // Y, interleaved chroma of full height
  kPixelFormatNv61 = 0x804,  // as NV16, chroma pairs swapped
  kPixelFormatGray16 = 0xC02,
};

struct ImageDescriptor {
  uint32_t format;    // a PixelFormat code
  int32_t width;      // pixels
  int32_t height;     // pixels
  uint8_t* plane[4];  // null for planes the format does not have
  int32_t pitch[4];   // bytes from one row of a plane to the next
};
