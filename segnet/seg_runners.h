// The runners of SegHandleRun, one per run kind: each describes the model's
// host tensors (the image, and the handle planes its kind takes), runs the
// network set, and on success may write the handle's feedback plane. `out`
// receives the two output planes (plane 1 after width x height floats).
// Results: 0, 4 without memory, or the network's code (-1 without a network).
#pragma once

#include <cstdint>

#include "segnet/seg_handle.h"

// Kind 12: image and the fed-back mask.
int32_t SegRunWithFeedbackMask(SegHandle* h, const uint8_t* image, const uint8_t* feedback, float* out);
// Kind 14: the image alone.
int32_t SegRunImage(SegHandle* h, const uint8_t* image, float* out);
// Kind 8: image and face rectangles.
int32_t SegRunImageAndRects(SegHandle* h, const uint8_t* image, const uint8_t* rects, float* out);
// Kind 5: image, fed-back mask and face rectangles.
int32_t SegRunWithRectsFeedback(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* rects,
                                float* out);
// Kind 6: image, fed-back mask and prior mask.
int32_t SegRunWithPriorImageFeedback(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* prior,
                                     float* out);
// Kind 3: image, face rectangles and prior mask.
int32_t SegRunWithPriorImageAndRects(SegHandle* h, const uint8_t* image, const uint8_t* rects, const uint8_t* prior,
                                     float* out);
// Kind 15: the image as float planes (x - inMean) / inStd.
int32_t SegRunFloatImage(SegHandle* h, const uint8_t* image, float* out);
// Kind 16: as kind 15, with the fed-back mask as floats.
int32_t SegRunFloatWithPrior(SegHandle* h, const uint8_t* image, const uint8_t* feedback, float* out);
// Kind 18: the image as x x 2/255 - 1, the fed-back mask, face rectangles x 1/255.
int32_t SegRunFloatWithPriorAndRects(SegHandle* h, const uint8_t* image, const uint8_t* feedback, const uint8_t* rects,
                                     float* out);
// Kind 1: a coarse network at the first-stage size, a trimap from its channel
// 0, and a second network that refines the trimap at full size (one output
// plane). A resize kernel that refuses the sizes gives its result (-1, -2).
int32_t SegRunTwoStage(SegHandle* h, const uint8_t* image, float* out);
