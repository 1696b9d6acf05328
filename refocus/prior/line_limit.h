// Caps a one-byte-per-pixel plane line by line: the body-side priors lower
// background weight to a limit per row (or per column for turned frames).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

// Every byte of line i of plane 0 becomes min(byte, limit[i]); lines are the
// columns when `alongColumns`, else the rows, and `limit` holds one entry per
// line. A null plane or an empty image is left alone.
void LimitPlaneLines(ImageDescriptor* image, bool alongColumns, const uint8_t* limit);
