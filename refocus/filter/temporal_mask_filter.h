// Smooths a sequence of preview masks over time: each new mask is blended
// into the previous output. Where the picture moves (seen on box-filtered gray
// frames) or the subject grows, the new mask is taken quickly; where nothing
// changes the output creeps toward it by 1/16 of the difference per run. The
// change check restarts the smoothing when the subject has jumped.
//
// The filter has no lock: one thread runs it, and creation and destruction
// happen while nobody runs it.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

struct TemporalMaskFilterParams {
  int32_t radius;  // box radius of the gray frames and distance threshold of the change check
  float strength;  // 0 .. 1
  // Kept with the filter, not used by it.
  int32_t faceCount;
  const void* faceRects;
};

struct TemporalMaskFilter {
  MemMgr mm;       // manager of the record and its block
  TaskPool* pool;  // for the box filter; null runs it on the calling thread
  int32_t width;
  int32_t height;
  int32_t pitch;  // of the three planes: width rounded up to 4
  int32_t radius;
  int32_t strengthQ;  // strength in units of 1/1280
  uint8_t* prevGray;  // box-filtered gray frame of the previous run
  uint8_t* curGray;   // box-filtered gray frame of this run
  uint8_t* prevMask;  // output of the previous run
  uint8_t* block;     // the three planes, zero-filled at creation
  int32_t faceCount;
  const void* faceRects;
  float reserved;  // -1.0
};

// A zeroed filter of width x height on `mm` (null: the heap) into *out.
// kRefocusBadArgument when out or params is null, *out is set, the radius is
// below 1 or above half the smaller side, or the strength is outside 0..1
// (NaN included); kRefocusNoMemory when the record or its planes cannot be
// had (nothing is kept then).
int TemporalMaskFilterCreate(MemMgr mm, TaskPool* pool, int32_t width, int32_t height,
                             const TemporalMaskFilterParams* params, TemporalMaskFilter** out);

// Frees the filter on its own manager and clears *filter; null is ignored.
void TemporalMaskFilterDestroy(TemporalMaskFilter** filter);

// Blends the new mask `src` into the previous output and writes the result
// to `dst` (which may be `src`); with `force`, or when MaskChangeCheck sees
// the subject jump, `src` passes through unchanged. `gray` (plane 0) is the
// current frame; all planes have the filter's size. kRefocusBadArgument for a
// null filter, image or plane, or a gray frame of another size; the box
// filter's failure is returned before any output or state is written.
int TemporalMaskFilterRun(TemporalMaskFilter* filter, const ImageDescriptor* gray, int32_t force, const uint8_t* src,
                          int32_t srcPitch, uint8_t* dst, int32_t dstPitch);

// TemporalMaskFilterRun without the change check, the gray frame given as a
// bare plane.
int TemporalMaskFilterRunPlain(TemporalMaskFilter* filter, const uint8_t* grayPlane, int32_t grayPitch, int32_t force,
                               const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch);

// 1 when either mask is empty, or when the subject's centroid has moved by
// more than `radius` and at least 3 % of either mask's subject pixels changed
// by more than 10; else 0.
int32_t MaskChangeCheck(const uint8_t* mask, int32_t width, int32_t height, int32_t maskPitch, const uint8_t* prevMask,
                        int32_t prevPitch, int32_t radius);
