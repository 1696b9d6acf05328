// The box mean of an 8-bit plane: every pixel becomes the mean of the
// (2r+1) x (2r+1) window around it, edge rows and columns repeated outwards.
// The cost per pixel does not depend on the radius. Results are the same with
// and without a task pool.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Filter kinds of BoxFilterByKind.
enum BoxFilterKind : int32_t {
  kBoxFilterMean = 1,
  kBoxFilterReserved = 2,  // known, but not built: kRefocusUnsupported
};

// One band of rows handed to a pool task.
struct BoxFilterBand {
  int32_t index;  // band number, for debugging only
  int32_t width;
  int32_t height;
  const uint8_t* src;
  int32_t srcPitch;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
  int32_t radius;
  uint32_t* scratch;  // BoxFilterScratchWords(width, radius) words
};

// Words of scratch one band needs: the accumulator row of width + 2r + 1
// entries and room for vector overreach.
int64_t BoxFilterScratchWords(int32_t width, int32_t radius);

// Filters `height` rows of `width` bytes of `src` into `dst` with radius
// `radius` (0 copies). `src` may be `dst`: the result then goes through a
// temporary from `mm` (null: the heap) and only the first `width` bytes of
// each row are written back. Band records and scratch come from the heap.
// With `pool` four bands run on its workers, else one on the calling thread.
// kRefocusNoMemory when a buffer cannot be had (dst untouched);
// kRefocusBadArgument for a null plane or a negative radius; a plane with a
// side below 1 is left as it is.
int BoxFilterCore(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                  uint8_t* dst, int32_t dstPitch, int32_t radius);

// kBoxFilterMean runs BoxFilterCore; kBoxFilterReserved returns
// kRefocusUnsupported and any other kind kRefocusBadArgument, touching nothing.
int BoxFilterByKind(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch,
                    int32_t kind, uint8_t* dst, int32_t dstPitch, int32_t radius);

// Filters plane 0 of a gray, NV12 or NV21 image into plane 0 of `dst` (which
// may be `src`); chroma is left alone. kRefocusBadArgument for a null image or
// plane 0, differing sizes or formats, or another format.
int BoxFilterImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst, int32_t radius);

// The pool task: BoxFilterBandRows on the fields of a BoxFilterBand.
void BoxFilterBandTask(void* band);

// Writes output rows [rowStart, rowEnd) of `dst`, reading every source row
// their windows need (rows outside the image clamped into it).
void BoxFilterBandRows(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                       int32_t dstPitch, int32_t rowStart, int32_t rowEnd, int32_t radius, uint32_t* scratch);

// acc[0] = 0 and acc[j] += the sum of the first j samples of `row` extended by
// `radius` copies of its first and last sample, for j = 1 .. width + 2r.
void BoxFilterRowSums(uint32_t* acc, const uint8_t* row, int32_t width, int32_t radius);

// As BoxFilterRowSums with the samples of extended `rowIn` minus those of
// extended `rowOut`, modulo 2^32.
void BoxFilterRowDiffSums(uint32_t* acc, const uint8_t* rowIn, const uint8_t* rowOut, int32_t width, int32_t radius);
