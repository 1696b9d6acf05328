// Network inputs of the video tracker cut out of the frame: a box given as
// fractions of the frame is sampled nearest-neighbour onto outW x outH
// samples and written as three float planes (red, green, blue, 0..255). The
// placement stores the samples transposed or mirrored, so that one set of
// networks sees faces of all four rotations.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "face/input/window_sampling.h"
#include "platform/image_descriptor.h"

// Where output column i and row j of a plane are stored.
constexpr int32_t kPlacementTransposed = 1;         // i * outH + j: stored row i is patch column i
constexpr int32_t kPlacementRowMajor = 2;           // j * outW + i
constexpr int32_t kPlacementMirrored = 3;           // j * outW + (outW - 1 - i)
constexpr int32_t kPlacementTransposedFlipped = 4;  // i * outH + (outH - 1 - j)
constexpr int32_t kPlacementOrientNet = 5;          // j * outW + i
// Any other placement is stored like kPlacementTransposed.

// Samples of the padding that the 12-net's coarse levels get on every side.
constexpr int32_t kPatchPadBorder = 6;

// Index within a plane of column i, row j.
inline int32_t PatchIndex(int32_t outW, int32_t outH, int32_t i, int32_t j, int32_t placement) {
  switch (placement) {
    case kPlacementRowMajor:
    case kPlacementOrientNet:
      return j * outW + i;
    case kPlacementMirrored:
      return j * outW + (outW - 1 - i);
    case kPlacementTransposedFlipped:
      return i * outH + (outH - 1 - j);
    default:
      return i * outH + j;
  }
}

// Stores red, green and blue, each limited to 0..255, in planes 0, 1 and 2.
void PutPatchPixel(float* out, int32_t outW, int32_t outH, int32_t i, int32_t j, int32_t blue, int32_t green,
                   int32_t red, int32_t placement);

// Over columns [x0, x1) and rows [y0, y1) of a plane of rows `stride`
// floats apart, v becomes (255 / (max - min)) * (v - min), or 127.5 when max
// equals min.
void StretchPatchArea(float* plane, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float min,
                      float max);

// Samples the 16-bit gray window s into out, stored by the placement: the
// unlimited samples are mapped from the window's own range onto 0..255 at
// the positions that were sampled, whatever the placement.
void SampleGray16Window(const ImageDescriptor& frame, const WindowSampling& s, float* out, int32_t outW, int32_t outH,
                        int32_t placement);

// Samples the records [first, end) of the boxes' sampling range into out (3
// planes of outW * outH floats, cleared first; samples outside the frame stay
// 0). Chroma rows are addressed with the luma pitch. 16-bit gray samples are
// stretched so that the window's least and greatest samples become 0 and 255.
// 0, or 2 for a null argument or a format without a reading rule (the patch
// then all zeros).
int32_t SamplePatches(const ImageDescriptor* frame, float* out, int32_t outW, int32_t outH, const CandidateList* boxes,
                      int32_t placement);

// Copies `channels` planes of rows x columns samples into planes of
// (rows + 12) x (columns + 12), centred, with the six rows and columns around
// them repeating the nearest edge sample.
void PadPatchPlanes(const float* in, int32_t rows, int32_t columns, int32_t channels, float* out);
