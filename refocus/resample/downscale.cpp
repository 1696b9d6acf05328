/*
 * Shrinks 8-bit planes by averaging four source bytes into each output byte, with the work cut
 * into bands of destination rows. An entry point fills one ResampleBand per band, and a task
 * function unpacks its record and calls the matching row kernel. The bands share the source and
 * destination pointers and differ only in index and row limits, so they write separate rows. The
 * half path keeps its records in a BandWorkspace and can run out of memory, while both quarter
 * paths use a fixed stack array. Without a pool the kernel runs on the calling thread.
 */
#include "refocus/resample/downscale.h"

#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

constexpr int32_t kMaxQuarterBands = 8;

// The row number is 64-bit because source rows are 2 or 4 times the destination row and could pass
// the int32 range; the product with the pitch is formed in ptrdiff_t for the same reason.
const uint8_t* SrcRow(const uint8_t* src, int32_t pitch, int64_t y) { return src + static_cast<ptrdiff_t>(y) * pitch; }
uint8_t* DstRow(uint8_t* dst, int32_t pitch, int32_t y) { return dst + static_cast<ptrdiff_t>(y) * pitch; }

// Adding 2 before the shift rounds to nearest with halves going up: 1, 1, 2, 2 sum to 6, and (6 +
// 2) >> 2 is 2. The largest case, (4 x 255 + 2) >> 2, is 255, so the cast loses nothing.
uint8_t Mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return static_cast<uint8_t>((a + b + c + d + 2) >> 2); }

void FillBands(ResampleBand* records, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
               int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  // Callers must pass at least 1 band, as this divides by it. The division drops a remainder: 10
  // rows in 4 bands give 2 each with 2 left over, so perBand alone does not cover the plane.
  const int32_t perBand = dstHeight / bands;
  for (int32_t k = 0; k < bands; ++k) {
    const int32_t start = BandRowStart(k, perBand);
    const int32_t end = BandRowEnd(k, bands, perBand, dstHeight);
    records[k] = ResampleBand{k, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch, start, end};
  }
}

// Both quarter kernels: records and ids on the stack, at most 8 bands.
int RunQuarter(TaskPool* pool, int32_t bands, TaskFn task, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
               int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  ResampleBand records[kMaxQuarterBands];
  int32_t ids[kMaxQuarterBands];
  if (bands > kMaxQuarterBands) bands = kMaxQuarterBands;
  // Comes after the cap so that the count ends in 1..8. Without a pool the single band spans the
  // plane, which is why running only records[0] below is enough.
  if (!pool || bands < 1) bands = 1;
  FillBands(records, bands, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
  if (pool) {
    // The records and ids live in this stack frame, so the tasks must be done with them when this
    // call returns.
    RunBandTasks(pool, task, records, bands, ids);
  } else {
    task(&records[0]);
  }
  return kRefocusOk;
}

}  // namespace

void DownscaleHalfRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstPitch,
                       int32_t rowStart, int32_t rowEnd) {
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    const uint8_t* s0 = SrcRow(src, srcPitch, 2 * int64_t{y});
    const uint8_t* s1 = SrcRow(src, srcPitch, 2 * int64_t{y} + 1);
    uint8_t* d = DstRow(dst, dstPitch, y);
    for (int32_t x = 0; x < dstWidth; ++x) d[x] = Mean4(s0[2 * x], s0[2 * x + 1], s1[2 * x], s1[2 * x + 1]);
  }
}

void DownscaleQuarterPlaneRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstPitch,
                               int32_t rowStart, int32_t rowEnd) {
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    // The two middle rows of the four: y = 2 covers source rows 8 to 11 and reads 9 and 10. The
    // last row read is 4 x dstHeight - 2.
    const uint8_t* s1 = SrcRow(src, srcPitch, 4 * int64_t{y} + 1);
    const uint8_t* s2 = SrcRow(src, srcPitch, 4 * int64_t{y} + 2);
    uint8_t* d = DstRow(dst, dstPitch, y);
    for (int32_t x = 0; x < dstWidth; ++x) d[x] = Mean4(s1[4 * x + 1], s1[4 * x + 2], s2[4 * x + 1], s2[4 * x + 2]);
  }
}

void DownscaleQuarterUvRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPairs, int32_t dstPitch,
                            int32_t rowStart, int32_t rowEnd) {
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    const uint8_t* s1 = SrcRow(src, srcPitch, 4 * int64_t{y} + 1);
    const uint8_t* s2 = SrcRow(src, srcPitch, 4 * int64_t{y} + 2);
    uint8_t* d = DstRow(dst, dstPitch, y);
    for (int32_t k = 0; k < dstPairs; ++k) {
      // Pairs 4k+1 and 4k+2 start at bytes 8k+2 and 8k+4.
      for (int32_t c = 0; c < 2; ++c) {
        // For k = 1 and c = 0 the bytes are 10 and 12, the U or V halves of pairs 5 and 6; c = 1
        // moves each read one byte on, so the two components never mix.
        d[2 * k + c] = Mean4(s1[8 * k + 2 + c], s1[8 * k + 4 + c], s2[8 * k + 2 + c], s2[8 * k + 4 + c]);
      }
    }
  }
}

void DownscaleHalfTask(void* band) {
  const ResampleBand* b = static_cast<const ResampleBand*>(band);
  DownscaleHalfRows(b->src, b->srcPitch, b->dst, b->dstWidth, b->dstPitch, b->rowStart, b->rowEnd);
}

void DownscaleQuarterPlaneTask(void* band) {
  const ResampleBand* b = static_cast<const ResampleBand*>(band);
  DownscaleQuarterPlaneRows(b->src, b->srcPitch, b->dst, b->dstWidth, b->dstPitch, b->rowStart, b->rowEnd);
}

void DownscaleQuarterUvTask(void* band) {
  const ResampleBand* b = static_cast<const ResampleBand*>(band);
  // For this kernel the record's dstWidth holds the number of pairs, not bytes.
  DownscaleQuarterUvRows(b->src, b->srcPitch, b->dst, b->dstWidth, b->dstPitch, b->rowStart, b->rowEnd);
}

int DownscaleHalf(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                  uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  BandWorkspace ws{mm, pool, nullptr, 0, nullptr};
  const int result =
      DownscaleHalfBanded(&ws, 4, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
  // Runs on success and failure alike, which is why the result is held in a local first.
  BandWorkspaceRelease(&ws);
  return result;
}

int DownscaleHalfBanded(BandWorkspace* ws, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                        int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  // Tested before the reservation, so a call without a pool needs no band records and cannot fail
  // for memory.
  if (!ws->pool) {
    DownscaleHalfRows(src, srcPitch, dst, dstWidth, dstPitch, 0, dstHeight);
    return kRefocusOk;
  }
  // FillBands divides by the count. There is no upper cap here, since the records come from the
  // workspace and not from a fixed array.
  if (bands < 1) bands = 1;
  ResampleBand* records = nullptr;
  int32_t* ids = nullptr;
  if (!ReserveBands(ws, bands, &records, &ids)) return kRefocusNoMemory;
  FillBands(records, bands, src, srcWidth, srcHeight, srcPitch, dst, dstWidth, dstHeight, dstPitch);
  RunBandTasks(ws->pool, DownscaleHalfTask, records, bands, ids);
  return kRefocusOk;
}

int DownscaleQuarterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  return RunQuarter(pool, bands, DownscaleQuarterPlaneTask, src, srcWidth, srcHeight, srcPitch, dst, dstWidth,
                    dstHeight, dstPitch);
}

int DownscaleQuarterUv(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                       int32_t srcPitch, uint8_t* dst, int32_t dstPairs, int32_t dstHeight, int32_t dstPitch) {
  return RunQuarter(pool, bands, DownscaleQuarterUvTask, src, srcWidth, srcHeight, srcPitch, dst, dstPairs, dstHeight,
                    dstPitch);
}
