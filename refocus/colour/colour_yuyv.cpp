/*
 * Repacks pixels between YUYV and NV12 without any colour arithmetic beyond averaging chroma.
 * Going to NV12 halves the chroma rows by merging each row pair; going back repeats each chroma
 * row for two output rows, so a round trip keeps luma but not necessarily chroma.
 */
#include "refocus/colour/colour_yuyv.h"

#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

// Whole blocks of this many pixels from the left edge take the chroma mean of
// the vector path (a rounding halving add); the columns after the last whole
// block take the truncating mean of the pair-at-a-time path.
constexpr int32_t kRoundedBlockPixels = 16;

// Widened before multiplying, so a large row times pitch does not overflow 32 bits.
ptrdiff_t Offset(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// For 10 and 13 the sum is 23: roundUp 1 gives 12, roundUp 0 gives 11.
uint8_t Mean(uint8_t a, uint8_t b, int32_t roundUp) { return static_cast<uint8_t>((a + b + roundUp) >> 1); }

}  // namespace

int ConvertYuyvToNv12Planes(const uint8_t* yuyv, int32_t width, int32_t height, int32_t yuyvPitch, uint8_t* y,
                            int32_t yPitch, uint8_t* uv, int32_t uvPitch) {
  if (!yuyv || !y || !uv) return kRefocusBadArgument;
  const int32_t pairs = width / 2;
  // Counted in pairs: width 40 holds two whole blocks, so pairs 0 to 15 round up and pairs 16 to
  // 19 round down.
  const int32_t roundedPairs = (width / kRoundedBlockPixels) * (kRoundedBlockPixels / 2);
  for (int32_t j = 0; 2 * j + 1 < height; ++j) {
    const uint8_t* a = yuyv + Offset(2 * j, yuyvPitch);
    const uint8_t* b = a + yuyvPitch;
    uint8_t* ya = y + Offset(2 * j, yPitch);
    uint8_t* yb = ya + yPitch;
    uint8_t* c = uv + Offset(j, uvPitch);
    for (int32_t k = 0; k < pairs; ++k) {
      const uint8_t* pa = a + 4 * k;
      const uint8_t* pb = b + 4 * k;
      ya[2 * k] = pa[0];
      ya[2 * k + 1] = pa[2];
      yb[2 * k] = pb[0];
      yb[2 * k + 1] = pb[2];
      const int32_t roundUp = k < roundedPairs ? 1 : 0;
      c[2 * k] = Mean(pa[1], pb[1], roundUp);
      c[2 * k + 1] = Mean(pa[3], pb[3], roundUp);
    }
  }
  return kRefocusOk;
}

int ConvertNv12ToYuyvPlanes(const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch, int32_t width,
                            int32_t height, uint8_t* yuyv, int32_t yuyvPitch) {
  if (!y || !uv || !yuyv) return kRefocusBadArgument;
  const int32_t pairs = width / 2;
  // Every row is written, an odd last one included: at height 5, row 4 reads chroma row 2, so
  // three chroma rows must exist.
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* yr = y + Offset(r, yPitch);
    const uint8_t* c = uv + Offset(r >> 1, uvPitch);
    uint8_t* out = yuyv + Offset(r, yuyvPitch);
    for (int32_t k = 0; k < pairs; ++k) {
      out[4 * k] = yr[2 * k];
      out[4 * k + 1] = c[2 * k];
      out[4 * k + 2] = yr[2 * k + 1];
      out[4 * k + 3] = c[2 * k + 1];
    }
  }
  return kRefocusOk;
}
