/*
 * Doubles 8-bit planes and interleaved chroma, either in one run on the calling thread or as four
 * bands of source rows on a pool. UpscaleImage2x checks the sizes, allocates one scratch block and
 * sends the planes through it one after another; UpscaleImage4x chains two such doublings. The
 * plane kernel keeps horizontal sums of two neighbouring source rows in the scratch and mixes them
 * vertically, while the chroma kernel needs no scratch. Bands read across their lower border but
 * write separate output rows.
 */
#include "refocus/resample/upscale.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "refocus/image/band_workspace.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"

namespace {

constexpr int32_t kUpscaleBands = 4;
// With a pool each of the four bands keeps two 16-bit rows of dstWidth.
constexpr int32_t kScratchRowsPooled = 4 * kUpscaleBands;

const uint8_t* SrcRow(const uint8_t* src, int32_t pitch, int32_t y) { return src + static_cast<ptrdiff_t>(y) * pitch; }
// The row number is 64-bit because callers pass 2 * y + 2, which can pass the 32-bit range.
uint8_t* DstRow(uint8_t* dst, int32_t pitch, int64_t y) { return dst + static_cast<ptrdiff_t>(y) * pitch; }

// The 3:1 horizontal rule, rounded: the first and last output rows.
void HorizontalRow(const uint8_t* s, int32_t width, uint8_t* out) {
  // The corner samples are copied, the others mixed 3:1 toward the nearer pixel: {10, 20} becomes
  // 10, 13, 18, 20.
  out[0] = s[0];
  for (int32_t x = 0; x + 1 < width; ++x) {
    out[2 * x + 1] = static_cast<uint8_t>((3u * s[x] + s[x + 1] + 2) >> 2);
    out[2 * x + 2] = static_cast<uint8_t>((s[x] + 3u * s[x + 1] + 2) >> 2);
  }
  out[2 * width - 1] = s[width - 1];
}

// The same unrounded, at four times the scale, for the inner rows.
void HorizontalSums(const uint8_t* s, int32_t width, uint16_t* h) {
  // The edge values are multiplied by 4 to match the 3 + 1 weights of the others. The largest sum
  // is 1020, so 16 bits suffice.
  h[0] = static_cast<uint16_t>(4 * s[0]);
  for (int32_t x = 0; x + 1 < width; ++x) {
    h[2 * x + 1] = static_cast<uint16_t>(3 * s[x] + s[x + 1]);
    h[2 * x + 2] = static_cast<uint16_t>(s[x] + 3 * s[x + 1]);
  }
  h[2 * width - 1] = static_cast<uint16_t>(4 * s[width - 1]);
}

uint8_t Mean2(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
uint8_t Mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return static_cast<uint8_t>((a + b + c + d + 2) >> 2); }

// Output row from source rows a (the row itself) and b (the row below; a
// itself for the plain horizontal rule).
void UvRow(const uint8_t* a, const uint8_t* b, int32_t pairs, uint8_t* out) {
  for (int32_t p = 0; p < pairs; ++p) {
    // The last pair is its own right neighbour.
    const int32_t q = p + 1 < pairs ? p + 1 : p;
    for (int32_t c = 0; c < 2; ++c) {
      // With a == b this returns the sample itself, and Mean4 reduces to the rounded mean of two
      // neighbours, which is how one routine serves both output rows. The loop over c keeps the
      // byte order within a pair, so it does not matter whether U or V comes first.
      const uint8_t here = Mean2(a[2 * p + c], b[2 * p + c]);
      out[4 * p + c] = here;
      out[4 * p + 2 + c] = p + 1 < pairs ? Mean4(a[2 * p + c], a[2 * q + c], b[2 * p + c], b[2 * q + c]) : here;
    }
  }
}

// The four bands of source rows that both plane upscales use: 2 x (H / 8)
// rows each, the rest to the last; their records and ids in one heap block.
template <typename Band, typename Fill>
void RunUpscaleBands(TaskPool* pool, TaskFn task, int32_t srcHeight, Fill fill) {
  // The records come first in the block since they hold pointers and need the stricter alignment;
  // the ids follow.
  const size_t recordBytes = sizeof(Band) * kUpscaleBands;
  void* block = NuMemAlloc(nullptr, recordBytes + sizeof(int32_t) * kUpscaleBands);
  if (!block) return;
  Band* records = static_cast<Band*>(block);
  int32_t* ids = static_cast<int32_t*>(static_cast<void*>(static_cast<uint8_t*>(block) + recordBytes));
  // 22 rows give bands of 4, 4, 4 and 10. Below 8 rows perBand is 0 and the last band does all the
  // work.
  const int32_t perBand = 2 * (srcHeight / 8);
  for (int32_t k = 0; k < kUpscaleBands; ++k) {
    fill(&records[k], k, BandRowStart(k, perBand), BandRowEnd(k, kUpscaleBands, perBand, srcHeight));
  }
  // The block is freed on the next line, so the tasks must be done with their records and ids when
  // this call returns.
  RunBandTasks(pool, task, records, kUpscaleBands, ids);
  NuMemFree(nullptr, block);
}

bool UpscalesFormat(uint32_t format) {
  return format == kPixelFormatGray || format == kPixelFormatNv12 || format == kPixelFormatNv21 ||
         format == kPixelFormatI420;
}

}  // namespace

void BilinearUpscale2xRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                           int32_t dstWidth, int32_t dstPitch, uint16_t* scratch, int32_t rowStart, int32_t rowEnd) {
  // An empty band must leave before the edge rows below: with perBand 0, a band with rowStart 0
  // and no rows would otherwise write output row 0.
  if (rowStart >= rowEnd) return;
  if (rowStart == 0) HorizontalRow(SrcRow(src, srcPitch, 0), srcWidth, dst);
  uint16_t* upper = scratch;
  uint16_t* lower = scratch + dstWidth;
  HorizontalSums(SrcRow(src, srcPitch, rowStart), srcWidth, upper);
  // Source row y yields output rows 2y + 1 and 2y + 2 together with the row below it. The last
  // source row has none below, so the loop stops before it and its final output row is written
  // separately. Rows 0..1 as a band write outputs 0..4, and a band starting at row 2 goes on with
  // output 5, so no output row is shared.
  const int32_t lastPair = std::min(rowEnd, srcHeight - 1);
  for (int32_t y = rowStart; y < lastPair; ++y) {
    HorizontalSums(SrcRow(src, srcPitch, y + 1), srcWidth, lower);
    uint8_t* near = DstRow(dst, dstPitch, 2 * int64_t{y} + 1);
    uint8_t* far = DstRow(dst, dstPitch, 2 * int64_t{y} + 2);
    for (int32_t x = 0; x < dstWidth; ++x) {
      // Both passes together scale by 16, hence the 8 for rounding. Flat rows of 100 and 200 have
      // sums 400 and 800 and give 125 here and 175 in the far row.
      near[x] = static_cast<uint8_t>((3u * upper[x] + lower[x] + 8) >> 4);
      far[x] = static_cast<uint8_t>((upper[x] + 3u * lower[x] + 8) >> 4);
    }
    // The lower sums become the upper ones of the next round, so a band sums each source row once.
    std::swap(upper, lower);
  }
  if (rowEnd == srcHeight) {
    HorizontalRow(SrcRow(src, srcPitch, srcHeight - 1), srcWidth, DstRow(dst, dstPitch, 2 * int64_t{srcHeight} - 1));
  }
}

void InterleavedUvUpscale2xRows(const uint8_t* src, int32_t srcPairs, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                                int32_t dstPitch, int32_t rowStart, int32_t rowEnd) {
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    const uint8_t* row = SrcRow(src, srcPitch, y);
    // The last source row is paired with itself, which makes the two final output rows equal.
    const uint8_t* below = y + 1 < srcHeight ? SrcRow(src, srcPitch, y + 1) : row;
    UvRow(row, row, srcPairs, DstRow(dst, dstPitch, 2 * int64_t{y}));
    UvRow(row, below, srcPairs, DstRow(dst, dstPitch, 2 * int64_t{y} + 1));
  }
}

void BilinearUpscale2xTask(void* band) {
  const ResampleScratchBand* b = static_cast<const ResampleScratchBand*>(band);
  // Each band has 4 x dstWidth bytes, room for two 16-bit rows: band 3 at width 640 starts at byte
  // 7680. The index chooses the slice, so bands that run together need different ones.
  uint16_t* rows =
      static_cast<uint16_t*>(static_cast<void*>(b->scratch + 4 * static_cast<ptrdiff_t>(b->index) * b->dstWidth));
  BilinearUpscale2xRows(b->src, b->srcWidth, b->srcHeight, b->srcPitch, b->dst, b->dstWidth, b->dstPitch, rows,
                        b->rowStart, b->rowEnd);
}

void InterleavedUvUpscale2xTask(void* band) {
  const ResampleBand* b = static_cast<const ResampleBand*>(band);
  // For chroma the record's srcWidth counts U, V pairs, not pixels or bytes.
  InterleavedUvUpscale2xRows(b->src, b->srcWidth, b->srcHeight, b->srcPitch, b->dst, b->dstPitch, b->rowStart,
                             b->rowEnd);
}

void BilinearUpscale2x(TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, uint8_t* scratch) {
  // HorizontalRow reads s[0] unconditionally, so empty planes must stop here. The halved chroma of
  // a one-pixel-wide I420 image is such a case.
  if (srcWidth < 1 || srcHeight < 1) return;
  if (!pool) {
    // Without a pool the whole plane is one band and uses just the first two scratch rows.
    BilinearUpscale2xRows(src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstPitch,
                          static_cast<uint16_t*>(static_cast<void*>(scratch)), 0, srcHeight);
    return;
  }
  RunUpscaleBands<ResampleScratchBand>(
      pool, BilinearUpscale2xTask, srcHeight, [&](ResampleScratchBand* b, int32_t k, int32_t start, int32_t end) {
        *b = ResampleScratchBand{k,        src,       srcWidth, srcHeight, srcPitch, dst,
                                 dstWidth, dstHeight, dstPitch, scratch,   start,    end};
      });
}

void InterleavedUvUpscale2x(TaskPool* pool, const uint8_t* src, int32_t srcPairs, int32_t srcHeight, int32_t srcPitch,
                            uint8_t* dst, int32_t dstPairs, int32_t dstHeight, int32_t dstPitch) {
  if (!pool) {
    InterleavedUvUpscale2xRows(src, srcPairs, srcHeight, srcPitch, dst, dstPitch, 0, srcHeight);
    return;
  }
  RunUpscaleBands<ResampleBand>(
      pool, InterleavedUvUpscale2xTask, srcHeight, [&](ResampleBand* b, int32_t k, int32_t start, int32_t end) {
        *b = ResampleBand{k, src, srcPairs, srcHeight, srcPitch, dst, dstPairs, dstHeight, dstPitch, start, end};
      });
}

int UpscaleImage2x(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst) {
  if (!src || !dst || src->width < 1 || src->height < 1) return kRefocusBadArgument;
  // Compared in 64 bits so that doubling a large source size cannot overflow.
  if (int64_t{dst->width} != 2 * int64_t{src->width} || int64_t{dst->height} != 2 * int64_t{src->height}) {
    return kRefocusBadArgument;
  }
  // dst.width x src.height bytes, and never less than the four pool bands'
  // rows, which low sources would not reach.
  const size_t scratchRows = static_cast<size_t>(std::max(src->height, kScratchRowsPooled));
  uint8_t* scratch = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(dst->width) * scratchRows));
  if (!scratch) return kRefocusNoMemory;
  const uint32_t format = src->format;
  // Tested after the allocation, so this exit has to free the scratch, and a failed allocation is
  // reported ahead of an unsupported format.
  if (!UpscalesFormat(format)) {
    NuMemFree(mm, scratch);
    return kRefocusUnsupported;
  }
  const int32_t w = src->width;
  const int32_t h = src->height;
  BilinearUpscale2x(pool, src->plane[0], w, h, src->pitch[0], dst->plane[0], dst->width, dst->height, dst->pitch[0],
                    scratch);
  if (format == kPixelFormatNv12 || format == kPixelFormatNv21) {
    InterleavedUvUpscale2x(pool, src->plane[1], w / 2, h / 2, src->pitch[1], dst->plane[1], w, h, dst->pitch[1]);
  } else if (format == kPixelFormatI420) {
    for (int plane = 1; plane <= 2; ++plane) {
      // The scratch is reused: these planes are half as wide as the luma output, and each call
      // must be finished before the next one starts.
      BilinearUpscale2x(pool, src->plane[plane], w / 2, h / 2, src->pitch[plane], dst->plane[plane], w, h,
                        dst->pitch[plane], scratch);
    }
  }
  NuMemFree(mm, scratch);
  return kRefocusOk;
}

int UpscaleImage4x(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst) {
  // Keeps the doubled sizes below within 32 bits. A null or wrongly sized dst is noticed only by
  // the second doubling, after the first has run.
  if (!src || src->width > INT32_MAX / 2 || src->height > INT32_MAX / 2) return kRefocusBadArgument;
  ImageDescriptor twice{};
  int result = CreateImage(mm, 2 * src->width, 2 * src->height, src->format, &twice);
  if (result == kRefocusOk) result = UpscaleImage2x(mm, pool, src, &twice);
  if (result == kRefocusOk) result = UpscaleImage2x(mm, pool, &twice, dst);
  // Reached on failure as well; `twice` starts zeroed so that it is a defined descriptor even when
  // CreateImage fails.
  ReleaseImage(mm, &twice);
  return result;
}
