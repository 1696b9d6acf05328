/*
 * Blurs the planes of a YUV image one after another, each split into row bands that run as pool
 * tasks or, without a pool, as one band on the calling thread. SeparableBlurImage checks its
 * arguments and hands each plane to RunPlaneStep, which fills one BlurBand per band; the task
 * functions unpack it for BandRows, the loop shared by the three kernels. There RowPass writes
 * unscaled horizontal sums into a ring and ColumnPass combines the ring's rows into output bytes.
 * Bands read source rows beyond their own range, so with more than one band dst must not overlay
 * src.
 */
#include "refocus/filter/separable_blur.h"

#include <algorithm>
#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

// Kernels of 2 x Radius + 1 taps given outermost to centre; a row holds
// `count` samples per channel, `step` channels interleaved.
template <int Radius>
void RowPass(uint16_t* out, const uint8_t* row, int32_t count, int32_t step, const uint8_t* taps) {
  const int32_t last = count - 1;
  // Clamps the pixel index rather than the byte index, so an edge repeats a sample of the same
  // channel: with step 2, x = -1 and c = 1 read row[1], the second byte of the first pair.
  auto at = [&](int32_t x, int32_t c) -> uint32_t { return row[std::min(std::max(x, 0), last) * step + c]; };
  auto edgeSample = [&](int32_t x, int32_t c) {
    uint32_t sum = taps[Radius] * at(x, c);
    for (int k = 1; k <= Radius; ++k) sum += taps[Radius - k] * (at(x - k, c) + at(x + k, c));
    out[x * step + c] = static_cast<uint16_t>(sum);
  };
  // The lower bound Radius keeps the three loops from overlapping in short rows. With Radius 4 and
  // count 6 the first loop does 0 to 3, the middle one nothing and the last 4 and 5; with count 3
  // the first does the whole row.
  const int32_t interiorEnd = std::max(count - Radius, Radius);
  for (int32_t x = 0; x < std::min(Radius, count); ++x)
    for (int32_t c = 0; c < step; ++c) edgeSample(x, c);
  // Away from the edges no index needs clamping, so this loop vectorises.
  for (int32_t i = Radius * step; i < interiorEnd * step; ++i) {
    uint32_t sum = taps[Radius] * uint32_t{row[i]};
    for (int k = 1; k <= Radius; ++k) sum += taps[Radius - k] * (uint32_t{row[i - k * step]} + row[i + k * step]);
    out[i] = static_cast<uint16_t>(sum);
  }
  for (int32_t x = std::max(interiorEnd, int32_t{Radius}); x < count; ++x)
    for (int32_t c = 0; c < step; ++c) edgeSample(x, c);
}

// Undoes the scale of both passes at once, so Shift must match the square of the tap sum: 256 x
// 256 needs 16, 16 x 16 needs 8. Adding half the divisor rounds to nearest, and the largest luma
// sum, 255 x 65536 + 32768, still gives 255.
template <int Radius, int Shift>
void ColumnPass(const uint16_t* const rows[2 * Radius + 1], uint8_t* out, int32_t samples, const uint8_t* taps) {
  for (int32_t i = 0; i < samples; ++i) {
    uint32_t sum = taps[Radius] * uint32_t{rows[Radius][i]};
    for (int k = 0; k < Radius; ++k) sum += taps[k] * (uint32_t{rows[k][i]} + rows[2 * Radius - k][i]);
    out[i] = static_cast<uint8_t>((sum + (1u << (Shift - 1))) >> Shift);
  }
}

// The ring slot of source row r for a band starting at rowStart.
template <int Radius>
int32_t Slot(int32_t r, int32_t rowStart) {
  // r is at least rowStart - Radius, so the remainder is never negative. With Radius 2 and
  // rowStart 10, rows 8 to 12 take slots 0 to 4; row 13 takes slot 0 again, replacing row 8, which
  // no later output row needs.
  return (r - rowStart + Radius) % (2 * Radius + 1);
}

// ring must hold 2 x Radius + 1 rows of count x step sums and belong to this band alone.
template <int Radius, int Shift>
void BandRows(const uint8_t* src, int32_t count, int32_t step, int32_t height, int32_t srcPitch, uint8_t* dst,
              int32_t dstPitch, uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* taps) {
  if (rowStart >= rowEnd || count < 1 || height < 1) return;
  const int32_t samples = count * step;
  // Only the source row is clamped. The ring slot follows the unclamped number, so rows above or
  // below the plane get slots of their own, filled with the edge row's sums.
  auto srcRow = [&](int32_t r) {
    return src + static_cast<ptrdiff_t>(std::min(std::max(r, 0), height - 1)) * srcPitch;
  };
  auto ringRow = [&](int32_t r) { return ring + static_cast<ptrdiff_t>(Slot<Radius>(r, rowStart)) * samples; };
  // Fills all slots but one; the loop below adds row y + Radius before each output row, which
  // completes the window.
  for (int32_t r = rowStart - Radius; r < rowStart + Radius; ++r)
    RowPass<Radius>(ringRow(r), srcRow(r), count, step, taps);
  for (int32_t y = rowStart; y < rowEnd; ++y) {
    RowPass<Radius>(ringRow(y + Radius), srcRow(y + Radius), count, step, taps);
    const uint16_t* rows[2 * Radius + 1];
    // Puts the rows back in top-to-bottom order, since ColumnPass pairs row k with row 2 x Radius
    // - k while the ring's order rotates with y.
    for (int k = 0; k <= 2 * Radius; ++k) rows[k] = ringRow(y - Radius + k);
    ColumnPass<Radius, Shift>(rows, dst + static_cast<ptrdiff_t>(y) * dstPitch, samples, taps);
  }
}

// What the bands of one plane share; RunPlaneStep adds the ring and row range. task and taps must
// belong to the same kernel, as the taps pointer carries no length.
struct PlaneStep {
  TaskFn task;
  const uint8_t* src;
  int32_t width;  // samples, or pairs for the pair kernel
  int32_t height;
  int32_t srcPitch;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t ringBytes;  // per band
  const uint8_t* taps;
};

int RunPlaneStep(BandWorkspace* ws, int32_t bands, const PlaneStep& step) {
  // An image side of 1 halves to 0 for chroma, which counts as done rather than as an error.
  if (step.width < 1 || step.height < 1) return kRefocusOk;
  uint16_t* ring0 = static_cast<uint16_t*>(static_cast<void*>(ws->scratch));
  if (!ws->pool) {
    BlurBand band{0,     step.src, step.width,  step.height, step.srcPitch, step.dst, step.dstPitch,
                  ring0, 0,        step.height, step.taps};
    step.task(&band);
    return kRefocusOk;
  }
  BlurBand* records = nullptr;
  int32_t* ids = nullptr;
  if (!ReserveBands(ws, bands, &records, &ids)) return kRefocusNoMemory;
  // Rounds down, so it is 0 with fewer rows than bands; BandRows returns at once for an empty
  // range.
  const int32_t perBand = step.height / bands;
  for (int32_t k = 0; k < bands; ++k) {
    // ringBytes is even for each of the kernels, so the rings keep the 16-bit alignment of the
    // scratch start.
    uint16_t* ring =
        static_cast<uint16_t*>(static_cast<void*>(ws->scratch + static_cast<ptrdiff_t>(k) * step.ringBytes));
    records[k] = BlurBand{k,
                          step.src,
                          step.width,
                          step.height,
                          step.srcPitch,
                          step.dst,
                          step.dstPitch,
                          ring,
                          BandRowStart(k, perBand),
                          BandRowEnd(k, bands, perBand, step.height),
                          step.taps};
  }
  // The next plane step writes over the same scratch, so no band may still be running when it
  // starts.
  RunBandTasks(ws->pool, step.task, records, bands, ids);
  return kRefocusOk;
}

bool HasPlanes(const ImageDescriptor* image, int planes) {
  for (int p = 0; p < planes; ++p)
    if (!image->plane[p]) return false;
  return true;
}

}  // namespace

void Blur9RowPass(uint16_t* out, const uint8_t* row, int32_t width, const uint8_t* lumaTaps) {
  RowPass<4>(out, row, width, 1, lumaTaps);
}

// Step 2 keeps U and V apart, and out receives 2 x pairs sums.
void Blur5PairRowPass(uint16_t* out, const uint8_t* row, int32_t pairs, const uint8_t* chromaTaps) {
  RowPass<2>(out, row, pairs, 2, chromaTaps);
}

void Blur5RowPass(uint16_t* out, const uint8_t* row, int32_t width, const uint8_t* chromaTaps) {
  RowPass<2>(out, row, width, 1, chromaTaps);
}

void Blur9ColumnPass(const uint16_t* const rows[9], uint8_t* out, int32_t width, const uint8_t* lumaTaps) {
  ColumnPass<4, 16>(rows, out, width, lumaTaps);
}

void Blur9Band(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* lumaTaps) {
  BandRows<4, 16>(src, width, 1, height, srcPitch, dst, dstPitch, ring, rowStart, rowEnd, lumaTaps);
}

void Blur5PairBand(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                   uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* chromaTaps) {
  BandRows<2, 8>(src, width, 2, height, srcPitch, dst, dstPitch, ring, rowStart, rowEnd, chromaTaps);
}

void Blur5Band(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               uint16_t* ring, int32_t rowStart, int32_t rowEnd, const uint8_t* chromaTaps) {
  BandRows<2, 8>(src, width, 1, height, srcPitch, dst, dstPitch, ring, rowStart, rowEnd, chromaTaps);
}

// Reads the record through the pointer RunPlaneStep handed over, so the record has to stay in
// place until the task has run.
void Blur9BandTask(void* band) {
  const BlurBand* b = static_cast<const BlurBand*>(band);
  Blur9Band(b->src, b->width, b->height, b->srcPitch, b->dst, b->dstPitch, b->ring, b->rowStart, b->rowEnd, b->taps);
}

void Blur5PairBandTask(void* band) {
  const BlurBand* b = static_cast<const BlurBand*>(band);
  Blur5PairBand(b->src, b->width, b->height, b->srcPitch, b->dst, b->dstPitch, b->ring, b->rowStart, b->rowEnd,
                b->taps);
}

void Blur5BandTask(void* band) {
  const BlurBand* b = static_cast<const BlurBand*>(band);
  Blur5Band(b->src, b->width, b->height, b->srcPitch, b->dst, b->dstPitch, b->ring, b->rowStart, b->rowEnd, b->taps);
}

int SeparableBlurImage(BandWorkspace* ws, int32_t bands, const ImageDescriptor* src, ImageDescriptor* dst,
                       const uint8_t lumaTaps[5], const uint8_t chromaTaps[3]) {
  if (!ws || !src || !dst || !lumaTaps || !chromaTaps || bands < 1) return kRefocusBadArgument;
  const uint32_t format = src->format;
  const bool interleaved = format == kPixelFormatNv12 || format == kPixelFormatNv21;
  if (!interleaved && format != kPixelFormatI420) return kRefocusBadArgument;
  const int planes = interleaved ? 2 : 3;
  // Testing the planes before the first step makes a missing chroma plane fail before any luma is
  // written.
  if (src->width < 1 || src->height < 1 || !ws->scratch || !HasPlanes(src, planes) || !HasPlanes(dst, planes))
    return kRefocusBadArgument;

  const int32_t w = src->width;
  const int32_t h = src->height;
  int result = RunPlaneStep(ws, bands,
                            PlaneStep{Blur9BandTask, src->plane[0], w, h, src->pitch[0], dst->plane[0], dst->pitch[0],
                                      kBlur9RingBytesPerSample * w, lumaTaps});
  if (interleaved) {
    if (result == kRefocusOk)
      result = RunPlaneStep(ws, bands,
                            PlaneStep{Blur5PairBandTask, src->plane[1], w / 2, h / 2, src->pitch[1], dst->plane[1],
                                      dst->pitch[1], kBlur5PairRingBytesPerPair * (w / 2), chromaTaps});
    return result;
  }
  for (int p = 1; p <= 2 && result == kRefocusOk; ++p)
    result = RunPlaneStep(ws, bands,
                          PlaneStep{Blur5BandTask, src->plane[p], w / 2, h / 2, src->pitch[p], dst->plane[p],
                                    dst->pitch[p], kBlur5RingBytesPerSample * (w / 2), chromaTaps});
  return result;
}
