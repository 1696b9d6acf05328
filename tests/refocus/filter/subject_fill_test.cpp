/*
 * Checks the subject fill in two ways: against a plain block-by-block model on random images, and
 * against small hand-built masks whose result is known. The fill works on 2x2 luma blocks: a block
 * whose mask is low enough is blended with the neighbour block that has the largest mask value,
 * and its chroma follows the same choice. The model first needs a copy of the source in its
 * output, because a filled block may take its colour from one filled just before it. The remaining
 * tests cover images with nothing to fill, the untouched border and refused arguments.
 */
#include "refocus/filter/subject_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/yuv420_planes.h"

namespace {

// x counts bytes, not pixels, so callers address interleaved chroma as 2 * i + c. The reference
// points into the image's own memory and can be written through, although the descriptor is const.
uint8_t& At(const ImageDescriptor& image, int p, int32_t x, int32_t y) {
  return image.plane[p][y * image.pitch[p] + x];
}

// Mask m weighs the source s against the neighbour n. Adding 255 before the shift makes both ends
// exact: m = 255 gives s and m = 0 gives n. In between, s = 100, n = 200, m = 128 gives (12800 +
// 25400 + 255) >> 8 = 150.
int Blend(int s, int n, int m) { return (s * m + n * (255 - m) + 255) >> 8; }

// The fill from its definition, block by block in raster order on `out`
// (which starts as a copy of src).
void ReferenceFill(const ImageDescriptor& src, const ImageDescriptor& mask, const ImageDescriptor& out) {
  const int32_t w = src.width;
  const int32_t h = src.height;
  if (w < 6 || h < 6) return;
  auto m = [&](int32_t x, int32_t y) { return int(At(mask, 0, x, y)); };
  // The outermost blocks are left out so that all four neighbours exist. For w = 7 there are three
  // whole blocks across and i takes the value 1 alone; the odd last column is not filled.
  for (int32_t j = 1; j <= h / 2 - 2; ++j)
    for (int32_t i = 1; i <= w / 2 - 2; ++i) {
      // The top-left mask sample decides for the whole block, and 220 itself still counts as
      // subject.
      if (m(2 * i, 2 * j) > 220) continue;
      const int cand[4] = {m(2 * i - 2, 2 * j), m(2 * i + 2, 2 * j), m(2 * i, 2 * j - 2), m(2 * i, 2 * j + 2)};
      const int best = int(std::max_element(cand, cand + 4) - cand);  // the first largest
      const int32_t ni = i + (best == 0 ? -1 : best == 1 ? 1 : 0);
      const int32_t nj = j + (best == 2 ? -1 : best == 3 ? 1 : 0);
      // The neighbour is read from out, not src: the left and upper blocks may already be filled,
      // while the right and lower ones still hold the copied source. Another block order would
      // give other results.
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          At(out, 0, 2 * i + dx, 2 * j + dy) = uint8_t(Blend(
              At(src, 0, 2 * i + dx, 2 * j + dy), At(out, 0, 2 * ni + dx, 2 * nj + dy), m(2 * i + dx, 2 * j + dy)));
      // Planar chroma has one sample per block and takes the block's top-left mask value for both
      // planes.
      if (src.format == kPixelFormatI420) {
        for (int p = 1; p <= 2; ++p)
          At(out, p, i, j) = uint8_t(Blend(At(src, p, i, j), At(out, p, ni, nj), m(2 * i, 2 * j)));
      } else {
        // Interleaved chroma takes the mask at the byte's own column, so the second byte of a pair
        // is weighted by the block's top-right mask sample. The two layouts can therefore differ
        // slightly for the same picture.
        for (int c = 0; c < 2; ++c)
          At(out, 1, 2 * i + c, j) =
              uint8_t(Blend(At(src, 1, 2 * i + c, j), At(out, 1, 2 * ni + c, nj), m(2 * i + c, 2 * j)));
      }
    }
}

// The sizes include 6x6, which has a single inner block, and 7x9, where both sides are odd.
TEST(FillSubjectFromNeighbours, EqualsTheBlockByBlockFill) {
  struct Case {
    uint32_t format;
    int32_t width, height;
  };
  for (const Case c : {Case{kPixelFormatNv12, 24, 18}, Case{kPixelFormatNv21, 14, 10}, Case{kPixelFormatI420, 20, 16},
                       Case{kPixelFormatNv12, 6, 6}, Case{kPixelFormatI420, 7, 9}}) {
    SCOPED_TRACE(c.width * 1000 + c.height);
    ScopedImage src(c.width, c.height, c.format);
    FillYuv420Random(*src, uint32_t(c.width + c.height));
    ScopedImage mask(c.width, c.height, kPixelFormatGray);
    // Mostly subject with some background, so that fills chain over blocks.
    std::vector<uint8_t> noise = RandomBytes(size_t(mask->pitch[0]) * c.height, 5);
    // Noise below 160 is halved to 0..79 and the rest stays at 160..255. Values of 160..220 are
    // thus filled with a partial blend, and those from 221 up are kept.
    for (size_t k = 0; k < noise.size(); ++k) mask->plane[0][k] = noise[k] < 160 ? uint8_t(noise[k] / 2) : noise[k];
    ScopedImage want(c.width, c.height, c.format);
    ASSERT_EQ(CopyImage(src.get(), want.get()), kRefocusOk);
    ReferenceFill(*src, *mask, *want);
    ScopedImage got(c.width, c.height, c.format);
    ASSERT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), got.get()), kRefocusOk);
    ExpectSameYuv420(*got, *want);
  }
}

// Inner block (1, 1) of an 8x8 image is subject; its four neighbours tie at
// 255 unless a case lowers some, and each carries its own luma.
TEST(FillSubjectFromNeighbours, TiesGoLeftThenRightThenUpThenDown) {
  struct Case {
    int lowered;  // candidates set to 200: bit 0 left, 1 right, 2 up, 3 down
    int want;
  };
  const int luma[4] = {10, 20, 30, 40};  // left, right, up, down
  const int32_t block[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};
  // The masks take away the winners one after another: 3 lowers left and right, so up (30) must
  // win over down by order alone.
  for (const Case c : {Case{0, 10}, Case{1, 20}, Case{3, 30}, Case{7, 40}}) {
    ScopedImage src(8, 8, kPixelFormatNv12);
    ScopedImage mask(8, 8, kPixelFormatGray);
    std::fill(mask->plane[0], mask->plane[0] + 8 * mask->pitch[0], uint8_t(255));
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) At(*mask, 0, 2 + dx, 2 + dy) = 0;
    for (int k = 0; k < 4; ++k) {
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) At(*src, 0, 2 * block[k][0] + dx, 2 * block[k][1] + dy) = uint8_t(luma[k]);
      // One sample is enough, since a neighbour is ranked by its top-left mask value. Lowering the
      // right block to 200 makes it fillable too, but it comes after block (1, 1) and cannot
      // change the luma read there.
      if (c.lowered & (1 << k)) At(*mask, 0, 2 * block[k][0], 2 * block[k][1]) = 200;
    }
    ScopedImage got(8, 8, kPixelFormatNv12);
    ASSERT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), got.get()), kRefocusOk);
    // m' = 0: the neighbour's value, (n x 255 + 255) >> 8 = n.
    EXPECT_EQ(At(*got, 0, 3, 3), c.want) << "lowered " << c.lowered;
  }
}

TEST(FillSubjectFromNeighbours, OnlyCopiesWhereNothingIsToFill) {
  struct Case {
    int32_t width, height;
    uint8_t maskValue;
  };
  // Too small for an inner block, or a mask that is background everywhere.
  for (const Case c : {Case{4, 12, 0}, Case{12, 4, 0}, Case{5, 5, 0}, Case{16, 12, 221}}) {
    ScopedImage src(c.width, c.height, kPixelFormatI420);
    FillYuv420Random(*src, 9);
    ScopedImage mask(c.width, c.height, kPixelFormatGray);
    // The 221 case lies just above the fill limit of 220, while the small images use mask 0 and
    // are spared by their size alone.
    std::fill(mask->plane[0], mask->plane[0] + c.height * mask->pitch[0], c.maskValue);
    ScopedImage got(c.width, c.height, kPixelFormatI420);
    ASSERT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), got.get()), kRefocusOk);
    ExpectSameYuv420(*got, *src);
  }
}

// A 12x10 image has 6x5 blocks, so the inner area is columns 2..9 and rows 2..7.
TEST(FillSubjectFromNeighbours, LeavesTheOuterRingOfBlocks) {
  ScopedImage src(12, 10, kPixelFormatNv21);
  FillYuv420Random(*src, 17);
  ScopedImage mask(12, 10, kPixelFormatGray);  // all subject
  ScopedImage got(12, 10, kPixelFormatNv21);
  ASSERT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), got.get()), kRefocusOk);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x)
      if (x < 2 || x >= 10 || y < 2 || y >= 8) {
        ASSERT_EQ(At(*got, 0, x, y), At(*src, 0, x, y)) << x << "," << y;
      }
}

TEST(FillSubjectFromNeighbours, RejectsBadArguments) {
  ScopedImage src(8, 8, kPixelFormatNv12);
  FillYuv420Random(*src, 1);
  ScopedImage mask(8, 8, kPixelFormatGray);
  ScopedImage dst(8, 8, kPixelFormatNv12);
  ScopedImage shorter(8, 6, kPixelFormatNv12);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, nullptr, mask.get(), dst.get()), kRefocusBadArgument);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), nullptr), kRefocusBadArgument);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), shorter.get()), kRefocusBadArgument);
  ImageDescriptor noPlane = *dst;
  noPlane.plane[0] = nullptr;
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), mask.get(), &noPlane), kRefocusBadArgument);
  // A mask smaller than the image is refused after the copy.
  ScopedImage small(6, 8, kPixelFormatGray);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), small.get(), dst.get()), kRefocusBadArgument);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, src.get(), nullptr, dst.get()), kRefocusBadArgument);
  // dst started without src's random content, so equality shows that the copy was made even though
  // the calls were refused.
  ExpectSameYuv420(*dst, *src);

  // A format CopyImage knows but the fill does not: copied, then refused.
  ScopedImage gray(8, 8, kPixelFormatGray);
  FillRandomBytes(gray->plane[0], size_t(8) * gray->pitch[0], 4);
  ScopedImage grayOut(8, 8, kPixelFormatGray);
  EXPECT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, gray.get(), mask.get(), grayOut.get()), kRefocusUnsupported);
  // Sample (3, 3) lies in inner block (1, 1), which the zero mask would have marked for filling.
  EXPECT_EQ(At(*grayOut, 0, 3, 3), At(*gray, 0, 3, 3));
}

}  // namespace
