// The rectangle that holds the non-zero bytes of a plane.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Writes (left, top, right, bottom), right and bottom exclusive, of the
// non-zero bytes of plane 0 (`width` bytes per row) into `rect`. The rectangle
// is all zeros when no two non-zero bytes lie in different columns: an empty
// plane, one whose marks form a single column, or one with a side below 1.
void PlaneBoundingBox(const ImageDescriptor* plane, int32_t rect[4]);
