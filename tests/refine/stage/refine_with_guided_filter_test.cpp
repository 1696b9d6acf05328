#include "refine/stage/refine_with_guided_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// A disc of one colour on another at `side` x `side`, each pixel the mix of
// the two by how much of it the disc covers.
TestImage DiscGuide(int32_t side) {
  TestImage guide(kPixelFormatBgr, side, side, 3, 0);
  const double c = side / 2.0, r = side * 0.3;
  const int inside[3] = {50, 70, 210}, outside[3] = {200, 160, 40};
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) covered += std::hypot(x + (sx + 0.5) / 4 - c, y + (sy + 0.5) / 4 - c) < r;
      const double t = covered / 16.0;
      for (int32_t k = 0; k < 3; ++k) {
        guide.planes[0].at(x, y, k) = uint8_t(std::lround(outside[k] * (1 - t) + inside[k] * t));
      }
    }
  return guide;
}

// The disc's mask with its edge blurred over two pixels, as a network gives it.
TestImage SoftDiscMask(int32_t side) {
  TestImage mask(kPixelFormatGray, side, side, 1, 0);
  const double c = side / 2.0, r = side * 0.3;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const double d = std::hypot(x + 0.5 - c, y + 0.5 - c) - r;
      mask.planes[0].at(x, y) = uint8_t(std::lround(255.0 * std::clamp(0.5 - d / 2.0, 0.0, 1.0)));
    }
  return mask;
}

TestImage Upsample(float fraction) {
  TestImage small = DiscGuide(64), large = DiscGuide(256);
  TestImage src = SoftDiscMask(64);
  TestImage dst(kPixelFormatGray, 256, 256, 2, 0xEE);
  EXPECT_EQ(RefineWithGuidedFilter(&small.image, &src.image, &large.image, fraction, &dst.image), kRefocusOk);
  return dst;
}

// Pixels between 40 and 215: the width of the transition.
int32_t SoftPixels(const TestImage& mask) {
  int32_t soft = 0;
  for (int32_t y = 0; y < mask.image.height; ++y)
    for (int32_t x = 0; x < mask.image.width; ++x)
      soft += mask.planes[0].at(x, y) > 40 && mask.planes[0].at(x, y) < 215;
  return soft;
}

// At four times the mask's size the result follows the large guide's sharp
// disc: its transition is far narrower than the bilinearly enlarged mask's.
TEST(RefineWithGuidedFilter, TheLargeMaskFollowsTheLargeGuide) {
  const TestImage dst = Upsample(0.5f);
  TestImage src = SoftDiscMask(64);
  TestImage enlarged(kPixelFormatGray, 256, 256);
  ASSERT_EQ(ResizeImage(nullptr, nullptr, &src.image, &enlarged.image), kRefocusOk);
  EXPECT_LT(SoftPixels(dst) * 3, SoftPixels(enlarged));
  int32_t wrongSide = 0;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      // Well inside and well outside the disc.
      const double d = std::hypot(x + 0.5 - 128, y + 0.5 - 128) - 256 * 0.3;
      const uint8_t v = dst.planes[0].at(x, y);
      wrongSide += (d < -4 && v < 128) || (d > 4 && v >= 128);
    }
  EXPECT_EQ(wrongSide, 0);
  // The row padding is not written.
  EXPECT_EQ(dst.planes[0].at(256, 7), 0xEE);
}

TEST(RefineWithGuidedFilter, RadiusTwoOnlyAboveThreeTenths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<uint8_t> one = Upsample(0.0f).planes[0].bytes;
  EXPECT_EQ(Upsample(0.3f).planes[0].bytes, one);
  EXPECT_EQ(Upsample(nan).planes[0].bytes, one);
  EXPECT_NE(Upsample(0.31f).planes[0].bytes, one);
}

TEST(RefineWithGuidedFilter, MissingImagesAreRefused) {
  TestImage small = DiscGuide(16), large = DiscGuide(32), src = SoftDiscMask(16);
  TestImage dst(kPixelFormatGray, 32, 32, 0, 0xEE);
  ImageDescriptor noPlane = dst.image;
  noPlane.plane[0] = nullptr;
  EXPECT_EQ(RefineWithGuidedFilter(nullptr, &src.image, &large.image, 0, &dst.image), kRefocusBadArgument);
  EXPECT_EQ(RefineWithGuidedFilter(&small.image, nullptr, &large.image, 0, &dst.image), kRefocusBadArgument);
  EXPECT_EQ(RefineWithGuidedFilter(&small.image, &src.image, nullptr, 0, &dst.image), kRefocusBadArgument);
  EXPECT_EQ(RefineWithGuidedFilter(&small.image, &src.image, &large.image, 0, nullptr), kRefocusBadArgument);
  EXPECT_EQ(RefineWithGuidedFilter(&small.image, &src.image, &large.image, 0, &noPlane), kRefocusBadArgument);
  EXPECT_EQ(dst.planes[0].bytes, std::vector<uint8_t>(32 * 32, 0xEE));
}

}  // namespace
