// Whether a descriptor can be read as its format says.
#pragma once

#include "platform/image_descriptor.h"

// kRefocusOk when the planes of the format are present and the sizes meet its
// chroma subsampling (even width for packed 4:2:2; even width and height for
// I420, I422, YV12, NV12, NV21 and NV16); kRefocusBadArgument when not or for
// a null pointer; kRefocusUnsupported for other formats (NV61 among them).
// Pitches are not examined.
int CheckImage(const ImageDescriptor* image);
