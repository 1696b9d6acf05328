// Photographs as camera frames: full-range BT.601 4:2:0 and back.
#include "tools/photo/photo_yuv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/photo.h"
#include "support/photo_fixtures.h"

namespace {

// Checks the conversion between RGB pictures and 4:2:0 frames by going there and back. Flat blocks
// bound the rounding loss, a pure red picture pins plane values and the chroma order of both
// layouts, and a picture with odd sides shows that padding has to come before conversion. The
// helper returns the largest difference of a single channel value; it walks the first picture's
// bytes, so the second must hold at least as many.
int MaxDifference(const photo::RgbImage& a, const photo::RgbImage& b) {
  int worst = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
  return worst;
}

TEST(PhotoYuv, FlatColoursComeBack) {
  // Blocks of 16 pixels: every 2 x 2 chroma block is flat, so only rounding is lost.
  const photo::RgbImage picture = phototest::BlockPicture(3, 2, 16);
  for (photo::Yuv420Layout layout : {photo::Yuv420Layout::kNv21, photo::Yuv420Layout::kI420}) {
    const photo::Yuv420Image yuv = photo::RgbToYuv420(picture, layout);
    ASSERT_EQ(yuv.y.size(), 48u * 32u);
    // Two chroma bytes for each 2 x 2 block: 24 x 16 x 2 = 768, which is 48 x 16.
    ASSERT_EQ(yuv.chroma.size(), 48u * 16u);
    const photo::RgbImage back = photo::Yuv420ToRgb(yuv, picture.width, picture.height);
    EXPECT_LE(MaxDifference(back, picture), 2);
  }
}

TEST(PhotoYuv, KnownValuesAndChromaOrder) {
  photo::RgbImage red;
  red.width = red.height = 2;
  red.rgb = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  const photo::Yuv420Image nv21 = photo::RgbToYuv420(red, photo::Yuv420Layout::kNv21);
  EXPECT_EQ(nv21.y[0], 76);        // 0.299 x 255
  EXPECT_EQ(nv21.chroma[0], 255);  // V first, clamped from 255.5
  EXPECT_EQ(nv21.chroma[1], 85);   // U
  const photo::Yuv420Image i420 = photo::RgbToYuv420(red, photo::Yuv420Layout::kI420);
  EXPECT_EQ(i420.chroma[0], 85);
  // One block makes each I420 plane a single byte, so V follows U directly.
  EXPECT_EQ(i420.chroma[1], 255);
}

TEST(PhotoYuv, OddSidesArePaddedFirst) {
  const photo::RgbImage sample = testsupport::LoadPhoto(testsupport::FixturePath("grace_hopper.jpg"));
  photo::RgbImage odd = photo::ResizeArea(sample, 101, 77);
  EXPECT_THROW(photo::RgbToYuv420(odd, photo::Yuv420Layout::kNv21), std::invalid_argument);
  const photo::RgbImage even = photo::EvenSides(odd);
  ASSERT_EQ(even.width, 102);
  ASSERT_EQ(even.height, 78);
  // The new column repeats the last one.
  EXPECT_EQ(even.rgb[(5 * 102 + 101) * 3], odd.rgb[(5 * 101 + 100) * 3]);
  // Passing the odd size for a 102 x 78 frame drops the padding again.
  const photo::RgbImage back = photo::Yuv420ToRgb(photo::RgbToYuv420(even, photo::Yuv420Layout::kNv21), 101, 77);
  EXPECT_EQ(back.width, 101);
  EXPECT_EQ(back.height, 77);
}

}  // namespace
