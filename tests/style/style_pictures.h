// Pictures for the style renderer's tests: a fixture photograph as an NV21
// image of any size, and a person mask with a sharp elliptical subject.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/image_descriptor.h"
#include "refocus/colour/colour_bgr_yuv.h"
#include "style/image_alloc.h"
#include "support/photo.h"

namespace styletest {

// An image allocated by the style renderer's allocator, freed at the end.
class OwnedImage {
 public:
  OwnedImage(int32_t width, int32_t height, uint32_t format) {
    if (ImageAlloc(nullptr, width, height, format, &image_, 0) != 0) std::abort();
  }
  ~OwnedImage() { ImageFree(nullptr, &image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;

  ImageDescriptor* get() { return &image_; }
  const ImageDescriptor* get() const { return &image_; }
  uint8_t* Row(int plane, int32_t y) const { return image_.plane[plane] + size_t(y) * image_.pitch[plane]; }
  // Every byte of every row of planes 0 and 1 (pitch padding left out).
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image_.height; ++y) out.insert(out.end(), Row(0, y), Row(0, y) + image_.width);
    if (image_.plane[1]) {
      for (int32_t y = 0; y < image_.height / 2; ++y) out.insert(out.end(), Row(1, y), Row(1, y) + image_.width);
    }
    return out;
  }

 private:
  ImageDescriptor image_{};
};

// `file` of tests/data resampled to width x height, in NV21.
inline void LoadNv21(const std::string& file, OwnedImage* out) {
  ImageDescriptor* d = out->get();
  const testsupport::RgbImage photo =
      testsupport::ResizeArea(testsupport::LoadPhoto(testsupport::FixturePath(file)), d->width, d->height);
  const std::vector<uint8_t> bgr = testsupport::ToBgr(photo);
  ConvertBgrToNv21(bgr.data(), d->width, d->height, d->width * 3, d->plane[0], d->pitch[0], d->plane[1], d->pitch[1]);
}

// The subject: an upright ellipse around the picture's centre, a third of
// its width wide and three fifths of its height high.
inline bool InSubject(double x, double y, int32_t width, int32_t height) {
  const double dx = (x - width * 0.5) / (width / 6.0), dy = (y - height * 0.55) / (height * 0.3);
  return dx * dx + dy * dy <= 1.0;
}

// The mask the still-image object hands over: half the picture's size, 0 on
// the subject, 255 on the background, a few pixels of ramp between.
inline void EllipseMask(OwnedImage* mask, int32_t pictureWidth, int32_t pictureHeight) {
  ImageDescriptor* m = mask->get();
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) {
      const double px = (x + 0.5) * pictureWidth / m->width, py = (y + 0.5) * pictureHeight / m->height;
      mask->Row(0, y)[x] = InSubject(px, py, pictureWidth, pictureHeight) ? 0 : 255;
    }
  }
}

}  // namespace styletest
