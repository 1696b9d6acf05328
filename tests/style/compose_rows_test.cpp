/*
 * Exercises the row-based composition steps and the image scaling on small pictures with known
 * results. The first tests feed hand-set accumulators through ComposeAccumulatedRows, which turns
 * running sums into pixels or falls back to the source. The next compares BlendByMaskRows with a
 * plain formula, across the vector path and its scalar tail, and checks that it respects its band
 * of rows. The last covers the order of chroma pairs when scaling up and the formats and sizes
 * that scaling refuses.
 */
#include "style/compose_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "style/image_alloc.h"
#include "style/image_scaling.h"
#include "style/style_result.h"
#include "support/nv_image.h"

namespace {

// The accumulators of a GPU pass at one size: luma and chroma terms, weights.
struct Accumulators {
  int32_t w, h;
  std::vector<int32_t> terms, weights;
  // These point into the two vectors above. A copy of the struct would still describe the memory
  // of the one it was copied from, so pass it by reference.
  ImageDescriptor accum{}, weight{};
  Accumulators(int32_t width, int32_t height)
      : w(width), h(height), terms(size_t(3) * width * height), weights(size_t(width) * height) {
    // Pitches are in bytes: three 32-bit terms make 12 a pixel here, and a single weight makes 4
    // below.
    accum = ImageDescriptor{
        kStyleFormatInt32x3, w, h, {reinterpret_cast<uint8_t*>(terms.data()), nullptr, nullptr, nullptr}, {12 * w}};
    weight = ImageDescriptor{
        kStyleFormatInt32, w, h, {reinterpret_cast<uint8_t*>(weights.data()), nullptr, nullptr, nullptr}, {4 * w}};
  }
  // Fills one pixel. Those never set stay at zero and add nothing to the running sums.
  void Set(int32_t x, int32_t y, int32_t wt, int32_t luma, int32_t c1, int32_t c2) {
    weights[size_t(y) * w + x] = wt;
    int32_t* t = &terms[3 * (size_t(y) * w + x)];
    t[0] = luma;
    t[1] = c1;
    t[2] = c2;
  }
};

TEST(ComposeAccumulatedRows, RunningSumsDividedWhereTheGateOpens) {
  NvImage src(kPixelFormatNv21, 6, 2), dst(kPixelFormatNv21, 6, 2), gate(kPixelFormatGray, 6, 2);
  src.FillRandom(1);
  // A fill unlike the expected results, so that pixels taken from the source are seen to be
  // written and not just skipped.
  std::fill(dst.luma(), dst.luma() + 12, 0xEE);
  std::fill(dst.chroma(), dst.chroma() + 6, 0xEE);
  std::fill(gate.luma(), gate.luma() + 12, 10);
  Accumulators acc(6, 2);
  // Row 0: weights {2, 0, -2}: pixels 0 and 1 get 200 / 2, pixel 2 (sum 0) the
  // source; then a negative quotient, a quotient of 300 and a closed gate.
  acc.Set(0, 0, 2, 200, 40, 600);
  // Cancels the first entry: the weight, luma and both chroma sums all return to 0 at column 2,
  // where there is nothing to divide by.
  acc.Set(2, 0, -2, -200, -40, -600);
  acc.Set(3, 0, 1, -5, 0, 0);
  // A weight of 0 still adds its luma: the sums become -5 + 305 = 300 over a weight of 1, which is
  // clamped to 255.
  acc.Set(4, 0, 0, 305, 0, 0);
  // The sums at column 5 are still 300 over 1, so without the closed gate this pixel would be 255
  // as well.
  gate.luma()[5] = 0;
  // Row 1 has no weights at all.
  ASSERT_EQ(ComposeAccumulatedRows(src.desc(), &acc.accum, &acc.weight, gate.desc(), dst.desc(), 0, 2), kStyleOk);
  const uint8_t* s = src.luma();
  EXPECT_EQ(std::vector<uint8_t>(dst.luma(), dst.luma() + 6), (std::vector<uint8_t>{100, 100, s[2], 0, 255, s[5]}));
  // Row 0 ends with a weight sum of 1 and a luma sum of 300. The sums start again at zero for each
  // row, otherwise row 1 would come out as 255 instead of the source.
  EXPECT_EQ(std::vector<uint8_t>(dst.luma() + 6, dst.luma() + 12), std::vector<uint8_t>(s + 6, s + 12));
  // Chroma at even columns of the even row: pair 0 from the sums, pair 1 the
  // source (weight sum 0 at column 2), pair 2 from sums -5 / 1 -> 0 and 0.
  const uint8_t* c = src.chroma();
  // The first chroma term goes to the first byte of a pair: 40 / 2 = 20, then 600 / 2 = 300
  // clamped to 255. At column 4 both chroma sums are 0 over a weight of 1.
  EXPECT_EQ(std::vector<uint8_t>(dst.chroma(), dst.chroma() + 6), (std::vector<uint8_t>{20, 255, c[2], c[3], 0, 0}));
}

TEST(ComposeAccumulatedRows, RefusesImagesOfOtherSizes) {
  // The gate is 4 wide where the other images are 6, which alone must be enough for a refusal.
  NvImage src(kPixelFormatNv21, 6, 2), dst(kPixelFormatNv21, 6, 2), gate(kPixelFormatGray, 4, 2);
  Accumulators acc(6, 2);
  std::fill(dst.luma(), dst.luma() + 12, 0xEE);
  EXPECT_EQ(ComposeAccumulatedRows(src.desc(), &acc.accum, &acc.weight, gate.desc(), dst.desc(), 0, 2),
            kStyleBadArgument);
  Accumulators narrow(5, 2);
  NvImage fullGate(kPixelFormatGray, 6, 2);
  EXPECT_EQ(ComposeAccumulatedRows(src.desc(), &narrow.accum, &acc.weight, fullGate.desc(), dst.desc(), 0, 2),
            kStyleBadArgument);
  EXPECT_EQ(dst.luma()[0], 0xEE);
}

TEST(BlendByMaskRows, WorkedValuesAndTheVectorTail) {
  // Width 20: 16 pixels in the vector path, 4 in the scalar tail.
  NvImage sharp(kPixelFormatNv12, 20, 4), dst(kPixelFormatNv12, 20, 4), mask(kPixelFormatGray, 20, 4);
  sharp.FillRandom(5);
  dst.FillRandom(6);
  mask.FillRandom(7);
  // Mask 0 selects the sharp picture and 255 keeps the destination, but the shift divides by 256
  // and not 255: (255 * 255 + 128) >> 8 is 254, so full white loses one step at either end. The
  // third case is (128 * 200 + 128) >> 8 = 100.
  const struct { uint8_t m, s, d, out; } worked[] = {{0, 255, 17, 254}, {255, 3, 255, 254}, {128, 0, 200, 100}};
  for (int i = 0; i < 3; ++i) {
    // Columns 17 to 19 lie in the scalar tail of row 0.
    mask.luma()[17 + i] = worked[i].m;
    sharp.luma()[17 + i] = worked[i].s;
    dst.luma()[17 + i] = worked[i].d;
  }
  // The blend reads and overwrites dst, so its old bytes are saved first, after the worked values
  // are in place. The 80 luma bytes come first and chroma follows.
  const std::vector<uint8_t> before = dst.Bytes();
  ASSERT_EQ(BlendByMaskRows(sharp.desc(), dst.desc(), mask.desc(), 0, 4), kStyleOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dst.luma()[17 + i], worked[i].out);
  const auto mix = [](int s, int d, int m) { return uint8_t(((255 - m) * s + m * d + 128) >> 8); };
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      const int i = y * 20 + x;
      ASSERT_EQ(dst.luma()[i], mix(sharp.luma()[i], before[i], mask.luma()[i])) << x << "," << y;
    }
  }
  // Chroma rows belong to the even luma rows; each pair takes the mask of its
  // first column.
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t x = 0; x < 20; ++x) {
      const int i = j * 20 + x;
      // Chroma row j reads mask row 2j, and x & ~1 gives both bytes of a pair the same mask value:
      // bytes 6 and 7 both use column 6.
      ASSERT_EQ(dst.chroma()[i], mix(sharp.chroma()[i], before[80 + i], mask.luma()[2 * j * 20 + (x & ~1)]))
          << x << "," << j;
    }
  }
  // Rows outside the band stay.
  NvImage again(kPixelFormatNv12, 20, 4);
  // The same seed restores the first content of dst. Only columns 17 to 19 of row 0 were changed
  // after that, so the two positions compared below still match the saved bytes.
  again.FillRandom(6);
  ASSERT_EQ(BlendByMaskRows(sharp.desc(), again.desc(), mask.desc(), 2, 4), kStyleOk);
  EXPECT_EQ(again.luma()[20], before[20]);
  // The first chroma row belongs to luma row 0, which lies before the band starting at row 2.
  EXPECT_EQ(again.chroma()[0], before[80]);
  NvImage small(kPixelFormatGray, 10, 4);
  EXPECT_EQ(BlendByMaskRows(sharp.desc(), dst.desc(), small.desc(), 0, 4), kStyleBadArgument);
  EXPECT_EQ(BlendByMaskRows(sharp.desc(), dst.desc(), nullptr, 0, 4), kStyleBadArgument);
}

TEST(ImageScaling, UpscaleKeepsThePairOrderAndDownscaleNeedsAnEvenWidth) {
  ImageDescriptor src{}, dst{};
  ASSERT_EQ(ImageAlloc(nullptr, 320, 240, kPixelFormatNv21, &src, 1), kStyleOk);
  ASSERT_EQ(ImageAlloc(nullptr, 640, 480, kPixelFormatNv21, &dst, 1), kStyleOk);
  // A constant plane stays constant under any interpolation whose weights add up to one, so the
  // check does not depend on the filter.
  std::fill(src.plane[0], src.plane[0] + 320 * 240, 90);
  for (int32_t i = 0; i < 320 * 120; i += 2) {
    // The two chroma values differ, so swapping the bytes of a pair or mixing them while
    // interpolating would show.
    src.plane[1][i] = 10;       // V
    src.plane[1][i + 1] = 200;  // U
  }
  ASSERT_EQ(UpscaleYuvImage(&src, &dst), kStyleOk);
  EXPECT_TRUE(std::all_of(dst.plane[0], dst.plane[0] + 640 * 480, [](uint8_t v) { return v == 90; }));
  for (int32_t i = 0; i < 640 * 240; i += 2) {
    ASSERT_EQ(dst.plane[1][i], 10);
    ASSERT_EQ(dst.plane[1][i + 1], 200);
  }
  ImageDescriptor odd{};
  ASSERT_EQ(ImageAlloc(nullptr, 161, 120, kPixelFormatNv21, &odd, 0), kStyleOk);
  // The source is valid, so the odd destination width of 161 is what is refused, with a code of
  // its own.
  EXPECT_EQ(DownscaleYuvImage(&src, &odd), -2);
  ImageDescriptor gray{};
  ASSERT_EQ(ImageAlloc(nullptr, 320, 240, kPixelFormatGray, &gray, 1), kStyleOk);
  EXPECT_EQ(UpscaleYuvImage(&gray, &dst), kStyleBadArgument);
  // The destination is gray as required, but the source still has a chroma plane.
  EXPECT_EQ(ResizeGrayImage(&src, &gray), kStyleBadArgument);
  for (ImageDescriptor* image : {&src, &dst, &odd, &gray}) ImageFree(nullptr, image);
}

}  // namespace
