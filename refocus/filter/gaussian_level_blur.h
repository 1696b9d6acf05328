// The blur step of the preview renderer: a blur level turned into integer
// Gaussian kernels and run on the half-size frame, or, for frames large
// against the segmentation input, on the quarter-size frame after a subject
// fill and then doubled into the half-size result.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/image/band_workspace.h"

struct GaussianLevelJob {
  // Its scratch holds the ring rows of four blur bands and the work rows of
  // the upscales (the caller owns it).
  BandWorkspace workspace;
  const ImageDescriptor* halfSource;
  ImageDescriptor* halfOut;              // halfSource's format and size
  const ImageDescriptor* quarterSource;  // half of halfOut's width and height
  ImageDescriptor* quarterOut;           // quarter-size work image
  const ImageDescriptor* fillMask;       // 8-bit, quarterSource's size; 255 background
  uint32_t format;                       // NV12, NV21 or I420
  int32_t level;                         // 256 is strength 1.0
  int32_t minNetSide;                    // 0: no limit
  int32_t forceQuarter;                  // non-zero forbids the direct path
};

// Fills job->halfOut. Returns 0, or the code of the first failing step
// (kRefocusBadArgument, kRefocusUnsupported, kRefocusNoMemory), halfOut then
// incomplete. kRefocusBadArgument for a null job or a null image of the path
// taken.
int GaussianLevelBlur(GaussianLevelJob* job);
