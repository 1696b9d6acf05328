/*
 * Both resize overloads turn their arguments into a destination size and the number of source
 * pixels per destination pixel on each axis, then hand over to resizeCore with a zero offset.
 * resizeCore allocates the destination and picks the cheapest path that fits: a plain copy at
 * scale 1, block means for whole-number scales, or nearest, bilinear or weighted-area sampling.
 * The block and weighted paths first build offset or weight tables here, which the area kernels
 * then read.
 */
#include "qvx/resize.h"

#include <algorithm>
#include <cmath>

#include "qvx/auto_buffer.h"
#include "qvx/error.h"
#include "qvx/resize_paths.h"
#include "qvx/saturate.h"

namespace qvx {
namespace {

constexpr double kExactness = 2.220446049250313e-16;  // 2^-52

// A positive side derived from a scaled side, saturated instead of wrapping.
int32_t scaledSide(int32_t side, double factor) {
  // Side 5 at factor 0.5 gives 2.5 + 0.5 = 3, so the last of three 2-pixel blocks holds just one
  // source pixel.
  const double v = std::trunc(static_cast<double>(side) * factor + 0.5);
  // The negated test also catches NaN; the 0 then fails the caller's area check.
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t nearestScale(double inv) {
  if (!(inv > 0)) return 0;
  const double v = std::trunc(inv + 0.5);
  return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

void checkSizes(int32_t line, const Mat& src, Size dsize) {
  // Both sides positive: two negative sides would give a positive area.
  if (!(dsize.width > 0 && dsize.height > 0 && src.size().area() > 0)) {
    reportAssertion(line, "ssize.area() > 0 && dsize.area() > 0");
  }
}

// The blocks of isx x isy pixels from (ox, oy). A block grid that runs past the
// source (a size rounded up from a scale factor) is cut at the source's edge,
// as long as every block keeps at least one pixel; the extents are computed in
// 64 bits so that no size can wrap.
void resizeByBlocks(const Mat& src, Mat& dst, int32_t ox, int32_t oy, int32_t isx, int32_t isy) {
  const int64_t gridCols = static_cast<int64_t>(isx) * dst.cols;
  const int64_t gridRows = static_cast<int64_t>(isy) * dst.rows;
  const int64_t spareCols = static_cast<int64_t>(src.cols) - ox;
  const int64_t spareRows = static_cast<int64_t>(src.rows) - oy;
  Rect roi(ox, oy, saturateInt<int32_t>(gridCols), saturateInt<int32_t>(gridRows));
  // The last block must start inside the source. With 5 columns, isx 2 and 3 destination columns,
  // the grid is 6 wide and 6 - 2 = 4 < 5, so the width is cut to 5.
  if (gridCols - isx < spareCols && gridRows - isy < spareRows) {
    roi.width = static_cast<int32_t>(std::min(gridCols, spareCols));
    roi.height = static_cast<int32_t>(std::min(gridRows, spareRows));
  }
  const Mat region(src, roi);

  const int32_t cn = src.channels();
  const size_t blockCount = static_cast<size_t>(isx) * isy;
  const size_t columnCount = static_cast<size_t>(dst.cols) * cn;
  AutoBuffer<int64_t, 1032> blockOffsets(blockCount);
  AutoBuffer<int32_t, 1032> columnOffsets(columnCount);
  // Row distance in channel values rather than bytes, because the kernels add these offsets to
  // typed pointers.
  const int64_t stepElements = region.step / (region.elemSize() / cn);
  for (int32_t sy = 0; sy < isy; ++sy) {
    for (int32_t sx = 0; sx < isx; ++sx) {
      blockOffsets[static_cast<size_t>(sy) * isx + sx] = sy * stepElements + static_cast<int64_t>(sx) * cn;
    }
  }
  for (int32_t dx = 0; dx < dst.cols; ++dx) {
    for (int32_t c = 0; c < cn; ++c) columnOffsets[static_cast<size_t>(dx) * cn + c] = (dx * isx) * cn + c;
  }
  resizeAreaInteger(region, dst, blockOffsets.data(), columnOffsets.data(), isx, isy);
}

void resizeByAreaWeights(const Mat& src, Mat& dst, const double* soffset, double inv_x, double inv_y) {
  const int32_t cn = src.channels();
  // A destination cell adds at most two partly covered entries, and the whole source pixels are
  // divided among the cells, which gives this bound.
  AutoBuffer<AreaWeight, 349> columnTable(static_cast<size_t>(src.cols) + 2 * static_cast<size_t>(dst.cols));
  AutoBuffer<AreaWeight, 349> rowTable(static_cast<size_t>(src.rows) + 2 * static_cast<size_t>(dst.rows));
  // Passing cn turns column indices into value positions; rows pass 1 and stay plain row numbers.
  const int32_t columnCount = buildAreaWeights(src.cols, dst.cols, cn, columnTable.data(), soffset[0], inv_x);
  const int32_t rowCount = buildAreaWeights(src.rows, dst.rows, 1, rowTable.data(), soffset[1], inv_y);

  // Row d starts at its first entry; a row without entries starts where the
  // next one does.
  AutoBuffer<int32_t, 1032> rowStarts(static_cast<size_t>(dst.rows) + 1);
  // Entries are in ascending destination order, so one pass is enough: destination rows 0, 0, 1,
  // 1, 1 give starts 0, 2, 5. The extra last start lets a band of rows end at rowStarts[y1].
  int32_t k = 0;
  for (int32_t d = 0; d <= dst.rows; ++d) {
    while (k < rowCount && rowTable[k].dstIndex < d) ++k;
    rowStarts[d] = k;
  }
  rowStarts[dst.rows] = rowCount;
  resizeAreaGeneral(src, dst, columnTable.data(), columnCount, rowTable.data(), rowCount, rowStarts.data());
}

}  // namespace

void resize(const Mat& src, Mat& dst, Size dsize, int32_t interpolation) {
  // Checked before the divisions below, so that no zero side reaches them.
  checkSizes(730, src, dsize);
  const double inv_x = static_cast<double>(src.cols) / dsize.width;
  const double inv_y = static_cast<double>(src.rows) / dsize.height;
  const double noOffset[2] = {0, 0};
  resizeCore(src, dst, noOffset, dsize, interpolation, inv_x, inv_y);
}

void resize(const Mat& src, Mat& dst, double fx, double fy, int32_t interpolation) {
  if (!(fy > 0 && fx > 0 && src.size().area() > 0)) reportAssertion(742, "ssize.area() > 0 && fx > 0 && fy > 0");
  const Size dsize(scaledSide(src.cols, fx), scaledSide(src.rows, fy));
  if (!(dsize.area() > 0)) reportAssertion(745, "dsize.area() > 0");
  const double noOffset[2] = {0, 0};
  // Not the ratio of the sizes: 5 columns at 0.5 become 3, and 1 / 0.5 = 2 still selects whole
  // blocks where 5 / 3 would not.
  resizeCore(src, dst, noOffset, dsize, interpolation, 1 / fx, 1 / fy);
}

void resizeCore(const Mat& src, Mat& dst, const double* soffset, Size dsize, int32_t interpolation, double inv_x,
                double inv_y) {
  checkSizes(661, src, dsize);
  if (!(soffset[0] >= 0 && soffset[0] < src.cols && soffset[1] >= 0 && soffset[1] < src.rows)) {
    reportAssertion(662, "ssize.cast<double>().contains(soffset)");
  }
  const Mat source(src);  // keeps the pixels when dst is the same Mat
  dst.create(dsize.height, dsize.width, source.type(), 0);

  const int32_t ox = roundSaturate<int32_t>(soffset[0]);
  const int32_t oy = roundSaturate<int32_t>(soffset[1]);
  const bool integralOffset = std::fabs(ox - soffset[0]) < kExactness && std::fabs(oy - soffset[1]) < kExactness;
  const int32_t isx = nearestScale(inv_x);
  const int32_t isy = nearestScale(inv_y);
  // Doubles above 1 lie at least 2^-52 apart, so a scale there passes only if it is a whole
  // number.
  const bool exact = std::fabs(inv_x - isx) < kExactness && std::fabs(inv_y - isy) < kExactness && integralOffset;

  // Tested before the switch, so at scale 1 the interpolation value plays no part.
  if (isx == 1 && isy == 1 && exact) {
    Mat(source, Rect(ox, oy, dsize.width, dsize.height)).copyTo(dst);
    return;
  }
  // Source position of the first destination pixel's centre: scale 2 gives 0.5, midway between
  // pixels 0 and 1.
  const double start_x = (0.5 * inv_x - 0.5) + soffset[0];
  const double start_y = (0.5 * inv_y - 0.5) + soffset[1];
  switch (interpolation) {
    case INTER_NEAREST:
      return resizeNearest(source, dst, start_x, start_y, inv_x, inv_y);
    case INTER_LINEAR:
      if (isx == 2 && isy == 2 && exact) return resizeByBlocks(source, dst, ox, oy, isx, isy);
      return resizeLinear(source, dst, start_x, start_y, inv_x, inv_y);
    case INTER_AREA:
      // Both axes must shrink or keep their size; if either one enlarges, the whole image is
      // sampled bilinearly.
      if (inv_x >= 1 && inv_y >= 1) {
        if (exact) return resizeByBlocks(source, dst, ox, oy, isx, isy);
        return resizeByAreaWeights(source, dst, soffset, inv_x, inv_y);
      }
      return resizeLinear(source, dst, start_x, start_y, inv_x, inv_y);
    default:
      reportFailure(720, ErrorCode::BadArgument, "    Unknown interpolation method");
  }
}

}  // namespace qvx
