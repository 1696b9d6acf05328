// What the image utilities know of each pixel format: its planes, their pixel
// sizes and chroma subsampling, and which utilities take it.
#pragma once

#include <cstdint>

struct PixelFormatInfo {
  int32_t planes;          // 1 to 3
  int32_t lumaBytes;       // bytes per pixel of plane 0
  bool interleavedChroma;  // plane 1 holds chroma pairs (two-plane formats)
  bool halfHeightChroma;   // one chroma row serves two image rows
  bool evenWidth;          // required by CheckImage
  bool evenHeight;         // required by CheckImage
  bool created;            // CreateImage lays it out
  bool checked;            // CheckImage accepts it
};

// False for formats that none of the utilities take.
bool PixelFormatInfoOf(uint32_t format, PixelFormatInfo* info);
