/*
 * Holds the three passes of the blur, run in this order: multiply samples by weights, build
 * integral images, average under the kernel. The first and last are split into row bands by
 * RunRowBands, the middle one into a task per image; without a pool each runs on the calling
 * thread. Bands share the inputs and write separate rows, so they need no locks. The bit widths
 * chosen in one pass must match what the next one reads: 32-bit weight sums that may wrap, and
 * 64-bit value sums.
 */
#include "refine/lensblur/lens_blur_passes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/nu_mem.h"
#include "taskpool/banded_run.h"

namespace {

// Row `row` of a plane of pitch bytes per row; the rows of the passes' planes
// start aligned to their cells.
template <typename T>
T* RowOf(T* base, int32_t pitch, int32_t row) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  using Void = std::conditional_t<std::is_const_v<T>, const void, void>;
  // Pitches count bytes, so the step is taken on a byte pointer. Widening before the
  // multiplication keeps large planes from overflowing 32 bits.
  return static_cast<T*>(
      static_cast<Void*>(static_cast<Byte*>(static_cast<Void*>(base)) + static_cast<ptrdiff_t>(row) * pitch));
}

// Runs `task` over rows [0, height) on the calling thread without a pool,
// else in min(bands, 8) bands of `whole`, the last taking the remainder. 4
// when the records and ids cannot be had from the system heap.
template <typename Band>
int RunRowBands(TaskPool* pool, int32_t bands, int32_t height, void (*task)(void*), const Band& whole) {
  if (!pool) {
    Band band = whole;
    band.rowStart = 0;
    band.rowEnd = height;
    task(&band);
    return 0;
  }
  const int32_t n = std::clamp(bands, 1, kLensBlurMaxBands);
  // One allocation holds the n records followed by n ids. The records go first because their
  // pointers need the stricter alignment.
  void* block = NuMemAlloc(nullptr, (sizeof(Band) + sizeof(int32_t)) * static_cast<size_t>(n));
  if (!block) return 4;
  Band* records = static_cast<Band*>(block);
  int32_t* ids = reinterpret_cast<int32_t*>(records + n);
  const int32_t perBand = height / n;
  for (int32_t i = 0; i < n; ++i) {
    records[i] = whole;
    records[i].index = i;
    records[i].rowStart = i * perBand;
    // Height 10 in 4 bands gives rows 0-1, 2-3, 4-5 and 6-9. With height 3 the first three bands
    // are empty and the last takes all rows.
    records[i].rowEnd = i + 1 == n ? height : (i + 1) * perBand;
  }
  // The records are freed right after this call, so it may return only when every band has
  // finished.
  RunBandTasks(pool, task, records, n, ids);
  NuMemFree(nullptr, block);
  return 0;
}

// P must hold a full product: 16 bits for 8-bit weights, 32 bits for 16-bit ones. All channels of
// a pixel take the same weight.
template <typename W, typename P>
void MultiplyRows(const uint8_t* src, int32_t srcPitch, const W* weights, int32_t weightPitch, int32_t width,
                  int32_t channels, P* dst, int32_t dstPitch, int32_t rowStart, int32_t rowEnd) {
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    const uint8_t* s = RowOf(src, srcPitch, y);
    const W* w = RowOf(weights, weightPitch, y);
    P* d = RowOf(dst, dstPitch, y);
    if (channels == 1) {
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<P>(static_cast<P>(s[x]) * w[x]);
    } else {
      for (int32_t x = 0; x < width; ++x)
        for (int32_t k = 0; k < channels; ++k)
          d[channels * x + k] = static_cast<P>(static_cast<P>(s[channels * x + k]) * w[x]);
    }
  }
}

// Cell (y, x) of dst gets the sum of all source cells above row y and left of column x, which is
// why dst has one more row and column. The source rows 1 2 and 3 4 give 0 0 0, then 0 1 3, then 0
// 4 10.
template <typename S, typename Sum>
void SumRows(const qvx::Mat& src, qvx::Mat& dst, int32_t c) {
  const int32_t cols = src.cols;
  // The zero top row serves as the row above for the first pass of the loop; the left column is
  // zeroed row by row.
  std::memset(dst.ptr(0), 0, sizeof(Sum) * static_cast<size_t>(c) * (cols + 1));
  for (int32_t y = 0; y < src.rows; ++y) {
    const S* s = src.ptr<S>(y);
    const Sum* above = dst.ptr<Sum>(y);
    Sum* out = dst.ptr<Sum>(y + 1);
    for (int32_t k = 0; k < c; ++k) {
      out[k] = 0;
      Sum running = 0;
      for (int32_t x = 0; x < cols; ++x) {
        // Unsigned sums wrap modulo their width, as the weight integral must.
        running = static_cast<Sum>(running + s[c * x + k]);
        out[c * (x + 1) + k] = static_cast<Sum>(above[c * (x + 1) + k] + running);
      }
    }
  }
}

int32_t DestinationType(int32_t kind, int32_t channels) {
  // The types are chosen for their cell size alone, 8 or 4 bytes: the cells are written and read
  // as unsigned integers, not as doubles.
  const bool wide = kind == kIntegral16To64 || kind == kIntegral32To64;
  return QVX_MAKETYPE(wide ? QVX_64F : QVX_32S, channels);
}

// The cells belong to the centre pixel, and the kernel offsets lead from them to the corners of
// each span. The pixel is copied unchanged if there are no spans or no weight.
template <int C>
void AverageAtPixel(const BlurKernel& kernel, const uint8_t* srcPixel, const uint64_t* valueCell,
                    const uint32_t* weightCell, uint8_t* dstPixel) {
  const size_t spans = kernel.weightOffsets.size() / 4;
  if (spans == 0) {
    std::memcpy(dstPixel, srcPixel, C);
    return;
  }
  const int32_t* wo = kernel.weightOffsets.data();
  const int32_t* vo = kernel.valueOffsets.data();
  int64_t weight = 0;
  uint64_t value[C] = {};
  for (size_t i = 0; i < spans; ++i, wo += 4, vo += 4) {
    // Bottom-right minus bottom-left minus top-right plus top-left. Wrapped corners still give the
    // right difference, such as 10 - 4294967276 = 30, as long as the true span sum is below 2^31.
    const uint32_t w = weightCell[wo[3]] - weightCell[wo[2]] - weightCell[wo[1]] + weightCell[wo[0]];
    weight += static_cast<int32_t>(w);
    for (int32_t k = 0; k < C; ++k)
      value[k] += valueCell[vo[3] + k] - valueCell[vo[2] + k] - valueCell[vo[1] + k] + valueCell[vo[0] + k];
  }
  // Every pixel under the kernel may weigh 0, and the division below would then fail.
  if (weight < 1) {
    std::memcpy(dstPixel, srcPixel, C);
    return;
  }
  // Truncates: samples 100 and 200 with weights 200 and 55 give 31000 / 255 = 121. A weighted mean
  // of bytes cannot exceed 255.
  for (int32_t k = 0; k < C; ++k) dstPixel[k] = static_cast<uint8_t>(static_cast<int64_t>(value[k]) / weight);
}

template <int C>
void BlurRows(const LensBlurBand& b) {
  // The radius by which the planes were padded; pad itself is about twice that.
  const int32_t p = b.pad >> 1;
  const int32_t valueCells = b.valueStep / 8;
  const int32_t weightCells = b.weightStep / 4;
  for (int32_t y = b.rowStart; y < b.rowEnd; ++y) {
    const uint8_t* s = b.src + static_cast<ptrdiff_t>(y) * b.srcPitch;
    const uint8_t* m = b.map + static_cast<ptrdiff_t>(y) * b.mapPitch;
    uint8_t* d = b.dst + static_cast<ptrdiff_t>(y) * b.dstPitch;
    // Pixel (y, x) lies at (y + p, x + p) in the padded planes, and that integral cell is the sum
    // above and left of it. This matches kernel bounds counted from the centre.
    const uint64_t* valueRow = b.valueIntegral + static_cast<ptrdiff_t>(y + p) * valueCells;
    const uint32_t* weightRow = b.weightIntegral + static_cast<ptrdiff_t>(y + p) * weightCells;
    for (int32_t x = 0; x < b.width; ++x) {
      // The level decides only whether this pixel is replaced. Pixels below it still add to their
      // neighbours' means with their own weight.
      if (m[x] >= kLensBlurMinLevel) {
        AverageAtPixel<C>(*b.kernel, s + C * x, valueRow + static_cast<ptrdiff_t>(x + p) * C, weightRow + x + p,
                          d + C * x);
      } else {
        std::memcpy(d + C * x, s + C * x, C);
      }
    }
  }
}

}  // namespace

void PremultiplyWeightsRows(const uint8_t* src, int32_t srcPitch, const void* weights, int32_t weightPitch,
                            int32_t width, int32_t channels, int32_t wideWeights, void* dst, int32_t dstPitch,
                            int32_t rowStart, int32_t rowEnd) {
  // The flag sets the weight and product types together, so it has to agree with the element types
  // of both buffers.
  if (wideWeights) {
    MultiplyRows(src, srcPitch, static_cast<const uint16_t*>(weights), weightPitch, width, channels,
                 static_cast<uint32_t*>(dst), dstPitch, rowStart, rowEnd);
  } else {
    MultiplyRows(src, srcPitch, static_cast<const uint8_t*>(weights), weightPitch, width, channels,
                 static_cast<uint16_t*>(dst), dstPitch, rowStart, rowEnd);
  }
}

void PremultiplyWeightsTask(void* band) {
  const PremultiplyBand& b = *static_cast<const PremultiplyBand*>(band);
  PremultiplyWeightsRows(b.src, b.srcPitch, b.weights, b.weightPitch, b.width, b.channels, b.wideWeights, b.dst,
                         b.dstPitch, b.rowStart, b.rowEnd);
}

int PremultiplyWeightsPass(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcPitch, const void* weights,
                           int32_t weightPitch, int32_t width, int32_t height, int32_t channels, int32_t wideWeights,
                           void* dst, int32_t dstPitch) {
  // Index and row range are placeholders that RunRowBands replaces in each band's copy.
  const PremultiplyBand whole{0,        src,         srcPitch, weights,  weightPitch, width, height,
                              channels, wideWeights, dst,      dstPitch, 0,           height};
  return RunRowBands(pool, bands, height, PremultiplyWeightsTask, whole);
}

void IntegralImageRows(const qvx::Mat& src, qvx::Mat& dst, int32_t channels, int32_t kind) {
  switch (kind) {
    case kIntegral8To32:
      SumRows<uint8_t, uint32_t>(src, dst, channels);
      break;
    case kIntegral16To32:
      SumRows<uint16_t, uint32_t>(src, dst, channels);
      break;
    case kIntegral16To64:
      SumRows<uint16_t, uint64_t>(src, dst, channels);
      break;
    // Takes 32-bit products to 64-bit sums, the remaining kind.
    default:
      SumRows<uint32_t, uint64_t>(src, dst, channels);
      break;
  }
}

void IntegralImageTask(void* record) {
  const IntegralTask& t = *static_cast<const IntegralTask*>(record);
  IntegralImageRows(*t.src, *t.dst, t.channels, t.kind);
}

int IntegralImagesPass(TaskPool* pool, const std::vector<qvx::Mat>* sources, int32_t weightCount,
                       const std::vector<int32_t>* channels, int32_t wideWeights, std::vector<qvx::Mat>* results) {
  const int32_t n = static_cast<int32_t>(sources->size());
  if (n == 0) return 0;
  // Sized once before the loop, because the tasks keep pointers to its elements; growing it later
  // would leave them dangling.
  results->resize(sources->size());
  std::vector<IntegralTask> tasks(sources->size());
  for (int32_t i = 0; i < n; ++i) {
    const qvx::Mat& src = (*sources)[static_cast<size_t>(i)];
    const int32_t c = (*channels)[static_cast<size_t>(i)];
    // Weights sum in 32 bits, where wrapping is harmless, and products in 64. The first
    // weightCount sources count as weights.
    const int32_t kind = i < weightCount ? (wideWeights ? kIntegral16To32 : kIntegral8To32)
                                         : (wideWeights ? kIntegral32To64 : kIntegral16To64);
    qvx::Mat& dst = (*results)[static_cast<size_t>(i)];
    // Made here, so that an allocation failure is raised on the calling thread.
    dst.create(src.rows + 1, src.cols + 1, DestinationType(kind, c));
    tasks[static_cast<size_t>(i)] = IntegralTask{&src, &dst, c, kind};
  }
  if (!pool) {
    for (IntegralTask& t : tasks) IntegralImageTask(&t);
    return 0;
  }
  void* block = NuMemAlloc(nullptr, (sizeof(IntegralTask) + sizeof(int32_t)) * static_cast<size_t>(n));
  if (!block) return 4;
  IntegralTask* records = static_cast<IntegralTask*>(block);
  std::copy(tasks.begin(), tasks.end(), records);
  RunBandTasks(pool, IntegralImageTask, records, n, reinterpret_cast<int32_t*>(records + n));
  NuMemFree(nullptr, block);
  return 0;
}

void KernelAverageAtPixel(const BlurKernel* kernel, const uint8_t* srcPixel, const uint64_t* valueCell,
                          const uint32_t* weightCell, uint8_t* dstPixel) {
  if (kernel->channels == 3) {
    AverageAtPixel<3>(*kernel, srcPixel, valueCell, weightCell, dstPixel);
  } else {
    AverageAtPixel<1>(*kernel, srcPixel, valueCell, weightCell, dstPixel);
  }
}

void LensBlurTask(void* band) {
  const LensBlurBand& b = *static_cast<const LensBlurBand*>(band);
  // Bands are empty when the image has fewer rows than bands.
  if (b.rowEnd <= b.rowStart || b.width < 1) return;
  // The channel count becomes a template argument here, once per band, so the pixel loops run with
  // a constant.
  if (b.kernel->channels == 3) {
    BlurRows<3>(b);
  } else {
    BlurRows<1>(b);
  }
}

int LensBlurPass(TaskPool* pool, int32_t bands, const BlurKernel* kernel, const uint8_t* src, int32_t srcPitch,
                 const uint8_t* map, int32_t mapPitch, int32_t width, int32_t height, const uint64_t* valueIntegral,
                 int32_t valueStep, const uint32_t* weightIntegral, int32_t weightStep, int32_t pad, uint8_t* dst,
                 int32_t dstPitch) {
  const LensBlurBand whole{0,         kernel,         src,        srcPitch, map, mapPitch, width, height, valueIntegral,
                           valueStep, weightIntegral, weightStep, pad,      dst, dstPitch, 0,     height};
  return RunRowBands(pool, bands, height, LensBlurTask, whole);
}
