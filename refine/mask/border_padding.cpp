/*
 * Surrounds matrices and images with extra rows and columns filled from their own pixels.
 * PadBorderIndex maps an index outside a line to one inside it, for columns and rows alike.
 * PadMatWithBorder works out the column mapping once as a table of byte indices, widens the source
 * rows with it, and only then copies finished rows into the top and bottom margins.
 * PadImageWithBorder checks its arguments, creates the result and runs PadMatWithBorder plane by
 * plane.
 */
#include "refine/mask/border_padding.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "refocus/image/image_check.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"

namespace {

// p mod m in [0, m) for any sign of p (m >= 1).
int32_t FloorMod(int32_t p, int32_t m) {
  // The remainder takes the sign of p in C++, so -3 mod 8 first gives -3 and is then lifted to 5.
  const int32_t r = p % m;
  return r < 0 ? r + m : r;
}

bool MarginsValid(int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t borderType) {
  return top >= 0 && bottom >= 0 && left >= 0 && right >= 0 && borderType >= kPadBorderNone &&
         borderType <= kPadBorderReflect101;
}

// The padded side, or -1 when it does not fit a signed 32-bit size.
int32_t PaddedSide(int32_t side, int32_t before, int32_t after) {
  // Summed in 64 bits, because a side and two margins that each fit 32 bits can overflow together.
  const int64_t padded = static_cast<int64_t>(side) + before + after;
  return padded > INT32_MAX ? -1 : static_cast<int32_t>(padded);
}

// A byte table from the general heap for the length of one call.
class ColumnTable {
 public:
  // A count of 0 takes no memory and leaves the pointer null; the gather loops then have a count
  // of 0 too and never read it.
  explicit ColumnTable(size_t count) {
    if (count == 0) return;
    entries_ = static_cast<int32_t*>(NuMemAlloc(nullptr, count * sizeof(int32_t)));
    if (!entries_) throw std::bad_alloc();
  }
  ~ColumnTable() { NuMemFree(nullptr, entries_); }
  // A copy would free the same block a second time.
  ColumnTable(const ColumnTable&) = delete;
  ColumnTable& operator=(const ColumnTable&) = delete;
  int32_t* data() { return entries_; }

 private:
  int32_t* entries_ = nullptr;
};

// The byte indices into a source row of the `count` border elements starting
// at element index `first`.
int32_t* FillBorderColumns(int32_t* table, int32_t first, int32_t count, int32_t cols, int32_t elemSize,
                           int32_t borderType) {
  // For BGR (3 bytes), 5 columns, reflect-101 and first = -2, the elements map to columns 2 and 1,
  // so the table receives 6 7 8 3 4 5. The result points just past the last entry written, which
  // is where a following table can start.
  for (int32_t j = 0; j < count; ++j) {
    const int32_t source = PadBorderIndex(first + j, cols, borderType) * elemSize;
    for (int32_t b = 0; b < elemSize; ++b) *table++ = source + b;
  }
  return table;
}

void GatherBytes(uint8_t* dst, const uint8_t* srcRow, const int32_t* table, int32_t count) {
  for (int32_t k = 0; k < count; ++k) dst[k] = srcRow[table[k]];
}

qvx::Mat PlaneMat(int32_t rows, int32_t cols, int32_t type, const uint8_t* plane, int32_t pitch) {
  // The source planes are only read; the header type needs a mutable pointer.
  return qvx::Mat(rows, cols, type, const_cast<uint8_t*>(plane), pitch);
}

bool IsYuv(uint32_t format) {
  return format == kPixelFormatNv12 || format == kPixelFormatNv21 || format == kPixelFormatI420;
}

}  // namespace

int32_t PadBorderIndex(int32_t p, int32_t n, int32_t borderType) {
  if (p >= 0 && p < n) return p;
  switch (borderType) {
    case kPadBorderReplicate:
      return p < 0 ? 0 : n - 1;
    case kPadBorderReflect: {
      // Mirroring about both edges repeats with a period of 2n.
      const int32_t q = FloorMod(p, 2 * n);
      // With n = 4, p = -1 gives q = 7 and index 0, and p = 4 gives q = 4 and index 3: the edge
      // pixel is repeated.
      return q < n ? q : 2 * n - 1 - q;
    }
    case kPadBorderWrap:
      return FloorMod(p, n);
    case kPadBorderReflect101: {
      // A line of one pixel would make the period below 0, and the remainder a division by zero.
      if (n == 1) return 0;
      // The edge pixel is not repeated, so the period is two shorter: with n = 4 it is 6, p = -1
      // gives q = 5 and index 1, and p = 4 gives index 2.
      const int32_t q = FloorMod(p, 2 * n - 2);
      return q < n ? q : 2 * n - 2 - q;
    }
    default:
      throw std::invalid_argument("PadBorderIndex: border type outside 1 to 4");
  }
}

void PadMatWithBorder(const qvx::Mat& src, qvx::Mat& dst, int32_t top, int32_t bottom, int32_t left, int32_t right,
                      int32_t borderType) {
  if (!MarginsValid(top, bottom, left, right, borderType)) {
    throw std::invalid_argument("PadMatWithBorder: negative margin or border type outside 0 to 4");
  }
  if (&src == &dst) throw std::invalid_argument("PadMatWithBorder: dst is src");
  const int32_t rows = PaddedSide(src.rows, top, bottom);
  const int32_t cols = PaddedSide(src.cols, left, right);
  const int32_t elemSize = src.elemSize();
  // Byte offsets within a row and the table entries are 32-bit, so the padded row must fit in
  // bytes, not just in elements.
  if (rows < 0 || cols < 0 || static_cast<int64_t>(cols) * elemSize > INT32_MAX) {
    throw std::invalid_argument("PadMatWithBorder: destination too large");
  }
  if (borderType != kPadBorderNone && (src.empty() || src.rows < 1 || src.cols < 1)) {
    throw std::invalid_argument("PadMatWithBorder: no source pixels to repeat");
  }
  // Taken before dst changes, so that a failure leaves dst as it was.
  const size_t borderColumns = borderType == kPadBorderNone ? 0 : static_cast<size_t>(left) + right;
  ColumnTable table(static_cast<size_t>(elemSize) * borderColumns);

  dst.create(rows, cols, src.type());
  if (borderType == kPadBorderNone) return;

  const int32_t width = src.cols;
  const int32_t height = src.rows;
  const int32_t leftBytes = left * elemSize;
  const int32_t rightBytes = right * elemSize;
  const int32_t middleBytes = width * elemSize;
  const int32_t* leftTable = table.data();
  // One block holds both tables: leftBytes entries for the left margin, then rightBytes entries
  // for the right. The left margin starts at element -left, the right one at element width.
  const int32_t* rightTable = FillBorderColumns(table.data(), -left, left, width, elemSize, borderType);
  FillBorderColumns(table.data() + leftBytes, width, right, width, elemSize, borderType);

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* srcRow = src.ptr(y);
    uint8_t* dstRow = dst.ptr(top + y);
    GatherBytes(dstRow, srcRow, leftTable, leftBytes);
    std::memcpy(dstRow + leftBytes, srcRow, static_cast<size_t>(middleBytes));
    GatherBytes(dstRow + leftBytes + middleBytes, srcRow, rightTable, rightBytes);
  }
  // The border rows copy rows that already carry their left and right margins.
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize;
  // PadBorderIndex returns a row in [0, height), so the row copied is one of the middle rows
  // finished by the loop above; the order of the loops matters. With top = 2, height 4 and
  // reflect-101, row 0 stands for index -2, maps to source row 2 and copies destination row 4.
  for (int32_t j = 0; j < top; ++j) {
    std::memcpy(dst.ptr(j), dst.ptr(top + PadBorderIndex(j - top, height, borderType)), rowBytes);
  }
  for (int32_t j = 0; j < bottom; ++j) {
    std::memcpy(dst.ptr(top + height + j), dst.ptr(top + PadBorderIndex(height + j, height, borderType)), rowBytes);
  }
}

int PadImageWithBorder(MemMgr mm, const ImageDescriptor* src, ImageDescriptor* dst, int32_t top, int32_t bottom,
                       int32_t left, int32_t right, int32_t borderType) {
  if (!src || !dst) return kRefocusBadArgument;
  const int checked = CheckImage(src);
  if (checked != kRefocusOk) return checked;
  const uint32_t format = src->format;
  if (format != kPixelFormatGray && format != kPixelFormatBgr && !IsYuv(format)) return kRefocusUnsupported;
  if (dst->plane[0]) return kRefocusBadArgument;
  if (!MarginsValid(top, bottom, left, right, borderType)) return kRefocusBadArgument;
  // The OR has its lowest bit set as soon as one margin is odd. Chroma gets half of each margin,
  // so an odd one would shift it against the luma.
  if (IsYuv(format) && ((top | bottom | left | right) & 1)) return kRefocusBadArgument;
  if (src->width < 1 || src->height < 1) return kRefocusBadArgument;
  const int32_t width = PaddedSide(src->width, left, right);
  const int32_t height = PaddedSide(src->height, top, bottom);
  // BGR rows of the padded width must stay addressable with 32-bit pitches.
  if (width < 0 || height < 0 || width > INT32_MAX / 4) return kRefocusBadArgument;

  const int created = CreateImage(mm, width, height, format, dst);
  if (created != kRefocusOk) return created;

  const int32_t w = src->width;
  const int32_t h = src->height;
  try {
    if (format == kPixelFormatGray || format == kPixelFormatBgr) {
      const int32_t type = format == kPixelFormatGray ? QVX_8UC1 : QVX_8UC3;
      qvx::Mat in = PlaneMat(h, w, type, src->plane[0], src->pitch[0]);
      // This header lies over the planes of dst and already has the padded shape, which
      // PadMatWithBorder needs to write into caller memory.
      qvx::Mat out = PlaneMat(height, width, type, dst->plane[0], dst->pitch[0]);
      PadMatWithBorder(in, out, top, bottom, left, right, borderType);
    } else {
      qvx::Mat lumaIn = PlaneMat(h, w, QVX_8UC1, src->plane[0], src->pitch[0]);
      qvx::Mat lumaOut = PlaneMat(height, width, QVX_8UC1, dst->plane[0], dst->pitch[0]);
      PadMatWithBorder(lumaIn, lumaOut, top, bottom, left, right, borderType);
      // NV12 and NV21 keep their chroma pairs together as two-channel elements.
      const int32_t chromaType = format == kPixelFormatI420 ? QVX_8UC1 : QVX_8UC2;
      const int32_t chromaPlanes = format == kPixelFormatI420 ? 2 : 1;
      for (int32_t p = 1; p <= chromaPlanes; ++p) {
        qvx::Mat chromaIn = PlaneMat(h / 2, w / 2, chromaType, src->plane[p], src->pitch[p]);
        qvx::Mat chromaOut = PlaneMat(height / 2, width / 2, chromaType, dst->plane[p], dst->pitch[p]);
        PadMatWithBorder(chromaIn, chromaOut, top / 2, bottom / 2, left / 2, right / 2, borderType);
      }
    }
  } catch (const std::bad_alloc&) {
    // The planes of dst exist by now, so a failed column table must give them back before the
    // error is returned.
    ReleaseImage(mm, dst);
    return kRefocusNoMemory;
  }
  return kRefocusOk;
}
