/*
 * Cuts boxes out of a frame into three float planes and prepares such planes for a network.
 * SamplePatches clears the patch, turns each box into a sampling window and stores its pixels
 * where PatchIndex puts them. 16-bit gray takes a path of its own, since its range is known only
 * after the whole window has been read. Boxes of one call share the patch, so a later box
 * overwrites an earlier one where both have samples. PadPatchPlanes works separately on finished
 * planes.
 */
#include "face/tracker/patch_sampling.h"

#include <algorithm>
#include <cstring>

#include "face/face_result.h"
#include "face/input/pixel_reading.h"
#include "face/input/window_sampling.h"
#include "face/tracker/tracked_face.h"

namespace {

float Limit255(int32_t v) { return static_cast<float>(std::clamp(v, 0, 255)); }

// For min 100 and max 300, v = 150 gives 255 / 200 * 50 = 63.75. A flat window has no range to
// divide by and becomes mid-gray.
float Stretch(float v, float min, float max) {
  if (max == min) return 127.5f;
  return 0.0f + (255.0f / (max - min)) * (v - min);
}

}  // namespace

void SampleGray16Window(const ImageDescriptor& frame, const WindowSampling& s, float* out, int32_t outW, int32_t outH,
                        int32_t placement) {
  const size_t plane = static_cast<size_t>(outW) * static_cast<size_t>(outH);
  // The start values lie at or beyond the ends of the 16-bit range, so the first sample replaces
  // them.
  float least = 65536.0f;
  float greatest = 0.0f;
  VisitWindowPixels(frame, s, ChromaRows::kLumaPitch, [&](int32_t i, int32_t j, int32_t v, int32_t, int32_t) {
    const float value = static_cast<float>(v);
    least = std::min(least, value);
    greatest = std::max(greatest, value);
    const int32_t k = PatchIndex(outW, outH, i, j, placement);
    out[k] = out[plane + k] = out[2 * plane + k] = value;
  });
  // The second pass goes through the same index function, so it finds the samples under any
  // placement. It covers only the sampled rectangle, which keeps the zeros outside the frame from
  // being stretched.
  for (int32_t j = s.y0; j < s.y1; ++j) {
    for (int32_t i = s.x0; i < s.x1; ++i) {
      const int32_t k = PatchIndex(outW, outH, i, j, placement);
      out[k] = out[plane + k] = out[2 * plane + k] = Stretch(out[k], least, greatest);
    }
  }
}

// The arguments come in the order blue, green, red, but the planes are stored red first.
void PutPatchPixel(float* out, int32_t outW, int32_t outH, int32_t i, int32_t j, int32_t blue, int32_t green,
                   int32_t red, int32_t placement) {
  const size_t plane = static_cast<size_t>(outW) * static_cast<size_t>(outH);
  const int32_t k = PatchIndex(outW, outH, i, j, placement);
  out[k] = Limit255(red);
  out[plane + k] = Limit255(green);
  out[2 * plane + k] = Limit255(blue);
}

void StretchPatchArea(float* plane, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float min,
                      float max) {
  for (int32_t j = y0; j < y1; ++j) {
    // The row offset is computed in pointer width so that a large plane does not overflow 32 bits.
    float* row = plane + static_cast<intptr_t>(j) * stride;
    for (int32_t i = x0; i < x1; ++i) row[i] = Stretch(row[i], min, max);
  }
}

int32_t SamplePatches(const ImageDescriptor* frame, float* out, int32_t outW, int32_t outH, const CandidateList* boxes,
                      int32_t placement) {
  // Must precede the clearing, which needs a valid buffer and size. The frame is tested after it,
  // so a refused frame leaves zeros and not old samples.
  if (out == nullptr || outW < 1 || outH < 1) return kFaceBadArgument;
  std::memset(out, 0, 3 * static_cast<size_t>(outW) * static_cast<size_t>(outH) * sizeof(float));
  if (frame == nullptr || boxes == nullptr || !HasPixelReadingRule(frame->format)) return kFaceBadArgument;
  // Limits the range to records that exist. An empty range is no error: the patch stays zero and
  // the call succeeds.
  const int32_t first = std::max(boxes->first, 0);
  const int32_t end = std::min(boxes->end, boxes->count);
  for (int32_t b = first; b < end; ++b) {
    const TrackedFace* box = TrackedAt(boxes, b);
    const WindowSampling s =
        ComputeWindowSampling(frame->width, frame->height, box->x, box->y, box->w, box->h, outW, outH);
    if (frame->format == kPixelFormatGray16) {
      SampleGray16Window(*frame, s, out, outW, outH, placement);
      continue;
    }
    VisitWindowPixels(*frame, s, ChromaRows::kLumaPitch,
                      [&](int32_t i, int32_t j, int32_t blue, int32_t green, int32_t red) {
                        PutPatchPixel(out, outW, outH, i, j, blue, green, red, placement);
                      });
  }
  return kFaceOk;
}

void PadPatchPlanes(const float* in, int32_t rows, int32_t columns, int32_t channels, float* out) {
  // Without a sample there is no edge to repeat, so out is left unwritten.
  if (rows < 1 || columns < 1) return;
  const int32_t border = kPatchPadBorder;
  const int32_t outColumns = columns + 2 * border;
  const int32_t outRows = rows + 2 * border;
  for (int32_t c = 0; c < channels; ++c) {
    const float* src = in + static_cast<size_t>(c) * static_cast<size_t>(rows) * static_cast<size_t>(columns);
    float* dst = out + static_cast<size_t>(c) * static_cast<size_t>(outRows) * static_cast<size_t>(outColumns);
    for (int32_t r = 0; r < outRows; ++r) {
      // With 12 input rows, output row 3 takes row 0 and output row 20 takes row 11. The side
      // fills below use this same row, so the corners repeat the corner samples.
      const float* srcRow = src + static_cast<size_t>(std::clamp(r - border, 0, rows - 1)) * columns;
      float* dstRow = dst + static_cast<size_t>(r) * outColumns;
      std::fill(dstRow, dstRow + border, srcRow[0]);
      std::memcpy(dstRow + border, srcRow, static_cast<size_t>(columns) * sizeof(float));
      std::fill(dstRow + border + columns, dstRow + outColumns, srcRow[columns - 1]);
    }
  }
}
