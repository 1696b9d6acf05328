// A face-free cap of background weight along the frame's up-down axis: the
// body side of the frame (bottom when upright) keeps less blur, the far side
// is left alone, and higher blur levels raise the protection a little.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Resizes `src` into `dst` (unless they are the same record) and caps every
// line of plane 0 of `dst` (rows, or columns for frames turned by 90 or 270
// degrees) by a fixed ramp through OrientationCapLut. `level` of
// `levelRange` shifts the ramp by up to 32 steps at half the range; callers
// without a level pass 0 for both. kRefocusBadArgument for a null descriptor
// or formats that differ; kRefocusNoMemory when the line table cannot be had
// from `mm`; a resize failure is returned and nothing is capped. `reserved`
// is not read.
int ApplyOrientationProfile(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst,
                            int32_t orientCode, int32_t reserved, int32_t level, int32_t levelRange);
