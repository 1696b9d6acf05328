// Compares the spread of a subject mask along the up-down axis with that of a
// standing person, to tell a person cut off by the frame edge from other
// subjects.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// 1 when the mask pixels of 128 or more inside `rect` (left, top, right,
// bottom; right and bottom exclusive) follow the person template along the
// axis of the folded `orientation` (rows for 0, 1, 4; columns for 2, 3) to
// within 15% of their count, else 0. The rectangle is clipped to the mask;
// an empty rectangle, an empty selection or a mask without a plane gives 1.
int32_t SubjectShapeCheck(const ImageDescriptor* mask, int32_t orientation, const int32_t rect[4]);
