// A picture with one strong colour boundary and a soft mask whose edge lies
// beside it, for the tests that a refined mask moves onto the boundary.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "platform/image_descriptor.h"
#include "support/test_image.h"
#include "support/test_plane.h"

namespace stagetest {

// Columns left of `boundary` in one colour (the subject), the rest in another,
// with a little noise; the mask ramps from 255 to 0 over `ramp` columns
// centred `offset` columns right of the boundary.
struct EdgeScene {
  int32_t width, height, boundary;
  testsupport::TestImage guide;
  testsupport::TestImage mask;

  EdgeScene(int32_t w, int32_t h, int32_t offset, int32_t ramp = 24, uint32_t seed = 5)
      : width(w), height(h), boundary(w / 2), guide(kPixelFormatBgr, w, h, 4, 0), mask(kPixelFormatGray, w, h, 3, 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-4, 4);
    const int subject[3] = {40, 90, 190}, background[3] = {170, 150, 60};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
          const int base = x < boundary ? subject[c] : background[c];
          guide.planes[0].at(x, y, c) = uint8_t(std::clamp(base + noise(rng), 0, 255));
        }
        const double t = (x - (boundary + offset)) / double(ramp) + 0.5;
        mask.planes[0].at(x, y) = uint8_t(std::lround(255.0 * std::clamp(1.0 - t, 0.0, 1.0)));
      }
  }

  // The mean over rows of the first column whose mask value is below 128.
  static double MeanCrossing(const testsupport::Plane& m) {
    double sum = 0.0;
    for (int32_t y = 0; y < m.height; ++y) {
      int32_t x = 0;
      while (x < m.width && m.at(x, y) >= 128) ++x;
      sum += x;
    }
    return sum / m.height;
  }
  double crossing() const { return MeanCrossing(mask.planes[0]); }
};

}  // namespace stagetest
