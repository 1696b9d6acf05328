#include "refocus/colour/resize_to_bgr.h"

#include <algorithm>
#include <cstddef>

#include "refocus/colour/colour_yuyv_bgr.h"
#include "refocus/colour/yuv_to_bgr_pixel.h"
#include "refocus/image/image_check.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/resize_row_pair.h"
#include "refocus/resample/resize_sampling.h"

namespace {

constexpr int32_t kTableLimit = 65536;  // one past the largest 16-bit entry
constexpr int32_t kQ14Half = 8192;
constexpr int32_t kQ14Shift = 14;
constexpr int32_t kBgrBytes = 3;

// Byte offsets inside one source row: the luma (or first BGR channel) sample,
// and the U and V samples that cover it. Its right neighbour lies `lumaStep`
// bytes further and is read only when the weight is not 0.
struct ColumnTap {
  uint16_t luma;
  uint16_t weight;
  uint16_t u;
  uint16_t v;
};

struct RowTap {
  uint16_t row;
  uint16_t weight;
};

// Where a source row's samples are. Chroma row r >> chromaRowShift serves
// source row r; a packed YUYV row is its own chroma row.
struct SourceLayout {
  int32_t lumaStep;
  const uint8_t* uPlane;
  int32_t uPitch;
  const uint8_t* vPlane;
  int32_t vPitch;
  int32_t chromaRowShift;
  // Chroma byte of luma sample i in a chroma row: (i >> pairShift) x pairBytes + offset.
  int32_t pairShift;
  int32_t pairBytes;
  int32_t uOffset;
  int32_t vOffset;
};

bool SupportedSource(uint32_t format) {
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatYuyv:
    case kPixelFormatNv12:
    case kPixelFormatNv21:
    case kPixelFormatI420:
      return true;
    default:
      return false;
  }
}

SourceLayout LayoutOf(const ImageDescriptor& src) {
  switch (src.format) {
    case kPixelFormatYuyv:
      return {2, src.plane[0], src.pitch[0], src.plane[0], src.pitch[0], 0, 1, 4, 1, 3};
    case kPixelFormatNv12:
      return {1, src.plane[1], src.pitch[1], src.plane[1], src.pitch[1], 1, 1, 2, 0, 1};
    case kPixelFormatNv21:
      return {1, src.plane[1], src.pitch[1], src.plane[1], src.pitch[1], 1, 1, 2, 1, 0};
    case kPixelFormatI420:
      return {1, src.plane[1], src.pitch[1], src.plane[2], src.pitch[2], 1, 1, 1, 0, 0};
    default:  // BGR: three channels, no chroma
      return {kBgrBytes, nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0};
  }
}

int CheckArguments(const ImageDescriptor* src, const uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                   int32_t dstPitch) {
  if (!src) return kRefocusBadArgument;
  if (!SupportedSource(src->format)) return kRefocusUnsupported;
  const int checked = CheckImage(src);
  if (checked != kRefocusOk) return checked;
  if (!dst || src->width < 1 || src->height < 1 || dstWidth < 1 || dstHeight < 1) return kRefocusBadArgument;
  if (src->format != kPixelFormatBgr && (dstWidth & 1)) return kRefocusBadArgument;
  if (dstPitch / kBgrBytes < dstWidth) return kRefocusBadArgument;
  const int32_t lumaStep = LayoutOf(*src).lumaStep;
  if (src->width > kTableLimit / lumaStep || src->height > kTableLimit) return kRefocusBadArgument;
  return kRefocusOk;
}

// The table entries are below kTableLimit: CheckArguments bounds the source.
uint16_t Entry(int32_t v) { return static_cast<uint16_t>(v); }

// The source sample of destination index i and the 7-bit weight of its
// right (or lower) neighbour; the index never passes the last sample, whose
// weight is 0.
RowTap SampleAt(int32_t i, float ratio, int32_t srcSize) {
  ResizeSample s = ResizeSampleAt(i, ratio);
  s.index = std::min(s.index, srcSize - 1);
  return {Entry(s.index), Entry(static_cast<int32_t>(ResizeWeightHalfUp(s, srcSize)))};
}

void FillColumnTaps(const SourceLayout& layout, int32_t srcWidth, int32_t dstWidth, ColumnTap* cols) {
  const float ratio = ResizeRatio(srcWidth, dstWidth);
  for (int32_t x = 0; x < dstWidth; ++x) {
    const RowTap s = SampleAt(x, ratio, srcWidth);
    const int32_t pair = (s.row >> layout.pairShift) * layout.pairBytes;
    cols[x] = {Entry(s.row * layout.lumaStep), s.weight, Entry(pair + layout.uOffset), Entry(pair + layout.vOffset)};
  }
}

void FillRowTaps(int32_t srcHeight, int32_t dstHeight, RowTap* rows) {
  const float ratio = ResizeRatio(srcHeight, dstHeight);
  for (int32_t y = 0; y < dstHeight; ++y) rows[y] = SampleAt(y, ratio, srcHeight);
}

// Q7: sample x 128 plus the weighted step to the neighbour.
int32_t Interpolate(const uint8_t* s, int32_t step, int32_t weight) {
  const int32_t a = s[0];
  return weight == 0 ? a * 128 : a * 128 + (s[step] - a) * weight;
}

// One YUV source row: Q7 luma of every output column in out[0, w), then per
// output pair k the sums of its two columns' U and V samples in out[w + 2k]
// and out[w + 2k + 1].
void YuvRowPass(const ImageDescriptor& src, const SourceLayout& layout, const ColumnTap* cols, int32_t dstWidth,
                int32_t row, int32_t* out) {
  const uint8_t* luma = src.plane[0] + static_cast<ptrdiff_t>(row) * src.pitch[0];
  const int32_t chromaRow = row >> layout.chromaRowShift;
  const uint8_t* u = layout.uPlane + static_cast<ptrdiff_t>(chromaRow) * layout.uPitch;
  const uint8_t* v = layout.vPlane + static_cast<ptrdiff_t>(chromaRow) * layout.vPitch;
  int32_t* chroma = out + dstWidth;
  for (int32_t x = 0; x < dstWidth; x += 2) {
    const ColumnTap& a = cols[x];
    const ColumnTap& b = cols[x + 1];
    out[x] = Interpolate(luma + a.luma, layout.lumaStep, a.weight);
    out[x + 1] = Interpolate(luma + b.luma, layout.lumaStep, b.weight);
    chroma[x] = u[a.u] + u[b.u];
    chroma[x + 1] = v[a.v] + v[b.v];
  }
}

void BgrRowPass(const ImageDescriptor& src, const ColumnTap* cols, int32_t dstWidth, int32_t row, int32_t* out) {
  const uint8_t* s = src.plane[0] + static_cast<ptrdiff_t>(row) * src.pitch[0];
  for (int32_t x = 0; x < dstWidth; ++x) {
    for (int32_t c = 0; c < kBgrBytes; ++c) {
      out[kBgrBytes * x + c] = Interpolate(s + cols[x].luma + c, kBgrBytes, cols[x].weight);
    }
  }
}

// Q14 from two Q7 rows, rounded to 8 bits.
int32_t Vertical(int32_t h0, int32_t h1, int32_t weight) {
  return (h0 * 128 + (h1 - h0) * weight + kQ14Half) >> kQ14Shift;
}

void YuvOutputRow(const int32_t* upper, const int32_t* lower, RowTap tap, bool twoRows, int32_t dstWidth,
                  uint8_t* out) {
  const int32_t* cu = upper + dstWidth;
  const int32_t* cl = lower + dstWidth;
  for (int32_t x = 0; x < dstWidth; x += 2) {
    // The rounded mean of four chroma samples, or of the one row's two.
    const int32_t d = (twoRows ? (cu[x] + cl[x] + 2) >> 2 : (cu[x] + 1) >> 1) - 128;
    const int32_t e = (twoRows ? (cu[x + 1] + cl[x + 1] + 2) >> 2 : (cu[x + 1] + 1) >> 1) - 128;
    StoreBgrPixel(Vertical(upper[x], lower[x], tap.weight), d, e, out + kBgrBytes * x);
    StoreBgrPixel(Vertical(upper[x + 1], lower[x + 1], tap.weight), d, e, out + kBgrBytes * (x + 1));
  }
}

void BgrOutputRow(const int32_t* upper, const int32_t* lower, RowTap tap, int32_t dstWidth, uint8_t* out) {
  for (int32_t i = 0; i < kBgrBytes * dstWidth; ++i) {
    out[i] = static_cast<uint8_t>(Vertical(upper[i], lower[i], tap.weight));
  }
}

// The one work block: two row buffers of three words per output column (Q7
// luma and chroma sums, or three Q7 channels), then the column and row tables.
struct WorkBlock {
  int32_t* rows[2];
  size_t rowBytes;
  ColumnTap* cols;
  RowTap* rowTaps;
};

size_t WorkBytes(int32_t dstWidth, int32_t dstHeight) {
  const size_t w = static_cast<size_t>(dstWidth);
  return 2 * w * kBgrBytes * sizeof(int32_t) + w * sizeof(ColumnTap) + static_cast<size_t>(dstHeight) * sizeof(RowTap);
}

WorkBlock Carve(void* block, int32_t dstWidth) {
  const size_t rowBytes = static_cast<size_t>(dstWidth) * kBgrBytes * sizeof(int32_t);
  uint8_t* p = static_cast<uint8_t*>(block);
  int32_t* a = static_cast<int32_t*>(static_cast<void*>(p));
  int32_t* b = static_cast<int32_t*>(static_cast<void*>(p + rowBytes));
  ColumnTap* cols = static_cast<ColumnTap*>(static_cast<void*>(p + 2 * rowBytes));
  RowTap* rowTaps = static_cast<RowTap*>(static_cast<void*>(cols + dstWidth));
  return {{a, b}, rowBytes, cols, rowTaps};
}

int CopyOrConvertSameSize(const ImageDescriptor& src, uint8_t* dst, int32_t dstPitch) {
  if (src.format == kPixelFormatYuyv) {
    ConvertYuyvToBgr(src.plane[0], src.width, src.height, src.pitch[0], dst, dstPitch);
    return kRefocusOk;
  }
  if (src.pitch[0] == dstPitch) {
    // One block, ending at the last row's pixels: the pitch gap after them
    // need not exist in either buffer.
    const size_t bytes = static_cast<size_t>(src.height - 1) * dstPitch + static_cast<size_t>(src.width) * kBgrBytes;
    NuMemCpy(dst, src.plane[0], bytes);
    return kRefocusOk;
  }
  return CopyPlane(src.plane[0], src.width, src.height, src.pitch[0], kBgrBytes, dst, dstPitch);
}

}  // namespace

int ResizeToBgr(MemMgr mm, const ImageDescriptor* src, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                int32_t dstPitch) {
  const int checked = CheckArguments(src, dst, dstWidth, dstHeight, dstPitch);
  if (checked != kRefocusOk) return checked;
  const bool bgr = src->format == kPixelFormatBgr;
  if (src->width == dstWidth && src->height == dstHeight && (bgr || src->format == kPixelFormatYuyv)) {
    return CopyOrConvertSameSize(*src, dst, dstPitch);
  }
  void* block = NuMemAlloc(mm, WorkBytes(dstWidth, dstHeight));
  if (!block) return kRefocusNoMemory;
  const WorkBlock work = Carve(block, dstWidth);
  const SourceLayout layout = LayoutOf(*src);
  FillColumnTaps(layout, src->width, dstWidth, work.cols);
  FillRowTaps(src->height, dstHeight, work.rowTaps);

  ResizeRowPair pair(work.rows[0], work.rows[1], work.rowBytes);
  for (int32_t y = 0; y < dstHeight; ++y) {
    const RowTap tap = work.rowTaps[y];
    // The last source row always has weight 0, so it is never paired.
    const bool twoRows = tap.weight != 0;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    if (bgr) {
      pair.Load(tap.row, twoRows, [&](int32_t row, int32_t* h) { BgrRowPass(*src, work.cols, dstWidth, row, h); });
      BgrOutputRow(pair.upper(), pair.lower(), tap, dstWidth, out);
    } else {
      pair.Load(tap.row, twoRows,
                [&](int32_t row, int32_t* h) { YuvRowPass(*src, layout, work.cols, dstWidth, row, h); });
      YuvOutputRow(pair.upper(), pair.lower(), tap, twoRows, dstWidth, out);
    }
  }
  NuMemFree(mm, block);
  return kRefocusOk;
}
