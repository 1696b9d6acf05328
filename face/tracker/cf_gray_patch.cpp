// The correlation filter's grey patch: luma for the YUV formats, a weighted
// sum for the packed colour formats, stretched 16-bit gray.
#include <algorithm>
#include <cstring>

#include "face/boxes/float_conversion.h"
#include "face/face_result.h"
#include "face/input/pixel_reading.h"
#include "face/input/window_sampling.h"
#include "face/tracker/cf_tracker.h"
#include "face/tracker/patch_sampling.h"

namespace {

// Compared with image->format beside the named formats. The red-first byte order it selects is the
// reverse of kPixelFormatBgr's.
constexpr uint32_t kPixelFormatRgb24 = 0x303;  // 3 bytes: red, green, blue

// The weights add up to 1, so bytes give a sum within 0 to 255. The fraction is cut off, not
// rounded: pure red gives 0.299 * 255 = 76.245 and returns 76. Arguments go in red, green, blue
// order, so callers reorder the bytes of blue-first formats.
float WeightedGray(int32_t r, int32_t g, int32_t b) {
  const float sum = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
  return static_cast<float>(std::clamp(static_cast<int32_t>(sum), 0, 255));
}

// Calls gray(row, x) for every sample inside the frame; rows are `rowBytes`
// apart in plane 0.
template <typename Gray>
void Walk(const ImageDescriptor& image, const WindowSampling& s, float* out, int32_t cols, Gray gray,
          int32_t rowBytes) {
  // r and c are positions in the patch, not in the frame. Cells outside s's ranges are not written
  // and keep the zeros the caller put there.
  for (int32_t r = s.y0; r < s.y1; ++r) {
    const int32_t yy = WindowSourceRow(s, r, image.height);
    const uint8_t* row = image.plane[0] + static_cast<intptr_t>(yy) * rowBytes;
    for (int32_t c = s.x0; c < s.x1; ++c) out[r * cols + c] = gray(row, WindowSourceColumn(s, c, image.width));
  }
}

// Byte formats use the image's pitch as it is; the 16-bit case passes its own row size to the
// other overload.
template <typename Gray>
void Walk(const ImageDescriptor& image, const WindowSampling& s, float* out, int32_t cols, Gray gray) {
  Walk(image, s, out, cols, gray, image.pitch[0]);
}

}  // namespace

int32_t SampleGrayPatch(const ImageDescriptor* image, float* out, int32_t cols, int32_t rows,
                        const TrackedFace* window) {
  if (out == nullptr || cols < 1 || rows < 1) return kFaceBadArgument;
  // Clearing comes before the remaining checks, so a null image, a null window or an unread format
  // leaves zeros instead of an earlier patch. The size check must come first, because a negative
  // count would become a huge size_t.
  std::memset(out, 0, static_cast<size_t>(cols) * static_cast<size_t>(rows) * sizeof(float));
  if (image == nullptr || window == nullptr) return kFaceBadArgument;
  const WindowSampling s =
      ComputeWindowSampling(image->width, image->height, window->x, window->y, window->w, window->h, cols, rows);
  switch (image->format) {
    // These formats share one path because plane 0 holds one grey or luma byte per pixel; the
    // chroma is not read.
    case kPixelFormatGray:
    case kPixelFormatI420:
    case kPixelFormatYv12:
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) { return static_cast<float>(row[x]); });
      return kFaceOk;
    case kPixelFormatYuyv:
      // Luma sits in the even bytes of the packed row, so pixel 3 is read from byte 6.
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) { return static_cast<float>(row[2 * x]); });
      return kFaceOk;
    case kPixelFormatBgr:
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 3 * x;
        return WeightedGray(p[2], p[1], p[0]);
      });
      return kFaceOk;
    case kPixelFormatBgrx:
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 4 * x;
        return WeightedGray(p[2], p[1], p[0]);
      });
      return kFaceOk;
    case kPixelFormatRgb24:
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 3 * x;
        return WeightedGray(p[0], p[1], p[2]);
      });
      return kFaceOk;
    case kPixelFormatRgbx:
      Walk(*image, s, out, cols, [](const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 4 * x;
        return WeightedGray(p[0], p[1], p[2]);
      });
      return kFaceOk;
    // The range is gathered while sampling, so it covers just the samples inside the frame.
    // Starting least at 65536, one above the largest 16-bit value, lets the first sample replace
    // it.
    case kPixelFormatGray16: {
      float least = 65536.0f;
      float greatest = 0.0f;
      // The row size is rounded down to a whole number of 16-bit samples: a pitch of 641 bytes
      // steps by 640.
      Walk(
          *image, s, out, cols,
          [&](const uint8_t* row, int32_t x) {
            uint16_t v;
            // Copying the bytes avoids reading through a uint16_t pointer that may be misaligned.
            std::memcpy(&v, row + 2 * static_cast<intptr_t>(x), sizeof(v));
            const float value = static_cast<float>(v);
            least = std::min(least, value);
            greatest = std::max(greatest, value);
            return value;
          },
          (image->pitch[0] / 2) * 2);
      // The whole patch is stretched, the zeros outside the frame included;
      // then the samples inside become whole grey levels.
      StretchPatchArea(out, cols, 0, 0, cols, rows, least, greatest);
      // Truncation follows the stretch, so 127.9 becomes 127, and the clamp holds results within a
      // grey byte's range.
      for (int32_t r = s.y0; r < s.y1; ++r) {
        for (int32_t c = s.x0; c < s.x1; ++c) {
          float& v = out[r * cols + c];
          v = static_cast<float>(std::clamp(TruncateToInt32(v), 0, 255));
        }
      }
      return kFaceOk;
    }
    default:
      return kFaceBadArgument;
  }
}
