/*
 * Rearranges the pixels of a plane into a second plane by three routes: a blockwise transpose,
 * flips of rows and columns, and quarter turns made by chaining the two. OrientPlane owns the
 * scratch plane that links the two steps of a quarter turn, and FlipPlane owns the column table of
 * its mirroring modes; both come from the given manager and go back to it before the call returns.
 */
#include "refocus/image/plane_geometry.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "refocus/image/refocus_result.h"

namespace {

constexpr int32_t kTransposeBlock = 4;
// Frame orientation codes.
constexpr int32_t kOrientUpright = 1;
constexpr int32_t kOrientRotated90 = 2;
constexpr int32_t kOrientRotated270 = 3;
constexpr int32_t kOrientRotated180 = 4;
constexpr int32_t kFlipMirror = 1;
constexpr int32_t kFlipRows = 0;
constexpr int32_t kFlipBoth = -1;

// Compares start pointers only, so keeping partly overlapping planes apart is up to the caller.
bool ValidPlanes(const uint8_t* src, const uint8_t* dst, int32_t width, int32_t height, int32_t bytesPerPixel) {
  return src && dst && src != dst && width >= 1 && height >= 1 && bytesPerPixel >= 1;
}

const uint8_t* RowOf(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch;
}
uint8_t* RowOf(uint8_t* plane, int32_t pitch, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * pitch; }

// Rows are copied in pairs from both ends: height 5 gives 0 with 4, 1 with 3, and 2 with itself.
// src and dst must be distinct, because the first copy of a pair would otherwise overwrite the row
// that the second one reads.
void FlipRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, size_t rowBytes, int32_t height) {
  for (int32_t i = 0; i < (height + 1) / 2; ++i) {
    const int32_t j = height - 1 - i;
    NuMemCpy(RowOf(dst, dstPitch, i), RowOf(src, srcPitch, j), rowBytes);
    NuMemCpy(RowOf(dst, dstPitch, j), RowOf(src, srcPitch, i), rowBytes);
  }
}

}  // namespace

int TransposePlane(const uint8_t* src, int32_t srcPitch, int32_t bytesPerPixel, uint8_t* dst, int32_t dstPitch,
                   int32_t width, int32_t height) {
  if (!ValidPlanes(src, dst, width, height, bytesPerPixel)) return kRefocusBadArgument;
  const size_t pixel = static_cast<size_t>(bytesPerPixel);
  // Blocks of 4 x 4 pixels keep the reads of a few source rows and the writes
  // of a few destination rows close together; the last blocks of a row or
  // column are cut short.
  for (int32_t y0 = 0; y0 < height; y0 += kTransposeBlock) {
    const int32_t y1 = std::min(y0 + kTransposeBlock, height);
    for (int32_t x0 = 0; x0 < width; x0 += kTransposeBlock) {
      const int32_t x1 = std::min(x0 + kTransposeBlock, width);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = RowOf(src, srcPitch, y);
        for (int32_t x = x0; x < x1; ++x) {
          const uint8_t* from = s + x * pixel;
          // Pixel (x, y) lands at row x, column y: in a plane 3 wide and 2 high, the last pixel
          // (2, 1) goes to row 2, column 1.
          uint8_t* to = RowOf(dst, dstPitch, x) + y * pixel;
          for (size_t c = 0; c < pixel; ++c) to[c] = from[c];
        }
      }
    }
  }
  return kRefocusOk;
}

int FlipPlane(MemMgr mm, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
              int32_t height, int32_t bytesPerPixel, int32_t mode) {
  if (!ValidPlanes(src, dst, width, height, bytesPerPixel)) return kRefocusBadArgument;
  if (mode < kFlipBoth || mode > kFlipMirror) return kRefocusBadArgument;
  const uint64_t rowBytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(bytesPerPixel);
  // Column table entries are 32-bit byte offsets.
  if (rowBytes > std::numeric_limits<uint32_t>::max()) return kRefocusBadArgument;
  if (mode == kFlipRows) {
    FlipRows(src, srcPitch, dst, dstPitch, static_cast<size_t>(rowBytes), height);
    return kRefocusOk;
  }

  // One entry per byte of a row, shared by all rows, so the mirror loops need no per-pixel
  // arithmetic.
  auto* table = static_cast<uint32_t*>(NuMemAlloc(mm, static_cast<size_t>(rowBytes) * sizeof(uint32_t)));
  if (!table) return kRefocusNoMemory;
  const uint32_t pixel = static_cast<uint32_t>(bytesPerPixel);
  // Width 3 with 3 bytes per pixel gives 6 7 8 3 4 5 0 1 2: pixels reverse while the bytes inside
  // each keep their order. The table is its own inverse, which the paired steps below rely on.
  for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
    for (uint32_t c = 0; c < pixel; ++c) table[x * pixel + c] = (static_cast<uint32_t>(width) - 1 - x) * pixel + c;
  }
  // Each step places a byte of the left half and its mirror partner at once;
  // the middle pixel of an odd row is its own partner.
  const uint32_t half = (static_cast<uint32_t>(width) + 1) / 2 * pixel;
  if (mode == kFlipMirror) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* s = RowOf(src, srcPitch, y);
      uint8_t* d = RowOf(dst, dstPitch, y);
      for (uint32_t j = 0; j < half; ++j) {
        d[j] = s[table[j]];
        d[table[j]] = s[j];
      }
    }
  } else {
    // The row flip fills dst first, so the columns can then be swapped inside dst without touching
    // src.
    FlipRows(src, srcPitch, dst, dstPitch, static_cast<size_t>(rowBytes), height);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* d = RowOf(dst, dstPitch, y);
      for (uint32_t j = 0; j < half; ++j) std::swap(d[j], d[table[j]]);
    }
  }
  NuMemFree(mm, table);
  return kRefocusOk;
}

int OrientPlane(MemMgr mm, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t bytesPerPixel,
                int32_t orient, int32_t inverse, uint8_t* dst, int32_t dstPitch) {
  if (orient == kOrientUpright || !src || !dst) return kRefocusBadArgument;
  if (width < 1 || height < 1 || bytesPerPixel < 1) return kRefocusBadArgument;
  // The intermediate image of the quarter turn: the transposed source before
  // the row flip, or the flipped source before the transpose.
  const bool flipFirst = inverse != 0;
  // Transposing first needs rows of height pixels, flipping first keeps the source's width x
  // height.
  const int32_t workWidth = flipFirst ? width : height;
  const int32_t workRows = flipFirst ? height : width;
  const uint64_t workPitch = uint64_t{static_cast<uint32_t>(workWidth)} * static_cast<uint32_t>(bytesPerPixel);
  // The pitch is passed on as int32_t, so a wider row cannot be expressed.
  if (workPitch > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kRefocusBadArgument;
  auto* work = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(workPitch) * static_cast<size_t>(workRows)));
  if (!work) return kRefocusNoMemory;
  const int32_t pitch = static_cast<int32_t>(workPitch);

  int result = kRefocusBadArgument;
  switch (orient) {
    case kOrientRotated90:
      result = TransposePlane(src, srcPitch, bytesPerPixel, dst, dstPitch, width, height);
      break;
    case kOrientRotated180:
      result = FlipPlane(mm, src, srcPitch, dst, dstPitch, width, height, bytesPerPixel, kFlipRows);
      break;
    case kOrientRotated270:
      if (flipFirst) {
        // With rows abc and def, flipping gives def, abc and transposing that gives da, eb, fc, a
        // clockwise turn.
        result = FlipPlane(mm, src, srcPitch, work, pitch, width, height, bytesPerPixel, kFlipRows);
        if (result == kRefocusOk) result = TransposePlane(work, pitch, bytesPerPixel, dst, dstPitch, width, height);
      } else {
        // Transposing rows abc and def gives ad, be, cf, and the flip then cf, be, ad, a
        // counter-clockwise turn. The transposed plane is height wide and width tall, hence the
        // swapped sides in the FlipPlane call.
        result = TransposePlane(src, srcPitch, bytesPerPixel, work, pitch, width, height);
        if (result == kRefocusOk) {
          result = FlipPlane(mm, work, pitch, dst, dstPitch, height, width, bytesPerPixel, kFlipRows);
        }
      }
      break;
    default:
      break;
  }
  NuMemFree(mm, work);
  return result;
}
