/*
 * Checks an area-averaging downscale of NV21 images against a reference that applies the box rule
 * pixel by pixel. Boundaries cuts each axis into boxes, Average divides a box sum in one of two
 * ways depending on the width ratio, and ResizedByDefinition joins them into luma followed by
 * chroma, the order in which Resized returns the real output. The NEON path must match both the
 * scalar path and this reference byte for byte. Small images with results worked out by hand,
 * refused calls and a failed allocation complete the tests.
 */
#include "taskpool/resize_area_yuv.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/nu_mem.h"
#include "support/nv_image.h"

namespace {

// Box i covers b[i] up to but not including b[i + 1]. The added 1 shifts the boxes past index 0
// and the last bound is cut to the source: 18 to 6 gives 1, 4, 7, 10, 13, 16, 18, so the last box
// has 2 entries and the others 3.
std::vector<int32_t> Boundaries(int32_t src, int32_t dst) {
  std::vector<int32_t> b(dst + 1);
  const double ratio = double(src) / double(dst);
  for (int32_t i = 0; i <= dst; ++i) b[i] = int32_t(double(i) * ratio) + 1;
  b[dst] = std::min(b[dst], src);
  return b;
}

// Both ways round down but can differ by one: the float product of a sum and a rounded reciprocal
// may land just under a whole number. The order and the types of these operations must therefore
// stay as they are for an exact match.
uint8_t Average(uint64_t sum, uint64_t n, bool wide) {
  if (wide) return uint8_t(sum / n);
  const float v = float(sum) * float(1.0 / double(n));
  return uint8_t(std::min<uint32_t>(uint32_t(v), 255));
}

// The box rule pixel by pixel.
std::vector<uint8_t> ResizedByDefinition(NvImage& src, int32_t dw, int32_t dh) {
  const int32_t sw = src.desc()->width, sh = src.desc()->height;
  const std::vector<int32_t> xb = Boundaries(sw, dw), yb = Boundaries(sh, dh);
  // The limit itself belongs to the narrower side: 1024 to 64 is exactly 16 times and still uses
  // the float average.
  const bool wide = sw > 16 * dw;
  std::vector<uint8_t> luma(size_t(dw) * dh), chroma(size_t(dw) * (dh / 2));
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      uint64_t sum = 0;
      for (int32_t r = yb[y]; r < yb[y + 1]; ++r) {
        for (int32_t c = xb[x]; c < xb[x + 1]; ++c) sum += src.luma()[size_t(r) * src.lumaPitch() + c];
      }
      luma[size_t(y) * dw + x] = Average(sum, uint64_t(xb[x + 1] - xb[x]) * (yb[y + 1] - yb[y]), wide);
    }
    // Chroma has half the rows, so one is made for each even luma row, from the bounds of that row
    // alone.
    if (y % 2) continue;
    // Halving can leave an empty range, and the maximum then keeps one row. From 30 to 20 rows,
    // luma row 2 covers source row 4 only, so 4 / 2 and 5 / 2 are both 2 and chroma row 2 is used.
    const int32_t c0 = yb[y] / 2, c1 = std::max(yb[y + 1] / 2, c0 + 1);
    for (int32_t j = 0; j < dw / 2; ++j) {
      // Byte offsets are rounded down to even so that a range starts on a whole chroma pair. For 8
      // to 4 columns, pair 0 spans bytes 0 to 3, which is two source pairs.
      const int32_t b0 = xb[2 * j] & ~1, b1 = xb[2 * j + 2] & ~1;
      for (int k = 0; k < 2; ++k) {
        uint64_t sum = 0;
        for (int32_t r = c0; r < c1; ++r) {
          for (int32_t b = b0; b < b1; b += 2) sum += src.chroma()[size_t(r) * src.chromaPitch() + b + k];
        }
        // (b1 - b0) / 2 counts pairs, since k picks one byte of each pair.
        chroma[size_t(y / 2) * dw + 2 * j + k] = Average(sum, uint64_t(b1 - b0) / 2 * (c1 - c0), wide);
      }
    }
  }
  luma.insert(luma.end(), chroma.begin(), chroma.end());
  return luma;
}

std::vector<uint8_t> Resized(KernelPath path, NvImage& src, int32_t dw, int32_t dh) {
  NvImage dst(kPixelFormatNv21, dw, dh);
  EXPECT_EQ(ResizeAreaYuvOn(path, src.desc(), dst.desc()), 0);
  return dst.Bytes();
}

struct Sizes {
  int32_t sw, sh, dw, dh;
};

// Both narrower paths and the widest, boxes of one width (2, 3, 4, 8, 16
// columns) and uneven ones, boxes taller than 128 and 257 rows, boxes wider
// than a chunk of column sums, 1 < ry < 2 (empty chroma row ranges), source
// pitches wider than the rows, and row lengths around the vector steps.
const Sizes kCases[] = {
    {8, 8, 4, 4},       {16, 6, 8, 4},      {18, 12, 6, 4},     {64, 64, 16, 16},  {66, 30, 16, 6},
    {100, 100, 10, 10}, {200, 100, 10, 50}, {3, 84, 2, 2},      {84, 4, 2, 2},     {90, 30, 60, 20},
    {100, 70, 62, 50},  {640, 20, 160, 2},  {622, 10, 74, 4},   {1001, 17, 64, 8}, {2400, 4, 146, 2},
    {5000, 3, 120, 2},  {40, 600, 8, 2},    {130, 96, 34, 26},  {257, 9, 20, 4},   {48, 33, 46, 32},
    {6000, 5, 4, 2},    {512, 9, 64, 4},    {1024, 5, 64, 2},   {64, 700, 16, 2},  {100, 10, 50, 4},
    {202, 7, 100, 6},   {2050, 3, 1024, 2}, {4100, 4, 2050, 2},
};

TEST(ResizeAreaYuv, NeonEqualsScalarAndTheBoxRule) {
  uint32_t seed = 400;
  for (const Sizes& c : kCases) {
    // Luma and chroma get different paddings, 5 and 3 bytes, so using one pitch for the other
    // plane would read the wrong rows.
    NvImage src(kPixelFormatNv21, c.sw, c.sh, c.sw + 5, c.sw + 3);
    src.FillRandom(seed++);
    const std::vector<uint8_t> neon = Resized(KernelPath::kNeon, src, c.dw, c.dh);
    ASSERT_EQ(neon, Resized(KernelPath::kScalar, src, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    ASSERT_EQ(neon, ResizedByDefinition(src, c.dw, c.dh)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResizeAreaYuv, NeonEqualsScalarAndTheBoxRuleForRandomSizes) {
  std::mt19937 rng(41);
  for (int i = 0; i < 60; ++i) {
    const int32_t dw = RandomSide(rng, 2, 120, true), dh = RandomSide(rng, 2, 20, true);
    // At least 1 is added to each side because a destination as wide or as high as the source is
    // refused. Widths of up to 31 times the destination reach past the 16-fold limit, so both
    // averages can occur.
    const int32_t sw = dw + RandomSide(rng, 1, 30 * dw), sh = dh + RandomSide(rng, 1, 3 * dh);
    NvImage src(kPixelFormatNv21, sw, sh);
    src.FillRandom(2000 + i);
    const std::vector<uint8_t> neon = Resized(KernelPath::kNeon, src, dw, dh);
    ASSERT_EQ(neon, Resized(KernelPath::kScalar, src, dw, dh)) << sw << "x" << sh << " -> " << dw << "x" << dh;
    ASSERT_EQ(neon, ResizedByDefinition(src, dw, dh)) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(ResizeAreaYuv, BoxesSkipTheFirstSourceColumnAndRow) {
  // 8 x 8 to 4 x 4: column boundaries 1, 3, 5, 7, 8.
  NvImage src(kPixelFormatNv21, 8, 8);
  for (int32_t y = 0; y < 8; ++y) {
    // The 255 in row 0 and column 0 would lift the average of a box that wrongly included them.
    for (int32_t x = 0; x < 8; ++x) src.luma()[y * 8 + x] = uint8_t(y == 0 || x == 0 ? 255 : 10 * y + x);
  }
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, src, 4, 4);
  // Box (0, 0) is columns 1..2 of rows 1..2: 11, 12, 21, 22.
  EXPECT_EQ(dst[0], 16);
  // The last box of a row is column 7 alone: rows 1..2 give 17 and 27.
  EXPECT_EQ(dst[3], 22);
  // The last box of all is column 7 of row 7.
  EXPECT_EQ(dst[15], 77);
}

TEST(ResizeAreaYuv, UniformImagesStayUniformInEveryPath) {
  // The first three sizes use the float average; 400 to 10 columns is 40-fold and uses the integer
  // one.
  for (const Sizes& c : {Sizes{8, 8, 4, 4}, Sizes{12, 12, 4, 6}, Sizes{100, 100, 10, 10}, Sizes{400, 40, 10, 10}}) {
    NvImage src(kPixelFormatNv21, c.sw, c.sh);
    std::fill(src.luma(), src.luma() + c.sw * c.sh, uint8_t{100});
    for (int32_t i = 0; i < c.sw * c.sh / 2; i += 2) {
      // Two different chroma values make swapped or mixed bytes within a pair visible.
      src.chroma()[i] = 50;
      src.chroma()[i + 1] = 200;
    }
    std::vector<uint8_t> expected(size_t(c.dw) * c.dh, 100);
    for (int32_t i = 0; i < c.dw * c.dh / 2; ++i) expected.push_back(i % 2 ? 200 : 50);
    EXPECT_EQ(Resized(KernelPath::kNeon, src, c.dw, c.dh), expected) << c.sw << " -> " << c.dw;
  }
}

TEST(ResizeAreaYuv, SingleAndIntegerDivisionDifferForBoxesOf41Pixels) {
  // 1 column by 41 rows (the narrower path) and 41 columns by 1 row (the
  // widest): the single-precision reciprocal gives 0, the integer quotient 1.
  for (const Sizes& c : {Sizes{4, 84, 2, 2}, Sizes{84, 4, 2, 2}}) {
    NvImage src(kPixelFormatNv21, c.sw, c.sh);
    std::fill(src.luma(), src.luma() + c.sw * c.sh, uint8_t{1});
    std::fill(src.chroma(), src.chroma() + c.sw * c.sh / 2, uint8_t{1});
    const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, src, c.dw, c.dh);
    // Entry 3 is the last box. For 84 rows to 2 the bounds are 1, 43, 84, so it covers rows 43 to
    // 83, which is 41, in the single column 3. Entry 0 has 42 x 2 = 84 pixels, where both averages
    // give 1.
    EXPECT_EQ(dst[3], c.sw > 16 * c.dw ? 1 : 0) << c.sw << "x" << c.sh;
    EXPECT_EQ(dst[0], 1);
  }
}

TEST(ResizeAreaYuv, RefusedCallsWriteNothing) {
  struct Case {
    int32_t expected;
    uint32_t srcFormat, dstFormat;
    int32_t dw, dh;
  };
  for (const Case& c :
       {Case{-2, kPixelFormatNv12, kPixelFormatNv21, 8, 8}, Case{-2, kPixelFormatNv21, kPixelFormatNv12, 8, 8},
        Case{-2, kPixelFormatNv21, kPixelFormatNv21, 16, 8}, Case{-2, kPixelFormatNv21, kPixelFormatNv21, 8, 16},
        Case{-2, kPixelFormatNv21, kPixelFormatNv21, 7, 8}, Case{-2, kPixelFormatNv21, kPixelFormatNv21, 8, 5},
        Case{-2, kPixelFormatNv21, kPixelFormatNv21, -2, 8}, Case{0, kPixelFormatNv21, kPixelFormatNv21, 8, 0}}) {
    NvImage src(c.srcFormat, 16, 16);
    src.FillRandom(1);
    // The image is built with sides of at least 2 and only then described with the refused size,
    // so real memory lies behind each case.
    NvImage dst(c.dstFormat, std::max(c.dw, 2), std::max(c.dh, 2));
    const std::vector<uint8_t> before = dst.Bytes();
    dst.desc()->width = c.dw;
    dst.desc()->height = c.dh;
    EXPECT_EQ(ResizeAreaYuv(src.desc(), dst.desc()), c.expected) << c.dw << "x" << c.dh;
    // The usable size is put back so that Bytes() covers the same pixels as in `before`.
    dst.desc()->width = std::max(c.dw, 2);
    dst.desc()->height = std::max(c.dh, 2);
    EXPECT_EQ(dst.Bytes(), before);
  }
  NvImage src(kPixelFormatNv21, 16, 16);
  NvImage dst(kPixelFormatNv21, 8, 8);
  EXPECT_EQ(ResizeAreaYuv(nullptr, dst.desc()), -1);
  dst.desc()->plane[1] = nullptr;
  EXPECT_EQ(ResizeAreaYuv(src.desc(), dst.desc()), -1);
}

TEST(ResizeAreaYuv, TableAllocationFailureIsRefused) {
  NvImage src(kPixelFormatNv21, 16, 16);
  NvImage dst(kPixelFormatNv21, 8, 8);
  const std::vector<uint8_t> before = dst.Bytes();
  // The failure is set up after the images and the copy exist, so that it meets the resize and not
  // them; it is switched off again before the result is read.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(ResizeAreaYuv(src.desc(), dst.desc()), -2);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(dst.Bytes(), before);
}

}  // namespace
