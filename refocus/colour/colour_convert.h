// Colour conversions between engine images. Each returns kRefocusOk or
// kRefocusBadArgument (a null image or plane, a format that the side being
// checked must have, or sizes that differ). Nothing is allocated; nothing is
// written when the result is not kRefocusOk.
#pragma once

#include "platform/image_descriptor.h"

// BGR plane 0 into an NV21, NV12 or I420 destination; the source format code
// is not examined. A destination of any other format gives kRefocusOk with
// nothing written.
int ConvertBgrToYuv(const ImageDescriptor* bgr, ImageDescriptor* dst);

// An I420, NV12 or NV21 source into BGR plane 0; the destination format code is
// not examined. A source of any other format gives kRefocusOk with nothing
// written.
int ConvertYuvToBgr(const ImageDescriptor* yuv, ImageDescriptor* bgr);

int ConvertYuyvToNv12(const ImageDescriptor* yuyv, ImageDescriptor* nv12);
int ConvertNv12ToYuyv(const ImageDescriptor* nv12, ImageDescriptor* yuyv);

// `out` becomes an I420 view of the YV12 image's planes (the chroma planes and
// their pitches swapped); no pixel is copied and `out` owns nothing.
int ViewYv12AsI420(const ImageDescriptor* yv12, ImageDescriptor* out);
