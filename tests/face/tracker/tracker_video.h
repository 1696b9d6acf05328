// Synthetic camera streams for the tracker's tests: frames that show a
// photograph moved, scaled and turned a little from frame to frame, in the
// pixel formats the tracker reads, and where a face of the photograph lands.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"
#include "tools/photo/photo_files.h"

namespace facetest {

// Where the photograph's point `centre` lands (the frame's centre), how much
// larger it shows and by how many degrees it is turned counter-clockwise.
struct CameraPose {
  float centreX, centreY;  // in photograph pixels
  float scale;
  float degrees;
};

struct Point {
  float x, y;
};

// The frame position of photograph point p under the pose.
inline Point PhotoToFrame(const CameraPose& pose, int32_t W, int32_t H, Point p) {
  const float a = pose.degrees * 3.14159265f / 180.0f;
  const float dx = (p.x - pose.centreX) * pose.scale;
  const float dy = (p.y - pose.centreY) * pose.scale;
  // Counter-clockwise on screen (y down): x' = x cos + y sin, y' = -x sin + y cos.
  return {W / 2.0f + dx * std::cos(a) + dy * std::sin(a), H / 2.0f - dx * std::sin(a) + dy * std::cos(a)};
}

// A W x H frame of the photograph under the pose, bilinear, edges repeated;
// B, G, R bytes, rows packed.
inline std::vector<uint8_t> PoseFrameBgr(const photo::RgbImage& photo, const CameraPose& pose, int32_t W, int32_t H) {
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 3);
  const float a = pose.degrees * 3.14159265f / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      // The inverse of PhotoToFrame.
      const float fx = x + 0.5f - W / 2.0f;
      const float fy = y + 0.5f - H / 2.0f;
      const float px = (fx * c - fy * s) / pose.scale + pose.centreX - 0.5f;
      const float py = (fx * s + fy * c) / pose.scale + pose.centreY - 0.5f;
      const float cx = std::clamp(px, 0.0f, static_cast<float>(photo.width - 1));
      const float cy = std::clamp(py, 0.0f, static_cast<float>(photo.height - 1));
      const int32_t x0 = static_cast<int32_t>(cx), y0 = static_cast<int32_t>(cy);
      const int32_t x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
      const float tx = cx - x0, ty = cy - y0;
      for (int32_t ch = 0; ch < 3; ++ch) {
        auto at = [&](int32_t xx, int32_t yy) {
          return static_cast<float>(photo.rgb[(static_cast<size_t>(yy) * photo.width + xx) * 3 + ch]);
        };
        const float v =
            (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) + (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
        out[(static_cast<size_t>(y) * W + x) * 3 + (2 - ch)] = static_cast<uint8_t>(std::lround(v));
      }
    }
  }
  return out;
}

// A frame in one of the tracker's formats, made from B, G, R bytes.
class VideoFrame {
 public:
  VideoFrame(uint32_t format, const std::vector<uint8_t>& bgr, int32_t W, int32_t H) : W_(W), H_(H) {
    desc_ = ImageDescriptor{format, W, H, {}, {}};
    if (format == kPixelFormatBgr) {
      bytes_ = bgr;
      desc_.plane[0] = bytes_.data();
      desc_.pitch[0] = 3 * W;
      return;
    }
    // Luma, then interleaved V, U pairs at half size (NV21), or luma alone.
    bytes_.assign(static_cast<size_t>(W) * H * (format == kPixelFormatNv21 ? 3 : 2) / 2, 0);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = &bgr[(static_cast<size_t>(y) * W + x) * 3];
        bytes_[static_cast<size_t>(y) * W + x] =
            static_cast<uint8_t>(std::clamp(std::lround(0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]), 0L, 255L));
      }
    }
    desc_.plane[0] = bytes_.data();
    desc_.pitch[0] = W;
    if (format != kPixelFormatNv21) return;
    uint8_t* vu = bytes_.data() + static_cast<size_t>(W) * H;
    for (int32_t y = 0; y < H / 2; ++y) {
      for (int32_t x = 0; x < W / 2; ++x) {
        const uint8_t* p = &bgr[(static_cast<size_t>(2 * y) * W + 2 * x) * 3];
        const double b = p[0], g = p[1], r = p[2];
        const double yy = 0.114 * b + 0.587 * g + 0.299 * r;
        vu[static_cast<size_t>(y) * W + 2 * x] =
            static_cast<uint8_t>(std::clamp(std::lround(128 + 0.713 * (r - yy)), 0L, 255L));
        vu[static_cast<size_t>(y) * W + 2 * x + 1] =
            static_cast<uint8_t>(std::clamp(std::lround(128 + 0.564 * (b - yy)), 0L, 255L));
      }
    }
    desc_.plane[1] = vu;
    desc_.pitch[1] = W;
  }
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  const ImageDescriptor* desc() const { return &desc_; }

 private:
  int32_t W_, H_;
  std::vector<uint8_t> bytes_;
  ImageDescriptor desc_{};
};

}  // namespace facetest
