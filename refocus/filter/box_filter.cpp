/*
 * Replaces each pixel by the mean of the (2r+1) x (2r+1) window around it, repeating edge pixels
 * outside the image. Each band keeps one array of prefix sums taken along the window's column
 * totals, so a window sum is the difference of two entries, whatever the radius. The array is
 * built from 2r+1 rows for the band's first output row, then moved down by adding the entering row
 * and subtracting the leaving one. Bands write separate output rows and own separate scratch, but
 * read source rows beyond their own.
 */
#include "refocus/filter/box_filter.h"

#include <cstddef>
#include <cstdint>

#include "refocus/image/refocus_result.h"
#include "taskpool/banded_run.h"

namespace {

constexpr int32_t kBoxFilterBands = 4;
constexpr int64_t kScratchSpareWords = 100;
// Means come from one multiplication by floor(2^22 / n) and a rounding shift.
constexpr uint32_t kReciprocalShift = 22;

// Takes 64 bits because a row number plus or minus a large radius can leave the 32-bit range.
int32_t ClampRow(int64_t y, int32_t height) {
  if (y < 0) return 0;
  if (y >= height) return height - 1;
  return static_cast<int32_t>(y);
}

const uint8_t* RowAt(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch;
}

// floor(2^22 / (2r+1)^2); 0 once the window holds more than 2^22 pixels.
uint32_t WindowReciprocal(int32_t radius) {
  // Radius 1 gives a side of 3 and floor(4194304 / 9) = 466033.
  const uint64_t side = 2 * static_cast<uint64_t>(radius) + 1;
  return static_cast<uint32_t>((uint64_t{1} << kReciprocalShift) / (side * side));
}

void EmitRow(const uint32_t* acc, int32_t width, int32_t radius, uint32_t recip, uint8_t* out) {
  // `acc` has 2r+1 more entries than the row has pixels: entries x and x + 2r + 1 enclose the
  // window centred on pixel x.
  const uint32_t* leading = acc + 2 * static_cast<ptrdiff_t>(radius) + 1;
  for (int32_t x = 0; x < width; ++x) {
    // Unsigned subtraction stays right even if the prefix sums have wrapped, as long as the window
    // sum itself fits 32 bits.
    const uint32_t sum = leading[x] - acc[x];
    // For radius 1 and a sum of 900, 900 * 466033 plus the rounding half, shifted by 22, is 100.
    // The reciprocal is rounded down, so the product is at most 255 * 2^22 and cannot overflow.
    out[x] = static_cast<uint8_t>((sum * recip + (uint32_t{1} << (kReciprocalShift - 1))) >> kReciprocalShift);
  }
}

size_t ScratchBytes(int32_t width, int32_t radius) {
  return static_cast<size_t>(BoxFilterScratchWords(width, radius)) * sizeof(uint32_t);
}

// The pool's band records, their task ids and their scratch areas in one
// heap block; the scratch areas start on the allocation alignment.
struct BandBlock {
  BoxFilterBand bands[kBoxFilterBands];
  int32_t ids[kBoxFilterBands];
};

size_t BandBlockHeader() { return (sizeof(BandBlock) + NU_MEM_ALIGNMENT - 1) / NU_MEM_ALIGNMENT * NU_MEM_ALIGNMENT; }

// False when the scratch (with a pool, the whole block) is larger than the
// address space, as a radius near the i32 limit asks on 32-bit targets.
bool ScratchFits(int32_t width, int32_t radius, bool pooled) {
  // Counted in 64 bits, and checked before ScratchBytes is used, whose cast to size_t could drop
  // high bits on a 32-bit target.
  const uint64_t words = static_cast<uint64_t>(BoxFilterScratchWords(width, radius));
  const uint64_t bytes =
      pooled ? BandBlockHeader() + kBoxFilterBands * words * sizeof(uint32_t) : words * sizeof(uint32_t);
  return bytes <= SIZE_MAX;
}

int RunPooled(TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* out,
              int32_t outPitch, int32_t radius) {
  const size_t scratchBytes = ScratchBytes(width, radius);
  void* memory = NuMemAlloc(nullptr, BandBlockHeader() + kBoxFilterBands * scratchBytes);
  if (!memory) return kRefocusNoMemory;
  BandBlock* block = static_cast<BandBlock*>(memory);
  uint8_t* scratch = static_cast<uint8_t*>(memory) + BandBlockHeader();
  const int32_t rowsPerBand = height / kBoxFilterBands;
  for (int32_t k = 0; k < kBoxFilterBands; ++k) {
    BoxFilterBand& band = block->bands[k];
    band.index = k;
    band.width = width;
    band.height = height;
    band.src = src;
    band.srcPitch = srcPitch;
    band.dst = out;
    band.dstPitch = outPitch;
    band.rowStart = k * rowsPerBand;
    // The last band takes the remainder: 10 rows split into 0-2, 2-4, 4-6 and 6-10, ends
    // exclusive. Below 4 rows the first three bands are empty and the last does everything.
    band.rowEnd = k + 1 == kBoxFilterBands ? height : (k + 1) * rowsPerBand;
    band.radius = radius;
    band.scratch = static_cast<uint32_t*>(static_cast<void*>(scratch + k * scratchBytes));
  }
  RunBandTasks(pool, BoxFilterBandTask, block->bands, kBoxFilterBands, block->ids);
  // The records and scratch go at once, so the tasks must have finished when RunBandTasks returns.
  NuMemFree(nullptr, memory);
  return kRefocusOk;
}

int RunSerial(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* out, int32_t outPitch,
              int32_t radius) {
  void* scratch = NuMemAlloc(nullptr, ScratchBytes(width, radius));
  if (!scratch) return kRefocusNoMemory;
  BoxFilterBandRows(src, width, height, srcPitch, out, outPitch, 0, height, radius, static_cast<uint32_t*>(scratch));
  NuMemFree(nullptr, scratch);
  return kRefocusOk;
}

}  // namespace

int64_t BoxFilterScratchWords(int32_t width, int32_t radius) {
  return int64_t{width} + 2 * int64_t{radius} + 1 + kScratchSpareWords;
}

// Adds this row's prefix sums to what `acc` already holds, so it must be zeroed before the first
// row. Row {10, 20} with radius 1 adds 10, 20, 40, 60 from acc[1] on; for pixel 0, acc[3] - acc[0]
// = 40, which is 10 + 10 + 20.
void BoxFilterRowSums(uint32_t* acc, const uint8_t* row, int32_t width, int32_t radius) {
  acc[0] = 0;
  uint32_t sum = 0;
  uint32_t* a = acc + 1;
  for (int32_t i = 0; i < radius; ++i) *a++ += (sum += row[0]);
  for (int32_t x = 0; x < width; ++x) *a++ += (sum += row[x]);
  for (int32_t i = 0; i < radius; ++i) *a++ += (sum += row[width - 1]);
}

void BoxFilterRowDiffSums(uint32_t* acc, const uint8_t* rowIn, const uint8_t* rowOut, int32_t width, int32_t radius) {
  acc[0] = 0;
  uint32_t sum = 0;
  uint32_t* a = acc + 1;
  // A negative difference wraps, and adding it to `acc` modulo 2^32 subtracts as intended. One
  // pass thus handles both rows.
  const uint32_t left = uint32_t{rowIn[0]} - rowOut[0];
  const uint32_t right = uint32_t{rowIn[width - 1]} - rowOut[width - 1];
  for (int32_t i = 0; i < radius; ++i) *a++ += (sum += left);
  for (int32_t x = 0; x < width; ++x) *a++ += (sum += uint32_t{rowIn[x]} - rowOut[x]);
  for (int32_t i = 0; i < radius; ++i) *a++ += (sum += right);
}

void BoxFilterBandRows(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                       int32_t dstPitch, int32_t rowStart, int32_t rowEnd, int32_t radius, uint32_t* scratch) {
  if (rowStart >= rowEnd) return;
  NuMemSet(scratch, 0, static_cast<size_t>(BoxFilterScratchWords(width, radius)) * sizeof(uint32_t));
  const uint32_t recip = WindowReciprocal(radius);
  // Clamped rows count repeatedly: from row 0 with radius 2 the rows added are 0, 0, 0, 1, 2.
  for (int64_t y = int64_t{rowStart} - radius; y <= int64_t{rowStart} + radius; ++y) {
    BoxFilterRowSums(scratch, RowAt(src, srcPitch, ClampRow(y, height)), width, radius);
  }
  EmitRow(scratch, width, radius, recip, dst + static_cast<ptrdiff_t>(rowStart) * dstPitch);
  for (int32_t y = rowStart + 1; y < rowEnd; ++y) {
    // Moving to row 5 with radius 2 brings in row 7 and drops row 2, leaving rows 3 to 7.
    const uint8_t* entering = RowAt(src, srcPitch, ClampRow(int64_t{y} + radius, height));
    const uint8_t* leaving = RowAt(src, srcPitch, ClampRow(int64_t{y} - radius - 1, height));
    BoxFilterRowDiffSums(scratch, entering, leaving, width, radius);
    EmitRow(scratch, width, radius, recip, dst + static_cast<ptrdiff_t>(y) * dstPitch);
  }
}

void BoxFilterBandTask(void* band) {
  const BoxFilterBand* b = static_cast<const BoxFilterBand*>(band);
  BoxFilterBandRows(b->src, b->width, b->height, b->srcPitch, b->dst, b->dstPitch, b->rowStart, b->rowEnd, b->radius,
                    b->scratch);
}

int BoxFilterCore(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                  uint8_t* dst, int32_t dstPitch, int32_t radius) {
  if (!src || !dst || radius < 0) return kRefocusBadArgument;
  if (width < 1 || height < 1) return kRefocusOk;
  if (!ScratchFits(width, radius, pool != nullptr)) return kRefocusNoMemory;
  // In place, the bands still read rows that others have already written:
  // filter into a packed temporary and copy only the pixel bytes back, so
  // that whatever lies between the rows (another image, for a crop) stays.
  const bool inPlace = src == dst;
  uint8_t* out = dst;
  int32_t outPitch = dstPitch;
  if (inPlace) {
    out = static_cast<uint8_t*>(NuMemAlloc(mm, static_cast<size_t>(width) * static_cast<size_t>(height)));
    if (!out) return kRefocusNoMemory;
    outPitch = width;
  }
  const int result = pool ? RunPooled(pool, src, width, height, srcPitch, out, outPitch, radius)
                          : RunSerial(src, width, height, srcPitch, out, outPitch, radius);
  if (inPlace) {
    // After a failure nothing is copied back, so the image keeps its old pixels.
    if (result == kRefocusOk) {
      for (int32_t y = 0; y < height; ++y) {
        NuMemCpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, out + static_cast<ptrdiff_t>(y) * outPitch,
                 static_cast<size_t>(width));
      }
    }
    NuMemFree(mm, out);
  }
  return result;
}

int BoxFilterByKind(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                    int32_t kind, uint8_t* dst, int32_t dstPitch, int32_t radius) {
  if (kind == kBoxFilterReserved) return kRefocusUnsupported;
  if (kind != kBoxFilterMean) return kRefocusBadArgument;
  return BoxFilterCore(mm, pool, src, width, height, srcPitch, dst, dstPitch, radius);
}

int BoxFilterImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst, int32_t radius) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0]) return kRefocusBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
    return kRefocusBadArgument;
  }
  // These formats all hold 8-bit samples in plane 0, the only plane filtered; the chroma of `dst`
  // is not written.
  if (src->format != kPixelFormatGray && src->format != kPixelFormatNv12 && src->format != kPixelFormatNv21) {
    return kRefocusBadArgument;
  }
  return BoxFilterCore(mm, pool, src->plane[0], src->width, src->height, src->pitch[0], dst->plane[0], dst->pitch[0],
                       radius);
}
