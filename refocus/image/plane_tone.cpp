#include "refocus/image/plane_tone.h"

#include <algorithm>
#include <cstddef>

#include "refocus/image/refocus_result.h"

namespace {

// Rows are worked in 16-byte steps, which the compiler turns into vector
// operations, and a byte loop for the rest of each row.
constexpr int32_t kStep = 16;

bool HasPixels(const ImageDescriptor* image) {
  return image && image->plane[0] && image->width >= 1 && image->height >= 1;
}

template <typename ByteFn>
void MapPlaneBytes(ImageDescriptor* image, ByteFn fn) {
  const int32_t width = image->width;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
      for (int32_t i = 0; i < kStep; ++i) row[x + i] = fn(row[x + i]);
    }
    for (; x < width; ++x) row[x] = fn(row[x]);
  }
}

}  // namespace

void ThresholdPlane(ImageDescriptor* image, int32_t threshold) {
  if (!HasPixels(image)) return;
  // Every byte lies in 0..255, so thresholds outside 0..256 act like the ends.
  const int32_t t = std::clamp(threshold, int32_t{0}, int32_t{256});
  MapPlaneBytes(image, [t](uint8_t x) { return static_cast<uint8_t>(x < t ? 0 : 255); });
}

void InvertPlane(ImageDescriptor* image) {
  if (!HasPixels(image)) return;
  MapPlaneBytes(image, [](uint8_t x) { return static_cast<uint8_t>(255 - x); });
}

int ApplyLut(ImageDescriptor* image, const uint8_t table[256]) {
  if (!table || !image || !image->plane[0]) return kRefocusBadArgument;
  if (!HasPixels(image)) return kRefocusOk;
  MapPlaneBytes(image, [table](uint8_t x) { return table[x]; });
  return kRefocusOk;
}
