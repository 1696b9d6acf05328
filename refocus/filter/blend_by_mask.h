// Mixing two YUV images of one size by an 8-bit mask, in place: the mask byte
// is the weight of the image written to, 255 - mask that of the other.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "refocus/image/band_workspace.h"

// One band of rows of either step.
struct BlendBand {
  int32_t index;  // band number, not read by the task
  const ImageDescriptor* other;
  ImageDescriptor* inout;
  const ImageDescriptor* mask;
  int32_t rowStart;  // chroma rows for the chroma step
  int32_t rowEnd;    // exclusive
};

// inout = (inout x m + other x (255 - m) + 255) >> 8 with m from plane 0 of
// `mask` (full size): luma, then unless `lumaOnly` the chroma of NV12, NV21
// or I420 (m from the top-left mask pixel of each 2x2 block). `bands` bands
// (at least 1) on ws->pool. kRefocusNoMemory, nothing blended, when the
// workspace cannot hold the band records. The images are not checked.
int BlendByMask(BandWorkspace* ws, int32_t bands, const ImageDescriptor* other, ImageDescriptor* inout,
                const ImageDescriptor* mask, int32_t lumaOnly);

// The chroma step alone (nothing for other formats). Runs on the calling
// thread when the workspace cannot hold the band records.
void BlendByMaskChroma(BandWorkspace* ws, int32_t bands, const ImageDescriptor* other, ImageDescriptor* inout,
                       const ImageDescriptor* mask);

void BlendLumaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask, int32_t rowStart,
                   int32_t rowEnd);
void BlendInterleavedChromaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask,
                                int32_t rowStart, int32_t rowEnd);
void BlendPlanarChromaRows(const ImageDescriptor* other, ImageDescriptor* inout, const ImageDescriptor* mask,
                           int32_t rowStart, int32_t rowEnd);

void BlendLumaTask(void* band);
void BlendChromaTask(void* band);
