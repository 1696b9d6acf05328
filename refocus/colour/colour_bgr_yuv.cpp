#include "refocus/colour/colour_bgr_yuv.h"

#include <cstddef>

#include "refocus/colour/yuv_to_bgr_pixel.h"

namespace {

// Q14: 16384 stands for 1.0. Every product is rounded by adding half and
// shifting right arithmetically, which rounds towards minus infinity.
constexpr int32_t kQ14Shift = 14;
constexpr int32_t kQ14Half = 8192;
constexpr int32_t kLumaB = 1868;
constexpr int32_t kLumaG = 9617;
constexpr int32_t kLumaR = 4899;
static_assert(kLumaB + kLumaG + kLumaR == 1 << kQ14Shift, "gray must map to itself");
constexpr int32_t kUFromBMinusY = 9241;
constexpr int32_t kVFromRMinusY = 11682;
constexpr int32_t kChromaOffset = 128;

// Never above 255: the weights add up to exactly 1.0.
int32_t Luma(const uint8_t* p) { return (kLumaB * p[0] + kLumaG * p[1] + kLumaR * p[2] + kQ14Half) >> kQ14Shift; }

// One pixel's luma and its own rounded share of the chroma of its block.
struct PixelYuv {
  int32_t y;
  int32_t cu;
  int32_t cv;
};

PixelYuv ToYuv(const uint8_t* p) {
  const int32_t y = Luma(p);
  return {y, ((p[0] - y) * kUFromBMinusY + kQ14Half) >> kQ14Shift,
          ((p[2] - y) * kVFromRMinusY + kQ14Half) >> kQ14Shift};
}

// The chroma sample of 4, 2 or 1 pixels: the floor of the mean of their
// shares, with the offset folded into the rounding term.
uint8_t ChromaOf(int32_t shareSum, int32_t log2Pixels) {
  return ClampToByte((shareSum + (kChromaOffset << log2Pixels)) >> log2Pixels);
}

ptrdiff_t Offset(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// Where the U and V samples of one 2x2 block live: sample i of chroma row j
// is at u + j * uPitch + i * step (and likewise for v).
template <typename Byte>
struct ChromaPlanes {
  Byte* u;
  int32_t uPitch;
  Byte* v;
  int32_t vPitch;
  ptrdiff_t step;
};

template <typename Byte>
ChromaPlanes<Byte> Interleaved(Byte* pairs, int32_t pitch, bool uFirst) {
  return uFirst ? ChromaPlanes<Byte>{pairs, pitch, pairs + 1, pitch, 2}
                : ChromaPlanes<Byte>{pairs + 1, pitch, pairs, pitch, 2};
}

void StoreChroma(const ChromaPlanes<uint8_t>& c, int32_t row, int32_t i, int32_t cuSum, int32_t cvSum,
                 int32_t log2Pixels) {
  c.u[Offset(row, c.uPitch) + i * c.step] = ChromaOf(cuSum, log2Pixels);
  c.v[Offset(row, c.vPitch) + i * c.step] = ChromaOf(cvSum, log2Pixels);
}

// One walk for the three layouts: row pairs in 2x2 blocks, then an odd last
// column of each row pair as vertical pixel pairs, then an odd last row as
// horizontal pairs and, at an odd width, its last pixel alone.
void BgrToYuv420(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                 const ChromaPlanes<uint8_t>& c) {
  if (width < 1 || height < 1) return;
  const int32_t pairs = width / 2;
  const bool oddWidth = (width & 1) != 0;
  int32_t j = 0;
  for (; 2 * j + 1 < height; ++j) {
    const uint8_t* s0 = bgr + Offset(2 * j, bgrPitch);
    const uint8_t* s1 = s0 + bgrPitch;
    uint8_t* y0 = y + Offset(2 * j, yPitch);
    uint8_t* y1 = y0 + yPitch;
    for (int32_t i = 0; i < pairs; ++i) {
      const int32_t x = 2 * i;
      const PixelYuv a = ToYuv(s0 + 3 * x);
      const PixelYuv b = ToYuv(s0 + 3 * x + 3);
      const PixelYuv d = ToYuv(s1 + 3 * x);
      const PixelYuv e = ToYuv(s1 + 3 * x + 3);
      y0[x] = static_cast<uint8_t>(a.y);
      y0[x + 1] = static_cast<uint8_t>(b.y);
      y1[x] = static_cast<uint8_t>(d.y);
      y1[x + 1] = static_cast<uint8_t>(e.y);
      StoreChroma(c, j, i, a.cu + b.cu + d.cu + e.cu, a.cv + b.cv + d.cv + e.cv, 2);
    }
    if (oddWidth) {
      const int32_t x = width - 1;
      const PixelYuv a = ToYuv(s0 + 3 * x);
      const PixelYuv d = ToYuv(s1 + 3 * x);
      y0[x] = static_cast<uint8_t>(a.y);
      y1[x] = static_cast<uint8_t>(d.y);
      StoreChroma(c, j, pairs, a.cu + d.cu, a.cv + d.cv, 1);
    }
  }
  if (height & 1) {
    const uint8_t* s = bgr + Offset(height - 1, bgrPitch);
    uint8_t* yr = y + Offset(height - 1, yPitch);
    for (int32_t i = 0; i < pairs; ++i) {
      const int32_t x = 2 * i;
      const PixelYuv a = ToYuv(s + 3 * x);
      const PixelYuv b = ToYuv(s + 3 * x + 3);
      yr[x] = static_cast<uint8_t>(a.y);
      yr[x + 1] = static_cast<uint8_t>(b.y);
      StoreChroma(c, j, i, a.cu + b.cu, a.cv + b.cv, 1);
    }
    if (oddWidth) {
      const PixelYuv a = ToYuv(s + 3 * (width - 1));
      yr[width - 1] = static_cast<uint8_t>(a.y);
      StoreChroma(c, j, pairs, a.cu, a.cv, 0);
    }
  }
}

void Yuv420ToBgr(const uint8_t* y, int32_t yPitch, const ChromaPlanes<const uint8_t>& c, int32_t width, int32_t height,
                 uint8_t* bgr, int32_t bgrPitch) {
  const int32_t pairs = width / 2;
  for (int32_t j = 0; 2 * j + 1 < height; ++j) {
    const uint8_t* y0 = y + Offset(2 * j, yPitch);
    const uint8_t* y1 = y0 + yPitch;
    const uint8_t* u = c.u + Offset(j, c.uPitch);
    const uint8_t* v = c.v + Offset(j, c.vPitch);
    uint8_t* d0 = bgr + Offset(2 * j, bgrPitch);
    uint8_t* d1 = d0 + bgrPitch;
    for (int32_t i = 0; i < pairs; ++i) {
      const int32_t d = u[i * c.step] - kChromaOffset;
      const int32_t e = v[i * c.step] - kChromaOffset;
      const int32_t x = 2 * i;
      StoreBgrPixel(y0[x], d, e, d0 + 3 * x);
      StoreBgrPixel(y0[x + 1], d, e, d0 + 3 * x + 3);
      StoreBgrPixel(y1[x], d, e, d1 + 3 * x);
      StoreBgrPixel(y1[x + 1], d, e, d1 + 3 * x + 3);
    }
  }
}

}  // namespace

void ConvertBgrToNv21(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* vu, int32_t vuPitch) {
  BgrToYuv420(bgr, width, height, bgrPitch, y, yPitch, Interleaved(vu, vuPitch, false));
}

void ConvertBgrToNv12(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* uv, int32_t uvPitch) {
  BgrToYuv420(bgr, width, height, bgrPitch, y, yPitch, Interleaved(uv, uvPitch, true));
}

void ConvertBgrToI420(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* y, int32_t yPitch,
                      uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch) {
  BgrToYuv420(bgr, width, height, bgrPitch, y, yPitch, ChromaPlanes<uint8_t>{u, uPitch, v, vPitch, 1});
}

void ConvertNv21ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch, int32_t width,
                      int32_t height, uint8_t* bgr, int32_t bgrPitch) {
  Yuv420ToBgr(y, yPitch, Interleaved(vu, vuPitch, false), width, height, bgr, bgrPitch);
}

void ConvertNv12ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* uv, int32_t uvPitch, int32_t width,
                      int32_t height, uint8_t* bgr, int32_t bgrPitch) {
  Yuv420ToBgr(y, yPitch, Interleaved(uv, uvPitch, true), width, height, bgr, bgrPitch);
}

void ConvertI420ToBgr(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                      int32_t vPitch, int32_t width, int32_t height, uint8_t* bgr, int32_t bgrPitch) {
  Yuv420ToBgr(y, yPitch, ChromaPlanes<const uint8_t>{u, uPitch, v, vPitch, 1}, width, height, bgr, bgrPitch);
}

void ConvertBgrToGray(const uint8_t* bgr, int32_t width, int32_t height, int32_t bgrPitch, uint8_t* gray,
                      int32_t grayPitch) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = bgr + Offset(r, bgrPitch);
    uint8_t* g = gray + Offset(r, grayPitch);
    for (int32_t x = 0; x < width; ++x) g[x] = static_cast<uint8_t>(Luma(s + 3 * x));
  }
}
