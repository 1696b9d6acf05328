// Spreading background colour into the sharp subject before a blur, so that
// the subject's colour does not bleed into the blurred background around it.
#pragma once

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Copies src into dst, then, block of 2x2 luma pixels by block in raster
// order (the outer ring of blocks excepted), blends every block whose mask
// value (255 background, 0 subject) is 220 or less with its neighbouring
// block of the highest mask value (left, right, up, down on a tie), weighted
// by the mask. Neighbours are read from dst, so filled colour travels
// rightwards and downwards. `mask` is 8-bit at src's size; pool is not used.
// kRefocusBadArgument for a null pointer, a dst without plane 0 or of another
// height, or (after the copy) a mask smaller than src; CopyImage's code when
// the copy fails; kRefocusUnsupported (after the copy) for a format other
// than NV12, NV21 or I420.
int FillSubjectFromNeighbours(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* mask,
                              ImageDescriptor* dst);
