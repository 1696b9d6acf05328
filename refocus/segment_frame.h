// One inference of a segmentation network on a frame's network input: the
// input (and prior) turned so that face 0 stands upright, the run, the mask
// turned back, the subject's bounding box and, unless skipped, a tone curve
// and a guided filter against the input.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "segnet/seg_handle.h"

// `bgr` is the BGR network input and `maskOut` a gray image of its size, both
// with packed rows and the handle's input size; `prior` (or null) a gray image
// of that size; `rects` (or null) the face rectangles at the network scale;
// `orientation` a face orientation code (folded by MapOrientationCode).
// `rectOut` (or null) receives the subject's bounding box: of the mask
// thresholded at 128 with `externalMask`, else of its non-zero pixels.
// Temporaries come from `mm` (null: the heap). kRefocusBadArgument for a
// missing or mismatched image, more than ten rectangles or a list without its
// rectangles; else the first failing step's code (the front end's passed
// through).
int SegmentFrame(MemMgr mm, SegHandle* handle, const ImageDescriptor* bgr, const ImageDescriptor* prior,
                 const SegRectList* rects, int32_t orientation, int32_t externalMask, ImageDescriptor* maskOut,
                 int32_t rectOut[4], int32_t skipRefine);

// The rectangle of a frame turned by the folded orientation `code` (2, 3 or 4;
// others leave it) into the upright square input of side `side`.
FaceRect TurnFaceRect(const FaceRect& rect, int32_t code, int32_t side);
