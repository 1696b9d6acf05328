/*
 * Splits a packed three-byte image into three gray planes, runs the plane box filter on each in
 * place, and interleaves the results into the destination. The destination is written only in the
 * last loop, after all three filters have succeeded, so an early return leaves it as it was, and
 * it may share memory with the source.
 */
#include "refocus/filter/box_filter_bgr.h"

#include <cstddef>

#include "refocus/filter/box_filter.h"
#include "refocus/image/image_create.h"
#include "refocus/image/pixel_format_info.h"
#include "refocus/image/refocus_result.h"

namespace {

constexpr int32_t kChannels = 3;

// Decided by the pixel layout, not by a list of formats; info is read only after the lookup has
// succeeded.
bool ThreeBytesAPixel(uint32_t format) {
  PixelFormatInfo info{};
  return PixelFormatInfoOf(format, &info) && info.planes == 1 && info.lumaBytes == kChannels;
}

// The three channel planes of one call, released on every way out.
class ChannelImages {
 public:
  explicit ChannelImages(MemMgr mm) : mm_(mm) {}
  ~ChannelImages() {
    // Also runs after Create stopped midway, so it can meet descriptors that were never created;
    // the initialiser of images_ has zeroed those.
    for (ImageDescriptor& image : images_) ReleaseImage(mm_, &image);
  }
  ChannelImages(const ChannelImages&) = delete;
  ChannelImages& operator=(const ChannelImages&) = delete;

  int Create(int32_t width, int32_t height) {
    for (ImageDescriptor& image : images_) {
      const int result = CreateImage(mm_, width, height, kPixelFormatGray, &image);
      if (result != kRefocusOk) return result;
    }
    return kRefocusOk;
  }
  ImageDescriptor* operator[](int32_t c) { return &images_[c]; }

 private:
  MemMgr mm_;
  ImageDescriptor images_[kChannels] = {};
};

uint8_t* RowOf(const ImageDescriptor& image, int32_t y) {
  // Widened first, so that y times the pitch is computed in pointer width and not as a plain int.
  return image.plane[0] + static_cast<ptrdiff_t>(y) * image.pitch[0];
}

}  // namespace

int BoxFilterBgrImage(MemMgr mm, TaskPool* pool, const ImageDescriptor* src, ImageDescriptor* dst, int32_t radius) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0]) return kRefocusBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
    return kRefocusBadArgument;
  }
  if (!ThreeBytesAPixel(src->format)) return kRefocusBadArgument;
  const int32_t width = src->width, height = src->height;
  ChannelImages channels(mm);
  int result = channels.Create(width, height);
  if (result != kRefocusOk) return result;

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = RowOf(*src, y);
    uint8_t* planes[kChannels] = {RowOf(*channels[0], y), RowOf(*channels[1], y), RowOf(*channels[2], y)};
    // Pixel 2, channel 1 is byte 3 * 2 + 1 = 7 of the packed row and goes to planes[1][2].
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < kChannels; ++c) planes[c][x] = in[kChannels * x + c];
  }
  for (int32_t c = 0; c < kChannels; ++c) {
    if ((result = BoxFilterImage(mm, pool, channels[c], channels[c], radius)) != kRefocusOk) return result;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = RowOf(*dst, y);
    const uint8_t* planes[kChannels] = {RowOf(*channels[0], y), RowOf(*channels[1], y), RowOf(*channels[2], y)};
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < kChannels; ++c) out[kChannels * x + c] = planes[c][x];
  }
  return kRefocusOk;
}
