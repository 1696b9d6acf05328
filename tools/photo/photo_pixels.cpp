/*
 * Resamples pictures by area and swaps their channel order. Coverage works out, for one axis at a
 * time, which source pixels each output cell overlaps and by what share; ResizeArea calls it for
 * rows and for columns and combines the two.
 */
#include "tools/photo/photo_pixels.h"

#include <algorithm>
#include <cmath>

namespace photo {
namespace {

// Source interval [start, end) of output cell i, and how much of each source
// pixel it covers.
struct Cover {
  int first;
  std::vector<double> weights;
};

std::vector<Cover> Coverage(int inSize, int outSize) {
  std::vector<Cover> covers(static_cast<size_t>(outSize));
  const double scale = static_cast<double>(inSize) / outSize;
  for (int i = 0; i < outSize; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    Cover& c = covers[static_cast<size_t>(i)];
    c.first = static_cast<int>(start);
    // Going from 5 pixels to 2, scale is 2.5: cell 0 gets weights 0.4, 0.4, 0.2 from pixel 0 on,
    // and cell 1 gets 0.2, 0.4, 0.4 from pixel 2 on. The test against inSize stops a rounded end
    // from reaching past the last pixel.
    for (int s = c.first; s < inSize && s < end; ++s) {
      c.weights.push_back((std::min<double>(s + 1, end) - std::max<double>(s, start)) / scale);
    }
  }
  return covers;
}

}  // namespace

RgbImage ResizeArea(const RgbImage& image, int width, int height) {
  const std::vector<Cover> rows = Coverage(image.height, height);
  const std::vector<Cover> cols = Coverage(image.width, width);
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const Cover& r = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const Cover& c = cols[static_cast<size_t>(x)];
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (size_t i = 0; i < r.weights.size(); ++i) {
          for (size_t j = 0; j < c.weights.size(); ++j) {
            const size_t at =
                (static_cast<size_t>(r.first + static_cast<int>(i)) * image.width + c.first + static_cast<int>(j)) * 3 +
                ch;
            // The weights of each axis add up to 1, so their products do too and the sum needs no
            // further division.
            sum += r.weights[i] * c.weights[j] * image.rgb[at];
          }
        }
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + ch] =
            static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

std::vector<uint8_t> ToBgr(const RgbImage& image) {
  std::vector<uint8_t> bgr(image.rgb.size());
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    bgr[i] = image.rgb[i + 2];
    bgr[i + 1] = image.rgb[i + 1];
    bgr[i + 2] = image.rgb[i];
  }
  return bgr;
}

}  // namespace photo
