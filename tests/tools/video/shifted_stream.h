// A short Y4M stream made from one photograph: a window of width x height
// that moves `step` pixels right (and half as many down) per frame.
#pragma once

#include <string>

#include "tools/photo/photo_files.h"
#include "tools/photo/photo_yuv.h"
#include "tools/video/y4m_stream.h"

// Rows are copied top to bottom, three bytes per pixel and without gaps. Nothing checks the
// window: it has to lie inside the image, or a row runs on into the next one.
inline photo::RgbImage Crop(const photo::RgbImage& image, int left, int top, int width, int height) {
  photo::RgbImage out;
  out.width = width;
  out.height = height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &image.rgb[(static_cast<size_t>(top + y) * image.width + left) * 3];
    out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(width) * 3);
  }
  return out;
}

// The chroma buffer holds the whole U plane and then the whole V plane, each a quarter of the luma
// size, so width and height have to be even.
inline y4m::Frame FrameOf(const photo::RgbImage& picture) {
  const photo::Yuv420Image yuv = photo::RgbToYuv420(picture, photo::Yuv420Layout::kI420);
  const size_t quarter = yuv.y.size() / 4;
  y4m::Frame f;
  f.y = yuv.y;
  f.u.assign(yuv.chroma.begin(), yuv.chroma.begin() + static_cast<std::ptrdiff_t>(quarter));
  f.v.assign(yuv.chroma.begin() + static_cast<std::ptrdiff_t>(quarter), yuv.chroma.end());
  return f;
}

inline void WriteShiftedStream(const photo::RgbImage& photo, int width, int height, int frames, int step,
                               const std::string& path, const std::string& rate = "30:1") {
  y4m::StreamInfo info;
  info.width = width;
  info.height = height;
  info.rate = rate;
  y4m::Writer writer(path, info);
  // The last window sets the photo size needed: 24 frames of 384 x 384 with step 2 end at left 46,
  // top 23, which takes a photo of at least 430 x 407.
  for (int i = 0; i < frames; ++i) writer.Write(FrameOf(Crop(photo, i * step, i * step / 2, width, height)));
  writer.Close();
}
