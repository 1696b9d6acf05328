// A gray mask on the heap with its descriptor, for tests of the mask stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"

namespace testsupport {

// The descriptor points into bytes_, so copying is forbidden: a copied descriptor would still
// refer to the first object's bytes.
class GrayMask {
 public:
  GrayMask(int32_t width, int32_t height, uint8_t value)
      : bytes_(static_cast<size_t>(width) * static_cast<size_t>(height), value) {
    image_.format = kPixelFormatGray;
    image_.width = width;
    image_.height = height;
    image_.plane[0] = bytes_.data();
    // Rows have no gaps, which at() relies on when it steps by width.
    image_.pitch[0] = width;
  }
  GrayMask(const GrayMask&) = delete;
  GrayMask& operator=(const GrayMask&) = delete;

  ImageDescriptor* image() { return &image_; }
  // Coordinates are not checked.
  uint8_t& at(int32_t x, int32_t y) {
    return bytes_[static_cast<size_t>(y) * static_cast<size_t>(image_.width) + static_cast<size_t>(x)];
  }
  // bottom is exclusive: fillRows(2, 5, v) sets rows 2, 3 and 4.
  void fillRows(int32_t top, int32_t bottom, uint8_t value) {
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 0; x < image_.width; ++x) at(x, y) = value;
  }

 private:
  std::vector<uint8_t> bytes_;
  ImageDescriptor image_{};
};

}  // namespace testsupport
