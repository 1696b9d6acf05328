/*
 * Resizes packed 8-bit pictures and spreads packed pixels into float planes, as two independent
 * routines without shared state. The resize first computes the source positions and weights of
 * both axes, then blends two source rows horizontally into 16-bit work rows and combines these
 * vertically for each output row. Its result is packed without gaps, the form in which the
 * conversion reads its source. The conversion looks up the layout code in a table and either
 * copies chosen bytes to planes or forms a weighted gray value.
 */
#include "face/input/network_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "face/cnn/kernels/aligned_block.h"

namespace {

// One axis of the resize: the first source index and the distance to the
// second tap (0 for a one-pixel side), and the two 11-bit weights.
struct AxisTap {
  int32_t index;
  int32_t next;
  int16_t w0;
  int16_t w1;
};

int16_t RoundWeight(float w) {
  // Weights lie in [0, 2048]: rounding half away from zero needs no clamp.
  return static_cast<int16_t>(std::lround(w));
}

// Maps pixel centres onto each other. From 4 to 2 pixels, d = 0 falls at 0.5, giving pixels 0 and
// 1 with weights 1024 and 1024. From 2 to 4 pixels, d = 0 falls at -0.25 and takes pixel 0 alone.
void BuildAxis(int32_t srcSize, int32_t dstSize, AxisTap* taps) {
  const double ratio = static_cast<double>(srcSize) / static_cast<double>(dstSize);
  for (int32_t d = 0; d < dstSize; ++d) {
    const float pos = static_cast<float>((d + 0.5) * ratio - 0.5);
    int32_t index = static_cast<int32_t>(pos);  // toward zero; pos lies in (-1, srcSize)
    float frac;
    if (index < srcSize - 1) {
      frac = pos - static_cast<float>(index);
      // Left of the first pixel's centre the fraction is negative; unclamped, -0.25 would give the
      // weights 2560 and -512.
      if (frac < 0.0f) frac = 0.0f;
    } else {
      // At or beyond the last pixel's centre the pair moves back by one and the second tap gets
      // the full weight, so index + next stays inside the source.
      index = srcSize - 2;
      frac = 1.0f;
    }
    int32_t next = 1;
    if (srcSize == 1) {  // both taps on the only pixel
      index = 0;
      next = 0;
    }
    taps[d] = {index, next, RoundWeight((1.0f - frac) * 2048.0f), RoundWeight(frac * 2048.0f)};
  }
}

// The shift leaves 7 fractional bits: bytes 100 and 200 with weights of 1024 give 307200 >> 4 =
// 19200, which is 150 * 128. The largest byte at full weight gives 32640, which still fits
// int16_t.
void HorizontalPass(const uint8_t* row, int32_t channels, int32_t dstWidth, const AxisTap* cols, int16_t* out) {
  for (int32_t dx = 0; dx < dstWidth; ++dx) {
    const uint8_t* p = row + cols[dx].index * channels;
    const uint8_t* q = p + cols[dx].next * channels;
    for (int32_t c = 0; c < channels; ++c) {
      out[dx * channels + c] = static_cast<int16_t>((p[c] * cols[dx].w0 + q[c] * cols[dx].w1) >> 4);
    }
  }
}

// One row of horizontally interpolated 16-bit values, in a block of the CPU
// kernels' aligned allocator.
class RowBuffer {
 public:
  explicit RowBuffer(uint32_t bytes) : data_(static_cast<int16_t*>(AlignedMalloc16(bytes))) {}
  ~RowBuffer() { AlignedFree16(data_); }
  // The buffer owns its block; a copy would free it a second time.
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  int16_t* data() const { return data_; }

 private:
  int16_t* data_;
};

}  // namespace

int32_t ResizeBilinearU8Fixed(const uint8_t* src, int32_t channels, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                              int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr || dst == nullptr) return kFaceInputNullImage;
  if (channels != 1 && channels != 3 && channels != 4) {
    std::printf("input_channel = %d : not implemented!\n", channels);
    return kFaceInputBadChannels;
  }
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return kFaceInputNullImage;

  std::vector<AxisTap> cols, rows;
  try {
    cols.resize(static_cast<size_t>(dstWidth));
    rows.resize(static_cast<size_t>(dstHeight));
  } catch (const std::bad_alloc&) {
    return kFaceInputNoWorkMemory;
  }
  const uint64_t rowBytes = static_cast<uint64_t>(dstWidth) * static_cast<uint64_t>(channels) * sizeof(int16_t);
  // The allocator wrapper takes a 32-bit size. A width of 536870912 with 4 channels needs 2^32
  // bytes, which the cast would turn into 0.
  if (rowBytes > UINT32_MAX) return kFaceInputNoWorkMemory;
  const RowBuffer h0(static_cast<uint32_t>(rowBytes)), h1(static_cast<uint32_t>(rowBytes));
  // The constructor cannot report a failed allocation, so it shows up here as a null pointer.
  if (h0.data() == nullptr || h1.data() == nullptr) return kFaceInputNoWorkMemory;
  BuildAxis(srcWidth, dstWidth, cols.data());
  BuildAxis(srcHeight, dstHeight, rows.data());

  const size_t srcRow = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
  const size_t dstRow = static_cast<size_t>(dstWidth) * static_cast<size_t>(channels);
  for (int32_t dy = 0; dy < dstHeight; ++dy) {
    const AxisTap& r = rows[static_cast<size_t>(dy)];
    const uint8_t* row0 = src + static_cast<size_t>(r.index) * srcRow;
    HorizontalPass(row0, channels, dstWidth, cols.data(), h0.data());
    HorizontalPass(row0 + static_cast<size_t>(r.next) * srcRow, channels, dstWidth, cols.data(), h1.data());
    uint8_t* out = dst + static_cast<size_t>(dy) * dstRow;
    for (size_t i = 0; i < dstRow; ++i) {
      // Removes the remaining 7 + 11 fractional bits in two shifts. Two work values of 19200 with
      // weights of 1024 give 300 each, and (600 + 2) >> 2 = 150. The added 2 rounds to nearest in
      // the last shift.
      const int32_t v = (((h0.data()[i] * r.w0) >> 16) + ((h1.data()[i] * r.w1) >> 16) + 2) >> 2;
      out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return 0;
}

namespace {

// Plane order of one pixel: plane k takes source byte pick[k]; gray codes use
// the weighted sum instead.
struct Layout {
  int32_t code;
  int32_t bytesPerPixel;
  int32_t planeCount;
  int32_t pick[4];
  int32_t grayWeights[3];  // all zero: not a gray code
};

// Each set of gray weights adds up to 256, so the later shift by 8 keeps 255 at 255. One-byte
// sources with three planes repeat their byte in each plane.
constexpr Layout kLayouts[] = {
    {0x1, 3, 3, {0, 1, 2, 0}, {0, 0, 0}},         {0x2, 3, 3, {0, 1, 2, 0}, {0, 0, 0}},
    {0x4, 1, 1, {0, 0, 0, 0}, {0, 0, 0}},         {0x8, 4, 4, {0, 1, 2, 3}, {0, 0, 0}},
    {0x10002, 3, 3, {2, 1, 0, 0}, {0, 0, 0}},     {0x20001, 3, 3, {2, 1, 0, 0}, {0, 0, 0}},
    {0x10004, 1, 3, {0, 0, 0, 0}, {0, 0, 0}},     {0x20004, 1, 3, {0, 0, 0, 0}, {0, 0, 0}},
    {0x10008, 4, 3, {0, 1, 2, 0}, {0, 0, 0}},     {0x20008, 4, 3, {2, 1, 0, 0}, {0, 0, 0}},
    {0x40001, 3, 1, {0, 0, 0, 0}, {77, 150, 29}}, {0x40002, 3, 1, {0, 0, 0, 0}, {29, 150, 77}},
    {0x40008, 4, 1, {0, 0, 0, 0}, {77, 150, 29}},
};

const Layout* FindLayout(int32_t code) {
  for (const Layout& l : kLayouts) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

}  // namespace

int32_t ImageToPlanarFloat(const uint8_t* src, int32_t width, int32_t height, int32_t layoutCode,
                           PlanarFloatImage* dst) {
  if (dst == nullptr) return kFaceInputNoPlanes;
  if (dst->height != height || dst->width != width) return kFaceInputSizeMismatch;
  const Layout* layout = FindLayout(layoutCode);
  // This comes after the size check but before the pointer check, so an unknown code returns 0
  // even when planes or src is null.
  if (layout == nullptr) return 0;
  if (dst->planes == nullptr || src == nullptr) return kFaceInputNoPlanes;
  if (width < 1 || height < 1) return 0;

  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t stride = static_cast<size_t>(dst->planeStride);
  // The first weight alone marks a gray code, so a new gray layout needs a nonzero first weight.
  const bool gray = layout->grayWeights[0] != 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* px = src + i * static_cast<size_t>(layout->bytesPerPixel);
    if (gray) {
      const int32_t sum =
          layout->grayWeights[0] * px[0] + layout->grayWeights[1] * px[1] + layout->grayWeights[2] * px[2];
      // The fraction is dropped: with weights 77, 150, 29 the bytes 200, 100, 50 give 31850 >> 8 =
      // 124.
      dst->planes[i] = static_cast<float>(sum >> 8);
      continue;
    }
    for (int32_t k = 0; k < layout->planeCount; ++k) {
      // The stride may exceed width * height; floats between planes are left as they were.
      dst->planes[static_cast<size_t>(k) * stride + i] = static_cast<float>(px[layout->pick[k]]);
    }
  }
  return 0;
}
