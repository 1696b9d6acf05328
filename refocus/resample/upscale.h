// Doubling 8-bit planes (3:1 bilinear weights) and interleaved chroma planes
// (copies and means), and whole images by 2 and by 4. Four bands of source
// rows on a task pool.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/resample/downscale.h"
#include "taskpool/task_pool.h"

// A ResampleBand with the scratch of the plane upscale: band k uses the two
// 16-bit rows of dstWidth values at scratch + 4 x k x dstWidth.
struct ResampleScratchBand {
  int32_t index;  // band number, not read by the task
  const uint8_t* src;
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcPitch;
  uint8_t* dst;
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t dstPitch;
  uint8_t* scratch;
  int32_t rowStart;  // source rows
  int32_t rowEnd;    // exclusive
};

// Doubles a srcWidth x srcHeight plane into 2 x srcWidth (dstWidth) by
// 2 x srcHeight rows; every output sample lies a quarter step from its nearest
// source sample, edges repeated (dstHeight is not read). `scratch` holds
// 4 x dstWidth bytes, 16 x dstWidth with a pool. Writes nothing when the band
// records cannot be had.
void BilinearUpscale2x(TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                       uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, uint8_t* scratch);

// Doubles a plane of U, V pairs: source pairs land on the even output pairs,
// the new pairs are rounded means of their neighbours (the last column and the
// last row repeat). dstPairs and dstHeight are not read. Writes nothing when
// the band records cannot be had.
void InterleavedUvUpscale2x(TaskPool* pool, const uint8_t* src, int32_t srcPairs, int32_t srcHeight, int32_t srcPitch,
                            uint8_t* dst, int32_t dstPairs, int32_t dstHeight, int32_t dstPitch);

// Doubles a gray, NV12, NV21 or I420 image into `dst` (whose format is not
// read). kRefocusBadArgument unless dst is twice src's size (or for a null
// image or an empty one), kRefocusNoMemory when the scratch cannot be had on
// mm, kRefocusUnsupported for another source format.
int UpscaleImage2x(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst);

// Two doublings through a temporary image on mm; the first non-zero result of
// its steps, else 0.
int UpscaleImage4x(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst);

void BilinearUpscale2xRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                           int32_t dstWidth, int32_t dstPitch, uint16_t* scratch, int32_t rowStart, int32_t rowEnd);
void InterleavedUvUpscale2xRows(const uint8_t* src, int32_t srcPairs, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                                int32_t dstPitch, int32_t rowStart, int32_t rowEnd);

void BilinearUpscale2xTask(void* band);
void InterleavedUvUpscale2xTask(void* band);
