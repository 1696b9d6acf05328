/*
 * Checks the in-place adjustment of contrast, saturation and sharpening on two-plane YUV pictures.
 * The cases start with the factors derived from the three parameters, go on to each effect alone
 * with worked values, and then compare all three together with a slow reference on random
 * pictures. The pooled and the plain call must give the same bytes. The last tests cover refused
 * arguments, which must leave the picture as it was, and allocations that fail one after another.
 */
#include "style/image_adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/nu_mem.h"
#include "style/style_result.h"
#include "support/nv_image.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

TEST(ImageAdjust, FactorsOfTheWorkedValues) {
  struct Case {
    int32_t p0, p1, p2;
    // For contrast and saturation 128 means unchanged; for sharpening it is 0. The rows fit 128 +
    // p * 128 / 100, cut to a whole number: 70 gives 217.6 and so 217. Negative contrast has half
    // that slope, so -50 gives 96 and -100 gives 64, not 0. Sharpening is p * 128 / 100 without
    // the offset.
    AdjustFactors f;
  } cases[] = {
      {0, 0, 0, {128, 128, 0}},
      {50, 50, 50, {192, 192, 64}},
      {70, -50, -50, {217, 64, -64}},
      {-50, 100, 100, {96, 256, 128}},
      {100, -100, -100, {256, 0, -128}},
      {-100, 1, 1, {64, 129, 1}},
      // Values beyond the documented range are limited to it.
      {400, -300, 1000, {256, 0, 128}},
  };
  for (const Case& c : cases) {
    const int32_t params[3] = {c.p0, c.p1, c.p2};
    const AdjustFactors f = AdjustFactorsOf(params);
    EXPECT_EQ(f.contrast, c.f.contrast) << c.p0;
    EXPECT_EQ(f.saturation, c.f.saturation) << c.p1;
    EXPECT_EQ(f.sharpening, c.f.sharpening) << c.p2;
  }
}

// An 8 x 2 NV21 picture of 77 whose first luma or chroma bytes are the given values.
void FillPicture(NvImage* image, const std::vector<uint8_t>& values, bool luma) {
  // The filler 77 is away from the neutral 128, so an unwanted change to the other plane would
  // show.
  std::fill(image->luma(), image->luma() + 16, 77);
  std::fill(image->chroma(), image->chroma() + 8, 77);
  std::copy(values.begin(), values.end(), luma ? image->luma() : image->chroma());
}

TEST(ImageAdjust, ContrastAndSaturationCurves) {
  struct Case {
    int32_t p0, p1;
    // Luma rounds down and chroma to the nearest. Luma 127 at contrast -100 gives 128 + ((-1 * 64)
    // >> 7) = 127. Chroma 60 at saturation 50 gives 128 + ((-68 * 192 + 64) >> 7) = 26. Results
    // outside 0 to 255 are clamped, as with luma 200 at 100, which would be 272.
    std::vector<uint8_t> in, out;  // luma for p0, chroma for p1
  } cases[] = {
      {100, 0, {0, 100, 128, 200}, {0, 72, 128, 255}},    {-100, 0, {0, 100, 127, 255}, {64, 114, 127, 191}},
      {0, -100, {0, 60, 200, 255}, {128, 128, 128, 128}}, {0, 100, {60, 200, 128, 129}, {0, 255, 128, 130}},
      {0, 50, {60, 200, 128, 0}, {26, 236, 128, 0}},
  };
  for (const Case& c : cases) {
    const bool luma = c.p0 != 0;
    NvImage image(kPixelFormatNv21, 8, 2);
    FillPicture(&image, c.in, luma);
    const int32_t params[3] = {c.p0, c.p1, 0};
    ASSERT_EQ(ImageAdjust(image.desc(), nullptr, params), kStyleOk);
    const uint8_t* got = luma ? image.luma() : image.chroma();
    EXPECT_EQ(std::vector<uint8_t>(got, got + c.out.size()), c.out) << c.p0 << " " << c.p1;
    // The other plane is left alone.
    const uint8_t* other = luma ? image.chroma() : image.luma();
    EXPECT_EQ(other[0], 77);
  }
}

// A 24 x 24 plane of 90 with one pixel of 100 at `centre`: its 11 x 11 mean is 90.
constexpr int32_t kCentre = 12 * 24 + 12;
void FillSharpeningFixture(NvImage* image) {
  std::fill(image->luma(), image->luma() + 24 * 24, 90);
  std::fill(image->chroma(), image->chroma() + 24 * 12, 128);
  // The mean here is (120 * 90 + 100) / 121, about 90.08 and so 90, which leaves a difference of
  // exactly 10 to sharpen.
  image->luma()[kCentre] = 100;
}

TEST(ImageAdjust, SharpeningAndItsMask) {
  struct Case {
    int32_t p2;
    // A parameter of 50 is a factor of 64, so the centre gains (10 * 64) >> 7 = 5. The masked rows
    // fit a blend in which the mask m weighs the unsharpened value and 255 - m the sharpened one,
    // shifted down by 8: for 128, (100 * 128 + 105 * 127) >> 8 = 102. The weights add up to 255
    // only, so even a flat 90 becomes 89 under a mask.
    int32_t maskValue;  // -1: no mask
    uint8_t centre, flat;
  } cases[] = {
      {50, -1, 105, 90},  {-50, -1, 95, 90}, {50, 255, 99, 89},  // kept: 100 and 90 scaled by 255 / 256
      {50, 0, 104, 89},                                          // sharpened, scaled the same way
      {50, 128, 102, 89},
  };
  for (const Case& c : cases) {
    NvImage image(kPixelFormatNv21, 24, 24);
    FillSharpeningFixture(&image);
    NvImage maskImage(kPixelFormatGray, 24, 24);
    // The mask is filled in the unmasked rows too, but there a null pointer is passed instead.
    std::fill(maskImage.luma(), maskImage.luma() + 24 * 24, uint8_t(std::max(c.maskValue, 0)));
    const int32_t params[3] = {0, 0, c.p2};
    ASSERT_EQ(ImageAdjust(image.desc(), c.maskValue < 0 ? nullptr : maskImage.desc(), params), kStyleOk);
    EXPECT_EQ(image.luma()[kCentre], c.centre) << c.p2 << " mask " << c.maskValue;
    // The window of the corner pixel ends at column 5 and row 5, far from the bright centre, so
    // only the loss from the mask can change it.
    EXPECT_EQ(image.luma()[0], c.flat) << c.p2 << " mask " << c.maskValue;
    EXPECT_EQ(image.chroma()[0], 128);
  }
  // 200 under a full mask becomes 199.
  NvImage image(kPixelFormatNv21, 16, 16);
  std::fill(image.luma(), image.luma() + 256, 200);
  NvImage full(kPixelFormatGray, 16, 16);
  std::fill(full.luma(), full.luma() + 256, 255);
  const int32_t params[3] = {0, 0, 80};
  ASSERT_EQ(ImageAdjust(image.desc(), full.desc(), params), kStyleOk);
  EXPECT_EQ(image.luma()[100], 199);
}

// The adjustment from its definition, with the box mean summed window by window.
std::vector<uint8_t> Reference(NvImage& image, const int32_t* params) {
  const int32_t w = image.desc()->width, h = image.desc()->height;
  const AdjustFactors f = AdjustFactorsOf(params);
  std::vector<uint8_t> luma(image.luma(), image.luma() + size_t(w) * h);
  std::vector<uint8_t> chroma(image.chroma(), image.chroma() + size_t(w) * (h / 2));
  // Contrast comes first, because the mean below is taken over the luma it has already changed.
  // The right shift rounds negative products down, which the tested code must match.
  for (uint8_t& y : luma) y = uint8_t(std::clamp(128 + (((y - 128) * f.contrast) >> 7), 0, 255));
  for (uint8_t& c : chroma) c = uint8_t(std::clamp(128 + ((((c - 128) * f.saturation) + 64) >> 7), 0, 255));
  // Results go to a copy, so that each window still reads unsharpened neighbours.
  std::vector<uint8_t> sharp(luma);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint64_t sum = 0;
      // Coordinates past an edge are clamped, so border pixels count several times and the divisor
      // stays 121.
      for (int32_t dy = -5; dy <= 5; ++dy)
        for (int32_t dx = -5; dx <= 5; ++dx)
          sum += luma[size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
      // The factor 2^22 / 121 is cut to 34663, so a window of 255s comes to just under 255. Adding
      // 2^21, one half, brings it back to 255.
      const int32_t b = int32_t((sum * ((1u << 22) / 121) + (1u << 21)) >> 22);
      const int32_t v = luma[size_t(y) * w + x];
      sharp[size_t(y) * w + x] = uint8_t(std::clamp(v + (((v - b) * f.sharpening) >> 7), 0, 255));
    }
  }
  // Luma rows and then chroma rows, without padding, to be compared directly with Bytes().
  sharp.insert(sharp.end(), chroma.begin(), chroma.end());
  return sharp;
}

TEST(ImageAdjust, AllThreeToTheLastByteOfEveryRowPooledOrNot) {
  ScopedTaskPool pool;
  std::mt19937 rng(12);
  for (int trial = 0; trial < 12; ++trial) {
    // Widths off the 8-byte step; the planes end at a page boundary.
    const int32_t w = RandomSide(rng, 2, 61, true), h = RandomSide(rng, 2, 30, true);
    const int32_t params[3] = {RandomSide(rng, -100, 100), RandomSide(rng, -100, 100), RandomSide(rng, -100, 100)};
    NvImage a(kPixelFormatNv12, w, h), b(kPixelFormatNv12, w, h);
    // Both pictures get the same seed, so that one expected result serves both calls.
    a.FillRandom(trial);
    b.FillRandom(trial);
    // Must be computed before the calls, which overwrite the picture.
    const std::vector<uint8_t> expected = Reference(a, params);
    ASSERT_EQ(ImageAdjustWithPool(pool.get(), a.desc(), nullptr, params), kStyleOk);
    ASSERT_EQ(ImageAdjust(b.desc(), nullptr, params), kStyleOk);
    ASSERT_EQ(a.Bytes(), expected) << w << "x" << h;
    ASSERT_EQ(b.Bytes(), expected) << w << "x" << h;
  }
}

TEST(ImageAdjust, RefusalsTouchNothing) {
  NvImage image(kPixelFormatNv21, 16, 8);
  image.FillRandom(1);
  const std::vector<uint8_t> before = image.Bytes();
  const int32_t params[4] = {10, 20, 30, 55};
  NvImage smallMask(kPixelFormatGray, 8, 8);
  std::fill(smallMask.luma(), smallMask.luma() + 64, 0);
  // An 8 x 8 mask does not fit the 16 x 8 picture. The same mask is accepted further down, where
  // all three parameters are 0 and there is nothing to do.
  EXPECT_EQ(ImageAdjust(image.desc(), smallMask.desc(), params), kStyleBadArgument);
  EXPECT_EQ(ImageAdjust(image.desc(), nullptr, nullptr), kStyleBadArgument);
  EXPECT_EQ(ImageAdjust(nullptr, nullptr, params), kStyleBadArgument);
  // These copied records share the pixels of the picture, so a write through them would show in
  // the final comparison.
  ImageDescriptor i420 = *image.desc();
  i420.format = kPixelFormatI420;
  EXPECT_EQ(ImageAdjust(&i420, nullptr, params), kStyleUnsupported);
  ImageDescriptor noLuma = *image.desc();
  noLuma.plane[0] = nullptr;
  EXPECT_EQ(ImageAdjust(&noLuma, nullptr, params), kStyleBadArgument);
  // All three values 0 (the fourth is not read) leaves the picture as it is.
  const int32_t none[4] = {0, 0, 0, 55};
  EXPECT_EQ(ImageAdjust(image.desc(), smallMask.desc(), none), kStyleOk);
  EXPECT_EQ(image.Bytes(), before);
}

// Each heap allocation of a pooled call fails in turn: band records that
// cannot be had run on the calling thread; a blurred luma that cannot be made
// leaves the luma unsharpened and is reported.
TEST(ImageAdjust, EveryFailedAllocationIsEitherHarmlessOrReported) {
  ScopedTaskPool pool;
  const int32_t params[3] = {40, -30, 60};
  NvImage source(kPixelFormatNv21, 40, 20);
  source.FillRandom(7);
  NvImage full(kPixelFormatNv21, 40, 20), colourOnly(kPixelFormatNv21, 40, 20);
  full.FillRandom(7);
  colourOnly.FillRandom(7);
  ASSERT_EQ(ImageAdjustWithPool(pool.get(), full.desc(), nullptr, params), kStyleOk);
  // The same contrast and saturation with no sharpening: this is the picture expected when the
  // blurred luma cannot be made.
  const int32_t colour[3] = {40, -30, 0};
  ASSERT_EQ(ImageAdjustWithPool(pool.get(), colourOnly.desc(), nullptr, colour), kStyleOk);
  int reported = 0;
  for (long n = 1; n <= 6; ++n) {
    NvImage image(kPixelFormatNv21, 40, 20);
    image.FillRandom(7);
    NuMemTestFailNth(nullptr, n);
    const int32_t result = ImageAdjustWithPool(pool.get(), image.desc(), nullptr, params);
    // Switched off right away, so that a count not yet reached cannot make the setup of the next
    // round fail.
    NuMemTestFailNth(nullptr, 0);
    if (result == kStyleNoMemory) {
      ++reported;
      // The call reports the failure, yet contrast and saturation have been applied in full.
      EXPECT_EQ(image.Bytes(), colourOnly.Bytes()) << "allocation " << n;
    } else {
      ASSERT_EQ(result, kStyleOk) << "allocation " << n;
      EXPECT_EQ(image.Bytes(), full.Bytes()) << "allocation " << n;
    }
  }
  EXPECT_GE(reported, 2);  // the blurred luma and the box filter's scratch
}

}  // namespace
