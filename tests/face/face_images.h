// Frames of every pixel format the face modules read, in guarded planes (a
// read past a plane faults), for the tracker's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/image_descriptor.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace facetest {

struct FormatLayout {
  int32_t planes;
  int32_t bytesPerPixel;  // of plane 0
  bool halfChromaPlanes;  // I420 / YV12: two chroma planes of half width and height
  bool pairedChroma;      // NV12 / NV21: one plane of pairs at half height
};

inline FormatLayout LayoutOf(uint32_t format) {
  switch (format) {
    case 0x201:
    case 0x204:
    case 0x303:
      return {1, 3, false, false};
    case 0x302:
    case 0x305:
      return {1, 4, false, false};
    case 0x501:
    case 0xC02:
      return {1, 2, false, false};
    case 0x601:
    case 0x605:
      return {3, 1, true, false};
    case 0x801:
    case 0x802:
      return {2, 1, false, true};
    default:
      return {1, 1, false, false};
  }
}

class FaceImage {
 public:
  // Pitches of 0 are packed rows; chromaPitch applies to every chroma plane.
  FaceImage(uint32_t format, int32_t width, int32_t height, int32_t lumaPitch = 0, int32_t chromaPitch = 0) {
    const FormatLayout layout = LayoutOf(format);
    desc_ = ImageDescriptor{format, width, height, {}, {}};
    const int32_t p0 = lumaPitch ? lumaPitch : width * layout.bytesPerPixel;
    Add(0, p0, height);
    if (layout.halfChromaPlanes) {
      const int32_t pc = chromaPitch ? chromaPitch : (width + 1) / 2;
      Add(1, pc, (height + 1) / 2);
      Add(2, pc, (height + 1) / 2);
    } else if (layout.pairedChroma) {
      Add(1, chromaPitch ? chromaPitch : (width + 1) / 2 * 2, (height + 1) / 2);
    }
  }

  ImageDescriptor* desc() { return &desc_; }
  const ImageDescriptor* desc() const { return &desc_; }
  uint8_t* row(int32_t plane, int32_t y) {
    return desc_.plane[plane] + static_cast<size_t>(y) * static_cast<size_t>(desc_.pitch[plane]);
  }
  void FillRandom(uint32_t seed) {
    for (size_t p = 0; p < buffers_.size(); ++p) {
      FillRandomBytes(buffers_[p]->data(), buffers_[p]->size(), seed + 101u * static_cast<uint32_t>(p));
    }
  }
  void Fill(uint8_t value) {
    for (auto& b : buffers_) std::fill(b->data(), b->data() + b->size(), value);
  }

 private:
  void Add(int32_t plane, int32_t pitch, int32_t rows) {
    buffers_.push_back(std::make_unique<GuardedBuffer>(static_cast<size_t>(pitch) * static_cast<size_t>(rows)));
    desc_.plane[plane] = buffers_.back()->data();
    desc_.pitch[plane] = pitch;
  }

  ImageDescriptor desc_{};
  std::vector<std::unique_ptr<GuardedBuffer>> buffers_;
};

// Sample x of a 16-bit gray row, in the machine's byte order; rows are byte
// addressed, so it is copied in rather than stored through a uint16_t pointer.
inline void PutGray16(uint8_t* row, int32_t x, uint16_t value) {
  std::memcpy(row + 2 * static_cast<size_t>(x), &value, sizeof value);
}

// A smooth random texture (waves of about 12 to 40 pixels) in plane 0 of an
// 8-bit gray frame, shifted by (dx, dy): pixel (x, y) shows texture point
// (x - dx, y - dy).
inline void DrawWaveTexture(FaceImage* image, int32_t dx, int32_t dy) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  struct Wave {
    float fx, fy, phase, amp;
  };
  std::vector<Wave> waves;
  for (int i = 0; i < 12; ++i)
    waves.push_back({u(rng) * 0.5f - 0.25f, u(rng) * 0.5f - 0.25f, u(rng) * 6.28f, 10 + 10 * u(rng)});
  const ImageDescriptor& d = *image->desc();
  for (int32_t y = 0; y < d.height; ++y) {
    uint8_t* row = image->row(0, y);
    for (int32_t x = 0; x < d.width; ++x) {
      float v = 128.0f;
      for (const Wave& w : waves)
        v += w.amp * std::sin(w.fx * static_cast<float>(x - dx) + w.fy * static_cast<float>(y - dy) + w.phase);
      row[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
}

}  // namespace facetest
