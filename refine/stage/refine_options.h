// What the engine's refinement drivers tell the mask refinement stage.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"

struct RefineOptions {
  float subjectFraction;  // share of the frame the subject covers, 0 to 1: sizes the guided filter
  int32_t useSolver;      // non-zero: the bilateral solver path; 0: the guided-filter path
  int32_t reserved2;
  int32_t medianAndLut;  // non-zero: a median filter and MaskContrastLut at the end
  int32_t reserved4;
  int32_t faceCount;  // faces of the frame; not read by the stage
  int32_t reserved6;
  int32_t reserved7;
  ImageDescriptor* copyTo;  // or null: receives the mask after the main filtering, before the median
  int32_t wideScale;        // guided path: non-zero works at scale 8 instead of 2
};
