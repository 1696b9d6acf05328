// Host images for the algorithm objects' tests: planes in vectors of their
// own behind a public quorvel::ImageDescriptor.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/records.h"
#include "support/random_bytes.h"

class HostImage {
 public:
  // NV21, NV12, I420, YV12 or YUYV with packed rows (pitch 0) or the pitch
  // given for the first plane (chroma planes scaled alike).
  HostImage(uint32_t format, int32_t width, int32_t height, int32_t lumaPitch = 0) {
    desc_ = quorvel::ImageDescriptor{};
    desc_.format = format;
    desc_.width = width;
    desc_.height = height;
    const int32_t pad = lumaPitch > 0 ? lumaPitch - width : 0;
    if (format == quorvel::kPixelFormatYuyv) {
      AddPlane(0, width * 2 + pad, height);
    } else if (format == quorvel::kPixelFormatI420 || format == quorvel::kPixelFormatYv12) {
      AddPlane(0, width + pad, height);
      AddPlane(1, width / 2 + pad / 2, height / 2);
      AddPlane(2, width / 2 + pad / 2, height / 2);
    } else if (format == quorvel::kPixelFormatGray || format == quorvel::kPixelFormatBgr) {
      AddPlane(0, (format == quorvel::kPixelFormatBgr ? 3 : 1) * width + pad, height);
    } else {
      AddPlane(0, width + pad, height);
      AddPlane(1, width + pad, height / 2);
    }
  }
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  quorvel::ImageDescriptor* desc() { return &desc_; }
  std::vector<uint8_t>& plane(int i) { return planes_[i]; }
  void FillRandom(uint32_t seed) {
    for (int i = 0; i < 4; ++i) FillRandomBytes(planes_[i].data(), planes_[i].size(), seed + i);
  }
  // Every byte of every plane.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (const auto& p : planes_) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

 private:
  void AddPlane(int i, int32_t pitch, int32_t rows) {
    planes_[i].assign(static_cast<size_t>(pitch) * rows, 0);
    desc_.plane[i] = planes_[i].data();
    desc_.pitch[i] = pitch;
  }

  std::vector<uint8_t> planes_[4];
  quorvel::ImageDescriptor desc_;
};
