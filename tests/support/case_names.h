// Readable names for the cases of parameterised suites, so that ctest and
// GoogleTest show "Nv12_64x48" rather than the bytes of a case record. Names
// may hold only letters, digits and underscores.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/image_descriptor.h"

namespace testsupport {

inline std::string PixelFormatName(uint32_t format) {
  switch (format) {
    case kPixelFormatBgr:
      return "Bgr";
    case kPixelFormatRgb:
      return "Rgb";
    case kPixelFormatYuyv:
      return "Yuyv";
    case kPixelFormatUyvy:
      return "Uyvy";
    case kPixelFormatI420:
      return "I420";
    case kPixelFormatI422:
      return "I422";
    case kPixelFormatYv12:
      return "Yv12";
    case kPixelFormatGray:
      return "Gray";
    case kPixelFormatNv12:
      return "Nv12";
    case kPixelFormatNv21:
      return "Nv21";
    case kPixelFormatNv16:
      return "Nv16";
    case kPixelFormatNv61:
      return "Nv61";
    case kPixelFormatGray16:
      return "Gray16";
    default:
      return "Format" + std::to_string(format);
  }
}

inline std::string SizeName(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// INSTANTIATE_TEST_SUITE_P's name generator from a function of the case.
template <typename Case>
auto NamedBy(std::string (*name)(const Case&)) {
  return [name](const ::testing::TestParamInfo<Case>& info) { return name(info.param); };
}

}  // namespace testsupport
