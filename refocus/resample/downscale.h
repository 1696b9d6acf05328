// Halving and quartering 8-bit planes and interleaved chroma planes by
// rounded means, in row bands on a task pool.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"
#include "refocus/image/band_workspace.h"
#include "taskpool/task_pool.h"

// One band of a resampling kernel; the widths count U, V pairs for the
// chroma kernels. Rows are those the band writes (destination rows for the
// downscales, source rows for the upscales).
struct ResampleBand {
  int32_t index;  // band number, not read by the task
  const uint8_t* src;
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcPitch;
  uint8_t* dst;
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t dstPitch;
  int32_t rowStart;
  int32_t rowEnd;  // exclusive
};

// DownscaleHalfBanded in 4 bands on a workspace of its own over mm and pool:
// 0, or kRefocusNoMemory.
int DownscaleHalf(MemMgr mm, TaskPool* pool, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                  uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// dst[y][x] = rounded mean of the 2x2 block at (2x, 2y), over dstWidth x
// dstHeight; the source must hold 2 x dstHeight rows of 2 x dstWidth bytes
// (srcWidth and srcHeight are not read). kRefocusNoMemory, nothing written,
// when the workspace cannot hold the band records.
int DownscaleHalfBanded(BandWorkspace* ws, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                        int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// dst[y][x] = rounded mean of the central 2x2 samples of the 4x4 block at
// (4x, 4y); at most 8 bands. Always 0.
int DownscaleQuarterPlane(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                          int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// The same on U, V pairs: output pair k of row y from pairs 4k+1 and 4k+2 of
// source rows 4y+1 and 4y+2, U and V apart. Always 0.
int DownscaleQuarterUv(TaskPool* pool, int32_t bands, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                       int32_t srcPitch, uint8_t* dst, int32_t dstPairs, int32_t dstHeight, int32_t dstPitch);

void DownscaleHalfRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstPitch,
                       int32_t rowStart, int32_t rowEnd);
void DownscaleQuarterPlaneRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstPitch,
                               int32_t rowStart, int32_t rowEnd);
void DownscaleQuarterUvRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPairs, int32_t dstPitch,
                            int32_t rowStart, int32_t rowEnd);

void DownscaleHalfTask(void* band);
void DownscaleQuarterPlaneTask(void* band);
void DownscaleQuarterUvTask(void* band);
