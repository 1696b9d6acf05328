// Confidence maps for the bilateral solver from a soft person mask: a mask
// value near its middle is uncertain, values near 0 or 255 are trusted. Every
// confidence is at least 1, as the solver needs.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// conf = 1 + ((|c - 128| x (gain - 1)) >> 7) for every pixel c of the mask,
// or, with boxFirst non-zero, of its box mean with radius
// max(trunc(min(width, height) x 0.1) / 2, 3). conf has the mask's pitch and
// may be the mask. 0; 2 for a null plane, a pitch below the width or a gain
// outside 1..255; the box filter's failure (dst then untouched). A side below
// 1 leaves conf alone.
int MaskConfidenceFromSoftMask(MemMgr mm, TaskPool* pool, const uint8_t* mask, int32_t width, int32_t height,
                               int32_t pitch, int32_t boxFirst, int32_t gain, uint8_t* conf);

// conf = (2p - 255)^2 / 255 rounded half up (1 where that is 0) for every
// pixel p of the mask, then eroded by a square minimum filter of radius
// max(round(min(width, height) x factor x 0.04), 2) >> 1. conf has the mask's
// pitch and may be the mask; `pool` is not used. Returns MinFilter's result
// (0, 2 or 4); 2 also for a pitch below the width.
int MaskConfidenceEroded(MemMgr mm, TaskPool* pool, const uint8_t* mask, int32_t width, int32_t height, int32_t pitch,
                         float factor, uint8_t* conf);
