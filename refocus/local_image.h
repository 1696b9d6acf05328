// An engine image that lives for one call: made by CreateImage on the call's
// manager and released on every way out.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/image/image_create.h"

class LocalImage {
 public:
  explicit LocalImage(MemMgr mm) : mm_(mm) {}
  ~LocalImage() { ReleaseImage(mm_, &image_); }
  LocalImage(const LocalImage&) = delete;
  LocalImage& operator=(const LocalImage&) = delete;

  int Create(int32_t width, int32_t height, uint32_t format) {
    return CreateImage(mm_, width, height, format, &image_);
  }
  int CreateLike(const ImageDescriptor* model) { return CreateImageLike(mm_, model, &image_); }

  ImageDescriptor* get() { return &image_; }
  ImageDescriptor* operator->() { return &image_; }

 private:
  MemMgr mm_;
  ImageDescriptor image_{};
};
