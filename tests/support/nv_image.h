// A two-plane 4:2:0 test image (luma, then interleaved chroma at half height)
// in guarded planes, so that a kernel that runs past a plane faults.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

class NvImage {
 public:
  // `lumaPitch` and `chromaPitch` of 0 mean packed rows (chroma rows hold the
  // pairs of a width rounded up to even).
  NvImage(uint32_t format, int32_t width, int32_t height, int32_t lumaPitch = 0, int32_t chromaPitch = 0)
      : lumaPitch_(lumaPitch ? lumaPitch : width),
        chromaPitch_(chromaPitch ? chromaPitch : (width + 1) / 2 * 2),
        chromaRows_((height + 1) / 2),
        luma_(static_cast<size_t>(lumaPitch_) * height),
        chroma_(static_cast<size_t>(chromaPitch_) * chromaRows_) {
    desc_ = ImageDescriptor{
        format, width, height, {luma_.data(), chroma_.data(), nullptr, nullptr}, {lumaPitch_, chromaPitch_, 0, 0}};
    std::fill(luma_.data(), luma_.data() + luma_.size(), uint8_t{0xCD});
    std::fill(chroma_.data(), chroma_.data() + chroma_.size(), uint8_t{0xCD});
  }

  ImageDescriptor* desc() { return &desc_; }
  uint8_t* luma() { return luma_.data(); }
  uint8_t* chroma() { return chroma_.data(); }
  int32_t lumaPitch() const { return lumaPitch_; }
  int32_t chromaPitch() const { return chromaPitch_; }

  void FillRandom(uint32_t seed) {
    FillRandomBytes(luma_.data(), luma_.size(), seed);
    FillRandomBytes(chroma_.data(), chroma_.size(), seed + 1);
  }
  // The visible bytes: width bytes of each luma row, then the pair bytes of each
  // chroma row.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    const int32_t w = desc_.width;
    const int32_t pairBytes = (w + 1) / 2 * 2;
    for (int32_t y = 0; y < desc_.height; ++y) {
      const uint8_t* row = luma_.data() + static_cast<size_t>(y) * lumaPitch_;
      out.insert(out.end(), row, row + w);
    }
    for (int32_t y = 0; y < chromaRows_; ++y) {
      const uint8_t* row = chroma_.data() + static_cast<size_t>(y) * chromaPitch_;
      out.insert(out.end(), row, row + pairBytes);
    }
    return out;
  }

 private:
  int32_t lumaPitch_;
  int32_t chromaPitch_;
  int32_t chromaRows_;
  GuardedBuffer luma_;
  GuardedBuffer chroma_;
  ImageDescriptor desc_;
};
