/*
 * Blends rows in place by a mask, luma first and then chroma, with both steps going through one
 * helper that splits the rows into bands or runs them on the calling thread. The row functions do
 * the arithmetic; the task functions unpack a band record and call them, so pooled and serial runs
 * give the same bytes. Luma is the step that may refuse to run, and it does so before any pixel
 * has changed. By the time chroma runs, luma is already blended, so that step falls back to the
 * calling thread instead of failing.
 */
#include "refocus/filter/blend_by_mask.h"

#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

uint8_t* Row(const ImageDescriptor* image, int plane, int32_t y) {
  return image->plane[plane] + static_cast<ptrdiff_t>(y) * image->pitch[plane];
}

// Adding 255 before the shift makes both ends exact: m = 255 returns `keep` and m = 0 returns
// `other`, although the divisor is 256 and not 255. In between, keep 200, other 100 and m 128 give
// (25600 + 12700 + 255) >> 8 = 150. The sum is at most 65280, so the result fits a byte.
uint8_t Mix(uint32_t keep, uint32_t other, uint32_t m) {
  return static_cast<uint8_t>((keep * m + other * (255 - m) + 255) >> 8);
}

void BlendPlanarChromaPlane(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask,
                            int plane, int32_t rowStart, int32_t rowEnd) {
  const int32_t samples = other->width / 2;
  for (int32_t j = rowStart; j < rowEnd; ++j) {
    const uint8_t* o = Row(other, plane, j);
    uint8_t* io = Row(inout, plane, j);
    // The mask has luma resolution, so chroma sample (3, 5) takes its weight from mask pixel (6,
    // 10).
    const uint8_t* m = Row(mask, 0, 2 * j);
    for (int32_t i = 0; i < samples; ++i) io[i] = Mix(io[i], o[i], m[2 * i]);
  }
}

bool HasInterleavedChroma(uint32_t format) { return format == kPixelFormatNv12 || format == kPixelFormatNv21; }

// Runs `rows` of one step in `bands` bands on ws->pool (serially in one
// call without a pool, or when no records can be had and `mayRunSerially`).
// False when the records cannot be had and the step must not run serially.
bool RunBlendStep(BandWorkspace* ws, int32_t bands, TaskFn task,
                  void (*rowsFn)(const ImageDescriptor*, ImageDescriptor*, const ImageDescriptor*, int32_t, int32_t),
                  const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask, int32_t rows,
                  bool mayRunSerially) {
  BlendBand* records = nullptr;
  int32_t* ids = nullptr;
  // Without a pool the test stops before ReserveBands, so no records are requested for a serial
  // run.
  if (!ws->pool || !ReserveBands(ws, bands, &records, &ids)) {
    if (ws->pool && !mayRunSerially) return false;
    rowsFn(other, inout, mask, 0, rows);
    return true;
  }
  const int32_t perBand = rows / bands;
  for (int32_t k = 0; k < bands; ++k) {
    records[k] = BlendBand{k, other, inout, mask, BandRowStart(k, perBand), BandRowEnd(k, bands, perBand, rows)};
  }
  RunBandTasks(ws->pool, task, records, bands, ids);
  return true;
}

}  // namespace

// Writes only the given rows of `inout` and reads the same rows of the other two images, so bands
// can run in any order.
void BlendLumaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask, int32_t rowStart,
                   int32_t rowEnd) {
  const int32_t width = other->width;
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    const uint8_t* o = Row(other, 0, y);
    uint8_t* io = Row(inout, 0, y);
    const uint8_t* m = Row(mask, 0, y);
    for (int32_t x = 0; x < width; ++x) io[x] = Mix(io[x], o[x], m[x]);
  }
}

void BlendInterleavedChromaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask,
                                int32_t rowStart, int32_t rowEnd) {
  const int32_t pairs = other->width / 2;
  for (int32_t j = rowStart; j < rowEnd; ++j) {
    const uint8_t* o = Row(other, 1, j);
    uint8_t* io = Row(inout, 1, j);
    const uint8_t* m = Row(mask, 0, 2 * j);
    for (int32_t i = 0; i < pairs; ++i) {
      // Both bytes of a pair share one weight. Their order does not matter to the sum, which lets
      // NV12 and NV21 use the same loop.
      io[2 * i] = Mix(io[2 * i], o[2 * i], m[2 * i]);
      io[2 * i + 1] = Mix(io[2 * i + 1], o[2 * i + 1], m[2 * i]);
    }
  }
}

void BlendPlanarChromaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask,
                           int32_t rowStart, int32_t rowEnd) {
  BlendPlanarChromaPlane(other, inout, mask, 1, rowStart, rowEnd);
  BlendPlanarChromaPlane(other, inout, mask, 2, rowStart, rowEnd);
}

void BlendLumaTask(void* band) {
  const BlendBand* b = static_cast<const BlendBand*>(band);
  BlendLumaRows(b->other, b->inout, b->mask, b->rowStart, b->rowEnd);
}

void BlendChromaTask(void* band) {
  const BlendBand* b = static_cast<const BlendBand*>(band);
  // The record carries no row function, so the task picks it from the format of `other`. The
  // choice must match the one in BlendByMaskChroma, or pooled and serial runs would differ.
  if (HasInterleavedChroma(b->other->format)) {
    BlendInterleavedChromaRows(b->other, b->inout, b->mask, b->rowStart, b->rowEnd);
  } else if (b->other->format == kPixelFormatI420) {
    BlendPlanarChromaRows(b->other, b->inout, b->mask, b->rowStart, b->rowEnd);
  }
}

void BlendByMaskChroma(BandWorkspace* ws, int32_t bands, const ImageDescriptor* other, ImageDescriptor* inout,
                       const ImageDescriptor* mask) {
  const uint32_t format = other->format;
  // For other formats this returns quietly, so BlendByMask still reports success with luma alone
  // blended.
  if (!HasInterleavedChroma(format) && format != kPixelFormatI420) return;
  const auto rows = HasInterleavedChroma(format) ? BlendInterleavedChromaRows : BlendPlanarChromaRows;
  // The result can be ignored: with serial running allowed, RunBlendStep has no path that returns
  // false.
  RunBlendStep(ws, bands < 1 ? 1 : bands, BlendChromaTask, rows, other, inout, mask, inout->height / 2, true);
}

int BlendByMask(BandWorkspace* ws, int32_t bands, const ImageDescriptor* other, ImageDescriptor* inout,
                const ImageDescriptor* mask, int32_t lumaOnly) {
  if (bands < 1) bands = 1;
  if (!RunBlendStep(ws, bands, BlendLumaTask, BlendLumaRows, other, inout, mask, inout->height, false)) {
    return kRefocusNoMemory;
  }
  if (!lumaOnly) BlendByMaskChroma(ws, bands, other, inout, mask);
  return kRefocusOk;
}
