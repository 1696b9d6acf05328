// Conversions between BGR (3 bytes per pixel, B first) and the engine's 4:2:0
// YUV layouts, and from BGR to gray, in the full-range BT.601 matrix on Q14
// fixed point. Plane pointers address the first byte of each plane; pitches
// are in bytes. The caller owns every plane; nothing is checked or allocated,
// and nothing is written for a side below 1.
//
// BGR to YUV also converts an odd last column and row (their chroma comes from
// the two pixels, or the one pixel, that the 2x2 block holds). YUV to BGR
// converts whole 2x2 blocks only, so an odd last BGR column or row stays as it
// was.
#pragma once

#include <cstdint>

// Two-plane 4:2:0 with interleaved chroma pairs: NV21 puts V first, NV12 U.
void ConvertBgrToNv21(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* vu, int32_t vuPitch);
void ConvertBgrToNv12(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* uv, int32_t uvPitch);
void ConvertBgrToI420(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch);

void ConvertNv21ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch, int32_t width,
                      int32_t height, uint8_t* bgr, int32_t bgrPitch);
void ConvertNv12ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch, int32_t width,
                      int32_t height, uint8_t* bgr, int32_t bgrPitch);
void ConvertI420ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                      int32_t vPitch, int32_t width, int32_t height, uint8_t* bgr, int32_t bgrPitch);

// The luma of each pixel, with the same rule as the YUV conversions. `gray`
// may be `bgr` itself with a pitch no larger than `bgrPitch`: each gray byte
// lands at or before the pixel it came from, and pixels are taken in order.
void ConvertBgrToGray(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* gray,
                      int32_t grayPitch);
