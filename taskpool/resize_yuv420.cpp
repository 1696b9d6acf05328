/*
 * Scales a two-plane 4:2:0 image in one pass down the destination: luma is interpolated across and
 * blended from two rows, while chroma pairs are copied unfiltered from a chosen source pair. The
 * luma column tables are built first, because the chroma index, the 2:1 test and the lookup tables
 * are all derived from them. A row plan then splits each row between the lookup kernels of a scale
 * band and general kernels that finish the row.
 */
#include "taskpool/resize_yuv420.h"

#include <cstddef>

#include "taskpool/bilinear_rows.h"
#include "taskpool/bilinear_sampling.h"
#include "taskpool/work_buffer.h"
#include "taskpool/yuv420_rows.h"

namespace {

constexpr int32_t kMaxSrcWidth = 65536;  // x0 and x1 are 16-bit

// The row kernels of one call: a band's lookup kernels on the leading outputs
// their loads may reach, the byte-gathering ones on the rest.
struct RowPlan {
  // Null on the scalar path or when there are no kernels for the band; both bulk counts then stay
  // 0 and the general kernels do whole rows.
  const YuvBandKernels* band = nullptr;
  int lumaBulk = 0;    // outputs for band->luma
  int chromaBulk = 0;  // pairs for band->chroma
  bool neon = false;
  bool half = false;  // luma of an exact 2:1 downscale across: pairwise adds
};

}  // namespace

int32_t ResizeYuv420On(KernelPath path, uint8_t* work, uint32_t workBytes, const ImageDescriptor* src,
                       ImageDescriptor* dst) {
  if (!work || !src || !dst || !src->plane[0] || !src->plane[1] || !dst->plane[0] || !dst->plane[1]) return -1;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (dw < 0 || dh < 0 || dw % 2 != 0 || dh % 2 != 0) return -2;
  // The 18 matches the layout below, whose last array starts at 16 widths and takes two bytes per
  // column. The ull suffix keeps the product from wrapping.
  if (workBytes < 18ull * static_cast<uint32_t>(dw)) return -2;
  if (!WorkBufferAligned(work)) return -2;
  if (sw < 2 || sh < 2 || sw > kMaxSrcWidth) return -2;
  if (dw == 0 || dh == 0) return 0;

  // The work buffer, by byte offset in destination widths. Chroma works on
  // dw / 2 pairs; its shuffle holds a byte offset for each output byte.
  const size_t n = static_cast<size_t>(dw);
  uint8_t* rel0 = work;
  uint8_t* rel1 = work + n;
  uint8_t* chromaShuffle = work + 2 * n;
  // From here on the arrays hold 16-bit entries; their offsets are even multiples of n, so they
  // keep the 2-byte alignment checked on work.
  uint16_t* chromaIndex = WorkArray<uint16_t>(work, 6 * n);
  uint16_t* rowA = WorkArray<uint16_t>(work, 8 * n);
  uint16_t* rowB = WorkArray<uint16_t>(work, 10 * n);
  uint16_t* weight = WorkArray<uint16_t>(work, 12 * n);
  uint16_t* x0 = WorkArray<uint16_t>(work, 14 * n);
  uint16_t* x1 = WorkArray<uint16_t>(work, 16 * n);

  const int pairs = dw / 2;
  BuildCenteredColumns(sw, dw, x0, x1, weight);
  // Chroma pairs start at even byte columns. If output pair 3, luma column 6, has left source
  // column 13, its index is 12, the V or U byte that opens source pair 6.
  for (int i = 0; i < pairs; ++i) chromaIndex[i] = static_cast<uint16_t>(x0[2 * i] & ~1u);

  RowPlan plan;
  plan.neon = path == KernelPath::kNeon;
  if (plan.neon) {
    // The ratio is destination over source in 16.16, the inverse of scaleY: 1280 to 640 gives
    // 32768. The 64-bit shift allows for wide destinations.
    plan.band = YuvBandKernelsFor(YuvBandFor((static_cast<uint64_t>(dw) << 16) / static_cast<uint32_t>(sw)));
  }
  plan.half = plan.neon && IsHalfScale(x0, x1, weight, dw);
  if (plan.band) {
    plan.lumaBulk = BuildYuvLumaOffsets(x0, x1, dw, plan.band->lumaGroup, plan.band->lumaSpan, sw, rel0, rel1);
    // An odd luma width still has a full last pair: 5 columns need 3 pairs, hence 6 bytes.
    const int chromaRowBytes = (sw + 1) & ~1;
    plan.chromaBulk = BuildYuvChromaShuffle(chromaIndex, pairs, plan.band->chromaGroup, plan.band->chromaSpan,
                                            chromaRowBytes, chromaShuffle);
  }

  const uint8_t* srcY = src->plane[0];
  const uint8_t* srcUV = src->plane[1];
  const ptrdiff_t srcPitch = src->pitch[0];
  uint8_t* dstY = dst->plane[0];
  uint8_t* dstUV = dst->plane[1];
  const ptrdiff_t dstPitch = dst->pitch[0];

  const auto interpolateLuma = [&](int32_t y, uint16_t* out) {
    const uint8_t* row = srcY + y * srcPitch;
    if (plan.half) {
      InterpolateRowHalf_Any_NEON(row, out, dw);
      return;
    }
    // The tables hold absolute source columns, so the second kernel gets the same row pointer and
    // only the output and tables advance. With dw = 100 and a bulk of 64, it does the last 36
    // columns.
    const int bulk = plan.lumaBulk;
    if (bulk > 0) plan.band->luma(row, out, bulk, x0, x1, weight, rel0, rel1);
    (plan.neon ? InterpolateRowU8_Any_NEON : InterpolateRowU8_C)(row, out + bulk, dw - bulk, x0 + bulk, x1 + bulk,
                                                                 weight + bulk);
  };
  // Both row numbers count chroma rows. At 2:1 down, destination luma row 4 has upper source row
  // 8, so chroma row 4 is copied to chroma row 2.
  const auto copyChroma = [&](int32_t srcRow, int32_t dstRow) {
    const uint8_t* s = srcUV + srcRow * srcPitch;
    uint8_t* d = dstUV + dstRow * dstPitch;
    const int bulk = plan.chromaBulk;
    if (bulk > 0) plan.band->chroma(s, d, bulk, chromaIndex, chromaShuffle);
    // The output moves by 2 x bulk because each pair is two bytes, while the index moves by one
    // entry per pair. This scalar kernel finishes the row on the NEON path too.
    YuvChromaRow_C(s, d + 2 * bulk, pairs - bulk, chromaIndex + bulk, nullptr);
  };
  const auto blend = plan.neon ? BlendRowsU16_Any_NEON : BlendRowsU16_C;

  const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
  RowPairCache rows(rowA, rowB);
  for (int32_t y = 0; y < dh; ++y) {
    const CenteredSample s = CenteredSampleAt(y, scaleY, sh);
    PrefetchNextRows(y, scaleY, sh, dh, srcY, srcPitch, sw);
    if (plan.half && s.weight == 128) {
      DownscaleRowsHalf_Any_NEON(srcY + s.i0 * srcPitch, srcY + s.i1 * srcPitch, dstY + y * dstPitch, dw);
    } else {
      rows.Load(s.i0, s.i1, interpolateLuma);
      blend(rows.upper(), rows.lower(), dstY + y * dstPitch, dw, s.weight);
    }
    // A row pair's chroma comes from the source chroma row of its upper row.
    if (y % 2 == 0) copyChroma(s.i0 >> 1, y / 2);
  }
  return 0;
}

int32_t ResizeYuv420(uint8_t* work, uint32_t workBytes, const ImageDescriptor* src, ImageDescriptor* dst) {
  return ResizeYuv420On(KernelPath::kNeon, work, workBytes, src, dst);
}
