// Enlarging a frame to sides that are multiples of a power of two, the new
// rows and columns mirrored from the image (without repeating the edge).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Makes `dst` (which must hold no plane) an image on `mm` of src's format with
// width and height rounded up to multiples of `multiple` (a power of two, at
// least 2), holding src with its right and bottom margins filled by
// reflect-101. Gray, BGR, NV12, NV21 and I420. kRefocusBadArgument for a null
// argument, `multiple` below 2, a dst that holds a plane, or a source that
// CheckImage refuses; kRefocusUnsupported for another format (before anything
// is allocated); else CreateImage's result or 0.
int PadToMultiple(MemMgr mm, const ImageDescriptor* src, int32_t multiple, ImageDescriptor* dst);
