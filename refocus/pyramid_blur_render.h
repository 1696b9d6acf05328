// The preview frames' renderer: the blur runs on the half- or quarter-size
// frame of the pyramid, the blurred half image is blended with the sharp
// half frame through the blur mask (255 background, 0 subject), doubled to
// full size, and the source's luma is put back where the mask is sharp.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/refocus_context.h"

struct PyramidParams {
  int32_t level;           // (int)(0.5 + max(strength, 0) x 256); 256 is strength 1.0
  uint32_t fastPath;       // box filters from level 26 on, smaller levels x 10
  int32_t restoreMode;     // LevelBlend's mode for the final restore
  uint32_t noHalfPreBlur;  // not read: frames of other sizes blur their own half frame
  uint32_t doubleLevel;    // the Gaussian's level doubled (without fastPath)
};

// Renders `src` (NV12, NV21 or I420) into `dst` (its format and size) with
// `mask`, an 8-bit plane of half src's size. Sides that are multiples of 8
// use ctx's halfFrame, quarterFrame and quarterMask (half and quarter of src)
// and leave the blurred half image in ctx->halfFrameBlurred; other even sides
// build their own half frame and blur it directly. A level of 3 or less
// copies src. 2 for null images, other formats, a dst of another format or
// size, or context images of the wrong size; 4 without memory; else the first
// failing step's code.
int RenderPyramidBlur(RefocusContext* ctx, const ImageDescriptor* src, const ImageDescriptor* mask,
                      const PyramidParams* params, ImageDescriptor* dst);
