#include "taskpool/resize_area_yuv.h"

#include <algorithm>
#include <cstddef>

#include "platform/nu_mem.h"
#include "taskpool/area_rows.h"

namespace {

// Sources up to this size keep every column sum and every box sum of the two
// narrower paths within 32 bits.
constexpr int32_t kMaxSide = 65536;
// Column sums of one chunk of boxes.
constexpr int32_t kChunkColumns = 1024;

enum class AreaPath { kUpTo8, kUpTo16, kWide };

using SumColumnsFn = void (*)(const uint8_t*, ptrdiff_t, int, uint32_t*, int);
using RunningSumsFn = void (*)(const uint32_t*, uint32_t*, int);
using SumUniformFn = void (*)(const uint8_t*, ptrdiff_t, int, uint32_t*, int);
using SumUniformPairsFn = void (*)(const uint8_t*, ptrdiff_t, int, uint32_t*, uint32_t*, int);
using AveragesFn = void (*)(const uint32_t*, const float*, int, uint8_t*);
using PairAveragesFn = void (*)(const uint32_t*, const uint32_t*, const float*, int, uint8_t*);

// The row kernels of one call, picked once.
struct AreaKernels {
  SumColumnsFn sumColumns;
  RunningSumsFn runningSums;          // of single columns
  RunningSumsFn runningPairSums;      // of interleaved pairs
  SumUniformFn sumUniform;            // luma boxes of one width; null for uneven widths
  SumUniformPairsFn sumUniformPairs;  // chroma boxes of one width; null for uneven widths
  AveragesFn averages;
  PairAveragesFn pairAverages;
};

template <int K>
void PickUniform(bool neon, AreaKernels* k) {
  k->sumUniform = neon ? AreaSumUniformBoxes_Any_NEON<K> : AreaSumUniformBoxes_C<K>;
  if constexpr (K <= 4) k->sumUniformPairs = neon ? AreaSumUniformPairBoxes_Any_NEON<K> : AreaSumUniformPairBoxes_C<K>;
}

// `uniformWidth`: the width all luma boxes but the last share, or 0.
AreaKernels PickKernels(KernelPath path, AreaPath areaPath, int32_t uniformWidth) {
  const bool neon = path == KernelPath::kNeon;
  AreaKernels k{};
  k.sumColumns = neon ? AreaSumColumns_Any_NEON : AreaSumColumns_C;
  k.runningSums = neon ? AreaRunningSums_Any_NEON<1> : AreaRunningSums_C<1>;
  k.runningPairSums = neon ? AreaRunningSums_Any_NEON<2> : AreaRunningSums_C<2>;
  k.averages = neon ? AreaScaledAverages_Any_NEON : AreaScaledAverages_C;
  k.pairAverages = neon ? AreaScaledPairAverages_Any_NEON : AreaScaledPairAverages_C;
  if (areaPath != AreaPath::kWide) {
    if (uniformWidth == 2) PickUniform<2>(neon, &k);
    if (uniformWidth == 4) PickUniform<4>(neon, &k);
    if (uniformWidth == 8) PickUniform<8>(neon, &k);
    if (uniformWidth == 16) PickUniform<16>(neon, &k);
  }
  return k;
}

// trunc(i x ratio) + 1 for i = 0..dstSize, the last limited to the source.
// The offset of one (source column and row 0 never count) and the truncation
// are this kernel's defined output, kept as they are: callers rely on them.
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

// The end of the run of boxes from `begin` whose columns fit one chunk (at
// least one box).
int32_t ChunkEnd(const int32_t* bounds, int32_t begin, int32_t count, int32_t capacity) {
  const int32_t* last = std::upper_bound(bounds + begin + 1, bounds + count + 1, bounds[begin] + capacity);
  return std::max(begin + 1, static_cast<int32_t>(last - bounds) - 1);
}

// Box sums of the widest path from column sums; box i covers bounds[i] ..
// bounds[i + 1] - 1, and sums[0] is column `origin`. With pairs, the columns
// are interleaved pairs whose first and second bytes are summed apart.
void FoldWideBoxes(const uint32_t* sums, int32_t origin, const int32_t* bounds, int count, uint64_t* boxSums) {
  for (int i = 0; i < count; ++i) {
    uint64_t s = 0;
    for (int32_t c = bounds[i]; c < bounds[i + 1]; ++c) s += sums[c - origin];
    boxSums[i] = s;
  }
}

void FoldWidePairBoxes(const uint32_t* sums, int32_t origin, const int32_t* bounds, int count, uint64_t* first,
                       uint64_t* second) {
  for (int i = 0; i < count; ++i) {
    uint64_t a = 0, b = 0;
    for (int32_t p = bounds[i]; p < bounds[i + 1]; ++p) {
      a += sums[2 * (p - origin)];
      b += sums[2 * (p - origin) + 1];
    }
    first[i] = a;
    second[i] = b;
  }
}

// The destination rows of one call. Each box row is gathered into column
// sums (or, for boxes of one width, straight into box sums); box sums come
// from differences of running sums (branch-free for the uneven widths of the
// two narrower paths), or from plain 64-bit folds in the widest path, and are
// divided by the rule of the path.
class AreaDownscaler {
 public:
  AreaDownscaler(const AreaKernels& k, AreaPath path, const int32_t* xb, const int32_t* pb, int32_t dw, float* recip)
      : k_(k),
        wide_(path == AreaPath::kWide),
        xb_(xb),
        pb_(pb),
        dw_(dw),
        lumaRecip_(recip, xb, dw),
        chromaRecip_(recip + 2 * dw, pb, dw / 2) {}

  // One destination luma row from `rows` source rows starting at `src`.
  void LumaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    if (wide_) {
      WideLumaRow(src, pitch, rows, out);
      return;
    }
    const float* recip = lumaRecip_.For(rows);
    int32_t i0 = 0;
    if (k_.sumUniform) {
      // Every box but the last has the width of the first; they start at
      // column xb[0] and lie side by side.
      for (const int32_t uniformEnd = dw_ - 1; i0 < uniformEnd;) {
        const int32_t n = std::min(uniformEnd - i0, kChunkColumns);
        k_.sumUniform(src + xb_[i0], pitch, rows, boxSums_, n);
        k_.averages(boxSums_, recip + i0, n, out + i0);
        i0 += n;
      }
    }
    while (i0 < dw_) {
      const int32_t i1 = ChunkEnd(xb_, i0, dw_, kChunkColumns);
      const int32_t span = xb_[i1] - xb_[i0];
      k_.sumColumns(src + xb_[i0], pitch, rows, columnSums_, span);
      k_.runningSums(columnSums_, runningSums_, span);
      for (int32_t i = i0; i < i1; ++i)
        boxSums_[i - i0] = runningSums_[xb_[i + 1] - xb_[i0]] - runningSums_[xb_[i] - xb_[i0]];
      k_.averages(boxSums_, recip + i0, i1 - i0, out + i0);
      i0 = i1;
    }
  }

  // One destination chroma row (dw / 2 pairs) from `rows` source chroma rows.
  void ChromaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    const int32_t pairs = dw_ / 2;
    if (wide_) {
      WideChromaRow(src, pitch, rows, out);
      return;
    }
    const float* recip = chromaRecip_.For(rows);
    int32_t j0 = 0;
    if (k_.sumUniformPairs) {
      // As for luma: boxes of one width from pair pb[0] on, but the last.
      for (const int32_t uniformEnd = pairs - 1; j0 < uniformEnd;) {
        const int32_t n = std::min(uniformEnd - j0, kChunkColumns / 2);
        k_.sumUniformPairs(src + 2 * pb_[j0], pitch, rows, boxSums_, secondSums_, n);
        k_.pairAverages(boxSums_, secondSums_, recip + j0, n, out + 2 * j0);
        j0 += n;
      }
    }
    while (j0 < pairs) {
      const int32_t j1 = ChunkEnd(pb_, j0, pairs, kChunkColumns / 2);
      const int32_t span = 2 * (pb_[j1] - pb_[j0]);
      k_.sumColumns(src + 2 * pb_[j0], pitch, rows, columnSums_, span);
      k_.runningPairSums(columnSums_, runningSums_, span);
      for (int32_t j = j0; j < j1; ++j) {
        const int32_t a = 2 * (pb_[j] - pb_[j0]), b = 2 * (pb_[j + 1] - pb_[j0]);
        boxSums_[j - j0] = runningSums_[b] - runningSums_[a];
        secondSums_[j - j0] = runningSums_[b + 1] - runningSums_[a + 1];
      }
      k_.pairAverages(boxSums_, secondSums_, recip + j0, j1 - j0, out + 2 * j0);
      j0 = j1;
    }
  }

 private:
  // The widest path divides in integers; a box may outgrow a chunk there,
  // and is then summed chunk by chunk.
  void WideLumaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    for (int32_t i0 = 0; i0 < dw_;) {
      const int32_t i1 = ChunkEnd(xb_, i0, dw_, kChunkColumns);
      const int32_t span = xb_[i1] - xb_[i0];
      if (span <= kChunkColumns) {
        k_.sumColumns(src + xb_[i0], pitch, rows, columnSums_, span);
        FoldWideBoxes(columnSums_, xb_[i0], xb_ + i0, i1 - i0, wideSums_);
      } else {
        wideSums_[0] = 0;
        for (int32_t c = 0; c < span; c += kChunkColumns) {
          const int32_t n = std::min(kChunkColumns, span - c);
          k_.sumColumns(src + xb_[i0] + c, pitch, rows, columnSums_, n);
          for (int32_t k = 0; k < n; ++k) wideSums_[0] += columnSums_[k];
        }
      }
      for (int32_t i = i0; i < i1; ++i) out[i] = Quotient(wideSums_[i - i0], xb_[i + 1] - xb_[i], rows);
      i0 = i1;
    }
  }

  void WideChromaRow(const uint8_t* src, ptrdiff_t pitch, int32_t rows, uint8_t* out) {
    constexpr int32_t kChunkPairs = kChunkColumns / 2;
    uint64_t* first = wideSums_;
    uint64_t* second = wideSums_ + kChunkPairs;
    for (int32_t j0 = 0, pairs = dw_ / 2; j0 < pairs;) {
      const int32_t j1 = ChunkEnd(pb_, j0, pairs, kChunkPairs);
      const int32_t span = pb_[j1] - pb_[j0];
      if (span <= kChunkPairs) {
        k_.sumColumns(src + 2 * pb_[j0], pitch, rows, columnSums_, 2 * span);
        FoldWidePairBoxes(columnSums_, pb_[j0], pb_ + j0, j1 - j0, first, second);
      } else {
        first[0] = second[0] = 0;
        for (int32_t p = 0; p < span; p += kChunkPairs) {
          const int32_t n = std::min(kChunkPairs, span - p);
          k_.sumColumns(src + 2 * (pb_[j0] + p), pitch, rows, columnSums_, 2 * n);
          for (int32_t k = 0; k < n; ++k) {
            first[0] += columnSums_[2 * k];
            second[0] += columnSums_[2 * k + 1];
          }
        }
      }
      for (int32_t j = j0; j < j1; ++j) {
        out[2 * j] = Quotient(first[j - j0], pb_[j + 1] - pb_[j], rows);
        out[2 * j + 1] = Quotient(second[j - j0], pb_[j + 1] - pb_[j], rows);
      }
      j0 = j1;
    }
  }

  static uint8_t Quotient(uint64_t sum, int32_t width, int32_t rows) {
    return static_cast<uint8_t>(sum / (static_cast<uint64_t>(width) * static_cast<uint64_t>(rows)));
  }

  const AreaKernels k_;
  const bool wide_;
  const int32_t* xb_;
  const int32_t* pb_;
  const int32_t dw_;
  ReciprocalRows lumaRecip_;
  ReciprocalRows chromaRecip_;
  uint32_t columnSums_[kChunkColumns];
  uint32_t runningSums_[kChunkColumns + 2];
  uint32_t boxSums_[kChunkColumns];
  uint32_t secondSums_[kChunkColumns / 2];
  uint64_t wideSums_[kChunkColumns];
};

}  // namespace

int32_t ResizeAreaYuvOn(KernelPath path, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst) return -1;
  if (src->format != kPixelFormatNv21 || dst->format != kPixelFormatNv21) return -2;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (dw < 0 || dh < 0 || dw >= sw || dh >= sh || dw % 2 != 0 || dh % 2 != 0) return -2;
  if (sw > kMaxSide || sh > kMaxSide) return -2;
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
