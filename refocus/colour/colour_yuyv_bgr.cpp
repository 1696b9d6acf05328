/*
 * Expands each four-byte YUYV pair into two BGR pixels, walking backwards so the conversion can
 * run in place.
 */
#include "refocus/colour/colour_yuyv_bgr.h"

#include <cstddef>

#include "refocus/colour/yuv_to_bgr_pixel.h"

void ConvertYuyvToBgr(const uint8_t* yuyv, int32_t width, int32_t height, int32_t yuyvPitch, uint8_t* bgr,
                      int32_t bgrPitch) {
  if (width < 1 || height < 1) return;
  for (int32_t r = height - 1; r >= 0; --r) {
    const uint8_t* s = yuyv + static_cast<ptrdiff_t>(r) * yuyvPitch;
    uint8_t* d = bgr + static_cast<ptrdiff_t>(r) * bgrPitch;
    for (int32_t k = width / 2 - 1; k >= 0; --k) {
      // All four bytes are loaded before storing: in place, pair 0's output covers bytes 0 to 5,
      // including its own source.
      const int32_t y0 = s[4 * k];
      const int32_t u = s[4 * k + 1] - 128;
      const int32_t y1 = s[4 * k + 2];
      const int32_t v = s[4 * k + 3] - 128;
      StoreBgrPixel(y0, u, v, d + 6 * k);
      StoreBgrPixel(y1, u, v, d + 6 * k + 3);
    }
  }
}
