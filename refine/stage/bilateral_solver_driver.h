// The bilateral solver over engine images: the confidence map of a soft mask
// and the solve against a colour guide.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refine/solver/bilateral_solver_run.h"
#include "taskpool/task_pool.h"

// Solves plane 0 of `target` (1 byte per pixel) against `guide` (3 bytes per
// pixel: BGR, or RGB) into plane 0 of `dst`, which may be `target`. The
// confidence is MaskConfidenceFromSoftMask of the target (its box mean first
// when `boxFirst` is non-zero) with `gain`, or 10 everywhere for gain 0; it
// lives in a block from `mm` for the call. The target is copied into `dst`
// first when the two differ.
// Returns 0; kRefocusBadArgument, touching nothing, for a missing image or
// plane, images of different sizes, a guide of another pixel size, a target
// pitch below its width or a gain outside 0..255; kRefocusNoMemory when the
// confidence block cannot be had; else the first failing step's result (the
// copy, the box mean, the solver).
int BilateralSolverDriver(MemMgr mm, TaskPool* pool, const ImageDescriptor* target, int32_t boxFirst,
                          const ImageDescriptor* guide, const BilateralSolverParams* params, int32_t gain,
                          ImageDescriptor* dst);
