// Engine image descriptors for tests: one over a caller's plane, and one made
// by CreateImage that is released when it goes out of scope.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/image/image_create.h"

inline ImageDescriptor DescribePlane(uint32_t format, int32_t width, int32_t height, uint8_t* plane0, int32_t pitch0) {
  ImageDescriptor image{};
  image.format = format;
  image.width = width;
  image.height = height;
  image.plane[0] = plane0;
  image.pitch[0] = pitch0;
  return image;
}

class ScopedImage {
 public:
  // `result` receives CreateImage's result.
  ScopedImage(int32_t width, int32_t height, uint32_t format, MemMgr mm = nullptr, int* result = nullptr) : mm_(mm) {
    const int r = CreateImage(mm, width, height, format, &image_);
    if (result) *result = r;
  }
  ~ScopedImage() { ReleaseImage(mm_, &image_); }
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;

  ImageDescriptor& operator*() { return image_; }
  ImageDescriptor* operator->() { return &image_; }
  ImageDescriptor* get() { return &image_; }

 private:
  MemMgr mm_;
  ImageDescriptor image_{};
};
