/*
 * Produces one band of destination rows by plain copy, exact doubling or bilinear filtering,
 * whichever the sizes allow. The bilinear path first interpolates source rows horizontally into
 * the band's two scratch rows, as values scaled by 128, then blends or narrows them into the
 * output row. Tables in the coefficient block are only read here, and each band writes its own
 * scratch, so bands with different indices can share the block.
 */
#include "refocus/resample/resize_plane_band.h"

#include <cstddef>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/resize_row_pair.h"
#include "refocus/resample/resize_rows.h"

namespace {

// The coefficient block as the bands read it.
struct CoefficientView {
  int32_t firstClampedColumn;
  const uint32_t* columns;
  const uint32_t* rows;
  int32_t* scratch;  // two rows of this band
  size_t rowValues;
};

// Asking for bandIndex + 1 bands is enough, since the table offsets do not depend on the count.
// Channels and destination size must be those the block was built with, or the offsets point into
// the wrong table.
CoefficientView ViewOf(const void* block, int32_t channels, int32_t dstWidth, int32_t dstHeight, int32_t bandIndex) {
  ResizeCoefficientsLayout layout;
  // The block exists, so its layout fits.
  ResizeCoefficientsLayoutOf(channels, dstWidth, dstHeight, bandIndex + 1, &layout);
  // The scratch rows are written by the bands; the block is theirs to share.
  void* bytes = const_cast<void*>(block);
  CoefficientView v;
  v.firstClampedColumn = *ResizeCoefficientsTable<const int32_t>(bytes, 0);
  v.columns = ResizeCoefficientsTable<const uint32_t>(bytes, layout.columnsAt);
  v.rows = ResizeCoefficientsTable<const uint32_t>(bytes, layout.rowsAt);
  // Each earlier band takes two rows: with rowValues 12, band 2 starts 48 values into the scratch
  // area.
  v.scratch = ResizeCoefficientsTable<int32_t>(bytes, layout.scratchAt) + size_t(bandIndex) * 2 * layout.rowValues;
  v.rowValues = layout.rowValues;
  return v;
}

// out[x][c] = (128 - wx) x s[x0][c] + wx x s[x0 + 1][c]; from the first clamped
// column on only s[x0] (x 128), the column beyond it is not read.
template <int32_t kChannels>
void HorizontalPass(const uint8_t* row, const CoefficientView& v, int32_t dstWidth, int32_t* out) {
  for (int32_t x = 0; x < v.firstClampedColumn; ++x) {
    const uint32_t e = v.columns[x];
    const uint8_t* s = row + size_t(e & 0xFFFFu) * kChannels;
    const int32_t wx = int32_t(e >> 16);
    for (int32_t c = 0; c < kChannels; ++c) {
      // Samples 100 and 200 with wx = 32 give 96 x 100 + 32 x 200 = 16000, which is 125 x 128. The
      // read at c + kChannels stays inside the row because x0 is below the last source column in
      // this loop.
      out[size_t(x) * kChannels + c] = (128 - wx) * s[c] + wx * s[c + kChannels];
    }
  }
  for (int32_t x = v.firstClampedColumn; x < dstWidth; ++x) {
    const uint8_t* s = row + size_t(v.columns[x] & 0xFFFFu) * kChannels;
    // The factor 128 keeps these columns on the same scale as the interpolated ones, so the
    // vertical step need not tell them apart.
    for (int32_t c = 0; c < kChannels; ++c) out[size_t(x) * kChannels + c] = 128 * s[c];
  }
}

void HorizontalPassOf(int32_t channels, const uint8_t* row, const CoefficientView& v, int32_t dstWidth, int32_t* out) {
  switch (channels) {
    case 1:
      HorizontalPass<1>(row, v, dstWidth, out);
      break;
    case 2:
      HorizontalPass<2>(row, v, dstWidth, out);
      break;
    // Stands for 3 channels; ResizePlaneBand has already turned away other counts.
    default:
      HorizontalPass<3>(row, v, dstWidth, out);
      break;
  }
}

void CopyBandRows(const uint8_t* src, int32_t srcPitch, size_t rowBytes, uint8_t* dst, int32_t dstPitch,
                  int32_t firstRow, int32_t endRow) {
  for (int32_t y = firstRow; y < endRow; ++y) {
    // Goes row by row because the two pitches may differ, and copies only the pixel bytes, leaving
    // row padding in the destination as it was.
    NuMemCpy(dst + ptrdiff_t(y) * dstPitch, src + ptrdiff_t(y) * srcPitch, rowBytes);
  }
}

void BilinearBand(const uint8_t* src, int32_t srcHeight, int32_t srcPitch, int32_t channels, uint8_t* dst,
                  int32_t dstWidth, int32_t firstRow, int32_t endRow, int32_t dstPitch, const CoefficientView& v) {
  ResizeRowPair rows(v.scratch, v.scratch + v.rowValues, v.rowValues * sizeof(int32_t));
  for (int32_t y = firstRow; y < endRow; ++y) {
    const uint32_t e = v.rows[y];
    const int32_t y0 = int32_t(e & 0xFFFFu);
    const int32_t wy = int32_t(e >> 16);
    // A zero weight makes the lower row pointless, and on the last source row there is none to
    // read. A one-row source therefore never blends.
    const bool twoRows = wy > 0 && y0 < srcHeight - 1;
    rows.Load(y0, twoRows, [&](int32_t r, int32_t* out) {
      HorizontalPassOf(channels, src + ptrdiff_t(r) * srcPitch, v, dstWidth, out);
    });
    uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
    if (twoRows) {
      // The lower row is used only when Load was told to supply it, so this test must match the
      // flag passed there.
      BlendResizeRows_NEON(rows.upper(), rows.lower(), wy, v.rowValues, out);
    } else {
      NarrowResizeRow_NEON(rows.upper(), v.rowValues, out);
    }
  }
}

}  // namespace

void UpscalePlane2xBand(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                        int32_t dstPitch, int32_t firstRow, int32_t endRow) {
  // Counts source rows, each giving two output rows: limits 4 and 10 cover source rows 2 to 4 and
  // write rows 4 to 9.
  for (int32_t y = firstRow / 2; y < endRow / 2; ++y) {
    // On the last source row y1 is y itself, so the final odd row is averaged with its own source
    // row.
    const int32_t y1 = y + 1 < srcHeight ? y + 1 : srcHeight - 1;
    uint8_t* even = dst + ptrdiff_t(2 * y) * dstPitch;
    UpscaleRow2x_NEON(src + ptrdiff_t(y) * srcPitch, srcWidth, even);
    // Reads the even row just written, so it must follow the upscale. The row below is taken from
    // the source, not from the next band's output, so bands need not wait for each other.
    MeanWithUpscaledRow_NEON(even, src + ptrdiff_t(y1) * srcPitch, srcWidth, even + dstPitch);
  }
}

int ResizePlaneBand(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t channels,
                    uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t firstRow, int32_t endRow,
                    int32_t dstPitch, int32_t bandIndex, const void* coefficients) {
  if (channels < 1 || channels > 3) return kRefocusUnsupported;
  if (!coefficients) return kRefocusBadArgument;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    CopyBandRows(src, srcPitch, size_t(dstWidth) * size_t(channels), dst, dstPitch, firstRow, endRow);
    return kRefocusOk;
  }
  // Odd limits would cut through an even and odd row pair, which the halving in UpscalePlane2xBand
  // cannot express; such a band goes on to the bilinear path.
  if (channels == 1 && dstWidth == 2 * srcWidth && dstHeight == 2 * srcHeight && firstRow % 2 == 0 && endRow % 2 == 0) {
    UpscalePlane2xBand(src, srcWidth, srcHeight, srcPitch, dst, dstPitch, firstRow, endRow);
    return kRefocusOk;
  }
  const CoefficientView v = ViewOf(coefficients, channels, dstWidth, dstHeight, bandIndex);
  BilinearBand(src, srcHeight, srcPitch, channels, dst, dstWidth, firstRow, endRow, dstPitch, v);
  return kRefocusOk;
}

void ResizePlaneBandTask(void* arg) {
  const ResizeBandJob* job = static_cast<const ResizeBandJob*>(arg);
  // The return value is dropped because a task has nowhere to put it, so whoever queues the job
  // must check the channel count and block beforehand.
  ResizePlaneBand(job->src, job->srcWidth, job->srcHeight, job->srcPitch, job->channels, job->dst, job->dstWidth,
                  job->dstHeight, job->firstRow, job->endRow, job->dstPitch, job->bandIndex, job->coefficients);
}
