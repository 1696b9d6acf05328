/*
 * Turns a window of a picture into the network's planar float input, blue plane first, then green
 * and red. ConvertWindowToInput clears the input, checks the format, computes one sampling of the
 * window and hands it to the sampler for that format. Outside the 16-bit gray branch, pixels reach
 * the input through PutInputPixel, which clamps them.
 */
#include "face/detector/window_input.h"

#include <algorithm>
#include <cstring>

#include "face/face_result.h"
#include "face/input/pixel_reading.h"
#include "face/input/window_sampling.h"
#include "face/tracker/patch_sampling.h"

namespace {

size_t PlaneSize(int32_t nW, int32_t nH) { return static_cast<size_t>(nW) * static_cast<size_t>(nH); }

// RGB, the second 3-byte order, which the shared reading rules leave out.
void SampleRgb(const ImageDescriptor& picture, const WindowSampling& s, float* input, int32_t nW, int32_t nH) {
  using pixel_reading_detail::Row;
  auto put = [&](int32_t i, int32_t j, int32_t b, int32_t g, int32_t r) {
    PutInputPixel(input, nW, nH, i, j, b, g, r);
  };
  pixel_reading_detail::Walk(picture, s, put, [&](int32_t x, int32_t y) {
    const uint8_t* px = Row(picture, 0, y, picture.pitch[0]) + 3 * static_cast<intptr_t>(x);
    // The bytes lie in memory as red, green, blue, so 200, 100, 50 are returned as blue 50, green
    // 100, red 200.
    return YuvBgr{px[2], px[1], px[0]};
  });
}

}  // namespace

void PutInputPixel(float* input, int32_t nW, int32_t nH, int32_t i, int32_t j, int32_t blue, int32_t green,
                   int32_t red) {
  // In a 128 x 128 input a plane is 16384 floats, so i 5, j 2 goes to 261, 16645 and 33029. i and
  // j are not checked against the size.
  const size_t plane = PlaneSize(nW, nH);
  const size_t k = static_cast<size_t>(j) * static_cast<size_t>(nW) + static_cast<size_t>(i);
  input[k] = static_cast<float>(std::clamp(blue, 0, 255));
  input[plane + k] = static_cast<float>(std::clamp(green, 0, 255));
  input[2 * plane + k] = static_cast<float>(std::clamp(red, 0, 255));
}

void StretchInputArea(float* plane, int32_t nW, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float min, float max) {
  StretchPatchArea(plane, nW, x0, y0, x1, y1, min, max);
}

int32_t ConvertWindowToInput(const ImageDescriptor* picture, float* input, int32_t nW, int32_t nH,
                             const FaceCandidate* window) {
  if (input == nullptr || nW < 1 || nH < 1) return kFaceBadArgument;
  // Cleared before the remaining checks, so a refused picture or format leaves zeros and not the
  // previous window. Pixels the sampler does not write stay 0 too.
  std::memset(input, 0, 3 * PlaneSize(nW, nH) * sizeof(float));
  if (picture == nullptr || window == nullptr) return kFaceBadArgument;
  const uint32_t format = picture->format;
  // RGB is let through by name because the shared reading rules do not cover it.
  if (format != kPixelFormatRgb && !HasPixelReadingRule(format)) return kFaceBadArgument;
  const WindowSampling s =
      ComputeWindowSampling(picture->width, picture->height, window->x, window->y, window->w, window->h, nW, nH);
  if (format == kPixelFormatGray16) {
    // Samples above 255 keep their contrast: the window's own range is
    // mapped onto 0..255 instead of saturating first.
    SampleGray16Window(*picture, s, input, nW, nH, kPlacementRowMajor);
  } else if (format == kPixelFormatRgb) {
    SampleRgb(*picture, s, input, nW, nH);
  } else {
    VisitWindowPixels(*picture, s, ChromaRows::kOwnPitch,
                      [&](int32_t i, int32_t j, int32_t blue, int32_t green, int32_t red) {
                        PutInputPixel(input, nW, nH, i, j, blue, green, red);
                      });
  }
  return kFaceOk;
}
