#include "taskpool/resize_area_yuv.h"

#include <cstddef>

#include "platform/nu_mem.h"
#include "taskpool/area_rows.h"

namespace {

// Column sums of one chunk of boxes; the padding lets the vector kernels read
// whole registers past the last box start.
constexpr int32_t kChunkSums = 1024;
constexpr int32_t kSumsPadding = 32;

enum class AreaPath { kUpTo8, kUpTo16, kWide };

using SumColumnsFn = void (*)(const uint8_t*, ptrdiff_t, int, uint32_t*, int);
using AverageBoxesFn = void (*)(const uint32_t*, int32_t, const int32_t*, const float*, int, uint8_t*);
using AverageUniformFn = void (*)(const uint32_t*, const float*, int, uint8_t*);
using BoxSumFn = uint64_t (*)(const uint8_t*, ptrdiff_t, int, int);
using PairBoxSumFn = void (*)(const uint8_t*, ptrdiff_t, int, int, uint64_t*, uint64_t*);

// The row kernels of one call, picked once.
struct AreaKernels {
  SumColumnsFn sumColumns;
  AverageBoxesFn averageBoxes;
  AverageBoxesFn averagePairBoxes;
  AverageUniformFn averageUniform;  // null unless the luma boxes (but the last) share a width of 2 to 4
  BoxSumFn boxSum;
  PairBoxSumFn pairBoxSum;
};

template <int K>
AverageUniformFn UniformKernel(bool neon) {
  return neon ? AreaAverageUniformBoxes_Any_NEON<K> : AreaAverageUniformBoxes_C<K>;
}

AreaKernels PickKernels(KernelPath path, AreaPath areaPath, int32_t uniformWidth) {
  const bool neon = path == KernelPath::kNeon;
  AreaKernels k{};
  k.sumColumns = neon ? AreaSumColumns_Any_NEON : AreaSumColumns_C;
  if (areaPath == AreaPath::kUpTo8) {
    k.averageBoxes = neon ? AreaAverageBoxes_Any_NEON<8> : AreaAverageBoxes_C;
    k.averagePairBoxes = neon ? AreaAveragePairBoxes_Any_NEON<8> : AreaAveragePairBoxes_C;
  } else {
    k.averageBoxes = neon ? AreaAverageBoxes_Any_NEON<16> : AreaAverageBoxes_C;
    k.averagePairBoxes = neon ? AreaAveragePairBoxes_Any_NEON<16> : AreaAveragePairBoxes_C;
  }
  if (uniformWidth == 2) k.averageUniform = UniformKernel<2>(neon);
  if (uniformWidth == 3) k.averageUniform = UniformKernel<3>(neon);
  if (uniformWidth == 4) k.averageUniform = UniformKernel<4>(neon);
  k.boxSum = neon ? AreaBoxSum_Any_NEON : AreaBoxSum_C;
  k.pairBoxSum = neon ? AreaPairBoxSum_Any_NEON : AreaPairBoxSum_C;
  return k;
}

// trunc(i x ratio) + 1 for i = 0..count, the last limited to `limit`.
void BuildBoundaries(int32_t srcSize, int32_t dstSize, int32_t* bounds) {
  const double ratio = static_cast<double>(srcSize) / static_cast<double>(dstSize);
  for (int32_t i = 0; i <= dstSize; ++i) bounds[i] = static_cast<int32_t>(static_cast<double>(i) * ratio) + 1;
  if (bounds[dstSize] > srcSize) bounds[dstSize] = srcSize;
}

// The width every box but the last one has, or 0.
int32_t UniformWidth(const int32_t* bounds, int32_t count) {
  const int32_t width = bounds[1] - bounds[0];
  for (int32_t i = 1; i + 1 < count; ++i) {
    if (bounds[i + 1] - bounds[i] != width) return 0;
  }
  return width;
}

// Per-box reciprocals of the pixel count, for the last two box heights seen
// (heights alternate between two values, so each row is computed once).
class ReciprocalRows {
 public:
  ReciprocalRows(float* storage, const int32_t* bounds, int32_t count) : bounds_(bounds), count_(count) {
    rows_[0] = storage;
    rows_[1] = storage + count;
  }
  const float* For(int32_t height) {
    for (int s = 0; s < 2; ++s) {
      if (heights_[s] == height) return rows_[s];
    }
    float* row = rows_[next_];
    heights_[next_] = height;
    next_ ^= 1;
    for (int32_t i = 0; i < count_; ++i) {
      const double pixels = static_cast<double>(bounds_[i + 1] - bounds_[i]) * height;
      row[i] = static_cast<float>(1.0 / pixels);
    }
    return row;
  }

 private:
  const int32_t* bounds_;
  int32_t count_;
  float* rows_[2];
  int32_t heights_[2] = {-1, -1};
  int next_ = 0;
};

struct Plane {
  const uint8_t* data;
  ptrdiff_t pitch;
};

class AreaDownscaler {
 public:
  AreaDownscaler(const AreaKernels& k, AreaPath path, const int32_t* xb, const int32_t* pb, int32_t dw, float* recip)
      : k_(k), path_(path), xb_(xb), pb_(pb), dw_(dw), lumaRecip_(recip, xb, dw), chromaRecip_(recip + 2 * dw, pb, dw / 2) {
    for (uint32_t& s : sums_) s = 0;
  }

  // One destination luma row from `rows` source rows starting at `src`.
  void LumaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    if (path_ == AreaPath::kWide) {
      for (int32_t x = 0; x < dw_; ++x) {
        const int32_t width = xb_[x + 1] - xb_[x];
        out[x] = static_cast<uint8_t>(k_.boxSum(src + xb_[x], pitch, rows, width) /
                                      (static_cast<uint64_t>(width) * static_cast<uint64_t>(rows)));
      }
      return;
    }
    const float* recip = lumaRecip_.For(rows);
    const int32_t uniformEnd = k_.averageUniform ? dw_ - 1 : 0;
    for (int32_t i0 = 0; i0 < dw_;) {
      const int32_t i1 = ChunkEnd(xb_, i0, dw_, kChunkSums);
      k_.sumColumns(src + xb_[i0], pitch, rows, sums_, xb_[i1] - xb_[i0]);
      int32_t i = i0;
      if (i < uniformEnd) {
        const int32_t end = i1 < uniformEnd ? i1 : uniformEnd;
        k_.averageUniform(sums_, recip + i, end - i, out + i);
        i = end;
      }
      k_.averageBoxes(sums_, xb_[i0], xb_ + i, recip + i, i1 - i, out + i);
      i0 = i1;
    }
  }

  // One destination chroma row (dw / 2 pairs) from `rows` source chroma rows.
  void ChromaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    const int32_t pairs = dw_ / 2;
    if (path_ == AreaPath::kWide) {
      for (int32_t j = 0; j < pairs; ++j) {
        const int32_t width = pb_[j + 1] - pb_[j];
        uint64_t first, second;
        k_.pairBoxSum(src + 2 * pb_[j], pitch, rows, width, &first, &second);
        const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(rows);
        out[2 * j] = static_cast<uint8_t>(first / n);
        out[2 * j + 1] = static_cast<uint8_t>(second / n);
      }
      return;
    }
    const float* recip = chromaRecip_.For(rows);
    for (int32_t j0 = 0; j0 < pairs;) {
      const int32_t j1 = ChunkEnd(pb_, j0, pairs, kChunkSums / 2);
      k_.sumColumns(src + 2 * pb_[j0], pitch, rows, sums_, 2 * (pb_[j1] - pb_[j0]));
      k_.averagePairBoxes(sums_, pb_[j0], pb_ + j0, recip + j0, j1 - j0, out + 2 * j0);
      j0 = j1;
    }
  }

 private:
  // The end of the run of boxes from `begin` whose columns fit `capacity`.
  static int32_t ChunkEnd(const int32_t* bounds, int32_t begin, int32_t count, int32_t capacity) {
    int32_t end = begin + 1;
    while (end < count && bounds[end + 1] - bounds[begin] <= capacity) ++end;
    return end;
  }

  const AreaKernels k_;
  const AreaPath path_;
  const int32_t* xb_;
  const int32_t* pb_;
  const int32_t dw_;
  ReciprocalRows lumaRecip_;
  ReciprocalRows chromaRecip_;
  uint32_t sums_[kChunkSums + kSumsPadding];
};

}  // namespace

int32_t ResizeAreaYuvOn(KernelPath path, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst) return -1;
  if (src->format != kPixelFormatNv21 || dst->format != kPixelFormatNv21) return -2;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (dw < 0 || dh < 0 || dw >= sw || dh >= sh || dw % 2 != 0 || dh % 2 != 0) return -2;
  if (dw == 0 || dh == 0) return 0;
  if (!src->plane[0] || !src->plane[1] || !dst->plane[0] || !dst->plane[1]) return -1;

  // One block: column, row and chroma pair boundaries, then two rows of luma
  // and two of chroma reciprocals.
  const size_t boundCount = static_cast<size_t>(dw + 1) + static_cast<size_t>(dh + 1) + static_cast<size_t>(dw / 2 + 1);
  const size_t recipCount = 2 * static_cast<size_t>(dw) + 2 * static_cast<size_t>(dw / 2);
  void* block = NuMemAlloc(nullptr, boundCount * sizeof(int32_t) + recipCount * sizeof(float));
  if (!block) return -2;
  int32_t* xb = static_cast<int32_t*>(block);
  int32_t* yb = xb + dw + 1;
  int32_t* pb = yb + dh + 1;
  float* recip = reinterpret_cast<float*>(pb + dw / 2 + 1);
  BuildBoundaries(sw, dw, xb);
  BuildBoundaries(sh, dh, yb);
  for (int32_t j = 0; j <= dw / 2; ++j) pb[j] = xb[2 * j] >> 1;

  const AreaPath areaPath = sw <= 8 * dw ? AreaPath::kUpTo8 : sw <= 16 * dw ? AreaPath::kUpTo16 : AreaPath::kWide;
  const AreaKernels kernels = PickKernels(path, areaPath, UniformWidth(xb, dw));
  {
    AreaDownscaler downscaler(kernels, areaPath, xb, pb, dw, recip);
    const ptrdiff_t lumaPitch = src->pitch[0];
    const ptrdiff_t chromaPitch = src->pitch[1];
    const ptrdiff_t dstPitch = dst->pitch[0];
    for (int32_t y = 0; y < dh; ++y) {
      downscaler.LumaRow(src->plane[0] + yb[y] * lumaPitch, lumaPitch, yb[y + 1] - yb[y], dst->plane[0] + y * dstPitch);
      if (y % 2 != 0) continue;
      // A row pair's chroma comes from the chroma rows of its upper row's box.
      const int32_t c0 = yb[y] / 2;
      const int32_t c1 = yb[y + 1] / 2 > c0 ? yb[y + 1] / 2 : c0 + 1;
      downscaler.ChromaRow(src->plane[1] + c0 * chromaPitch, chromaPitch, c1 - c0, dst->plane[1] + (y / 2) * dstPitch);
    }
  }
  NuMemFree(nullptr, block);
  return 0;
}

int32_t ResizeAreaYuv(const ImageDescriptor* src, ImageDescriptor* dst) {
  return ResizeAreaYuvOn(KernelPath::kNeon, src, dst);
}
