/*
 * Checks the bilinear resize of gray and RGB images: NEON against scalar for whole images, then
 * the row functions by themselves, then small results known in advance. Resize picks the gray or
 * the RGB entry point, and Resized wraps it with guarded planes and a work buffer without spare
 * bytes. The two formats place their samples differently: gray goes by pixel centres, while RGB
 * starts at the top left pixel and clamps near the far edges. That is why their exact results are
 * tested apart.
 */
#include "taskpool/resize_bilinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/random_bytes.h"
#include "taskpool/bilinear_rows.h"

namespace {

// The values double as the bytes per pixel in pitches and buffer sizes.
enum class Channels { kGray = 1, kRgb = 3 };

// Bytes of work memory per destination column. One byte less than this times the width is refused,
// as the last test shows.
uint32_t WorkPerColumn(Channels c) { return c == Channels::kGray ? 10 : 16; }

int32_t Resize(KernelPath path, Channels c, uint8_t* work, uint32_t workBytes, const uint8_t* src, int32_t sw,
               int32_t sh, int32_t srcPitch, uint8_t* dst, int32_t dw, int32_t dh, int32_t dstPitch) {
  return c == Channels::kGray
             ? ResizeBilinearGrayOn(path, work, workBytes, src, sw, sh, srcPitch, dst, dw, dh, dstPitch)
             : ResizeBilinearRgbOn(path, work, workBytes, src, sw, sh, srcPitch, dst, dw, dh, dstPitch);
}

// A resize between guarded planes, with a work buffer of exactly the size asked.
std::vector<uint8_t> Resized(KernelPath path, Channels c, const std::vector<uint8_t>& src, int32_t sw, int32_t sh,
                             int32_t dw, int32_t dh) {
  const int32_t bpp = static_cast<int32_t>(c);
  GuardedBuffer in(src.size()), out(size_t(dw) * dh * bpp);
  std::copy(src.begin(), src.end(), in.data());
  // Elements of 16 bits give the buffer the even address that the resize demands. Half as many
  // elements make the exact byte count: 7 gray columns need 70 bytes, so 35 elements.
  std::vector<uint16_t> work(WorkPerColumn(c) * dw / 2);
  EXPECT_EQ(Resize(path, c, reinterpret_cast<uint8_t*>(work.data()), WorkPerColumn(c) * dw, in.data(), sw, sh, sw * bpp,
                   out.data(), dw, dh, dw * bpp),
            0);
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

struct Size {
  int32_t w, h;
};

// Source and destination sizes around the 8- and 16-wide vector steps, for
// down- and upscales of several ratios, exact 2:1 downscales among them (in
// both directions at once for 64 x 32 -> 32 x 16 and 66 x 16 -> 33 x 8).
const Size kSources[] = {{2, 2}, {3, 2}, {17, 5}, {40, 9}, {64, 33}, {101, 7}, {64, 32}, {66, 16}};
// A 1 x 1 destination is allowed, whereas a source side must be at least 2.
const Size kDestinations[] = {{1, 1},  {7, 3},  {8, 2},  {9, 4},   {15, 6},  {16, 5},
                              {17, 8}, {20, 4}, {24, 3}, {32, 16}, {33, 11}, {130, 9}};

TEST(ResizeBilinear, NeonEqualsScalarForEverySize) {
  uint32_t seed = 200;
  for (Channels c : {Channels::kGray, Channels::kRgb}) {
    for (const Size& s : kSources) {
      const std::vector<uint8_t> src = RandomBytes(size_t(s.w) * s.h * static_cast<int>(c), seed++);
      for (const Size& d : kDestinations) {
        ASSERT_EQ(Resized(KernelPath::kNeon, c, src, s.w, s.h, d.w, d.h),
                  Resized(KernelPath::kScalar, c, src, s.w, s.h, d.w, d.h))
            << static_cast<int>(c) << ": " << s.w << "x" << s.h << " -> " << d.w << "x" << d.h;
      }
    }
  }
}

TEST(ResizeBilinear, NeonEqualsScalarForRandomSizes) {
  std::mt19937 rng(51);
  for (int i = 0; i < 60; ++i) {
    const Channels c = i % 2 ? Channels::kRgb : Channels::kGray;
    // Source sides start at 2 and destination sides at 1, the smallest sizes that are accepted.
    const int32_t sw = RandomSide(rng, 2, 300), sh = RandomSide(rng, 2, 30);
    const int32_t dw = RandomSide(rng, 1, 300), dh = RandomSide(rng, 1, 30);
    const std::vector<uint8_t> src = RandomBytes(size_t(sw) * sh * static_cast<int>(c), 3000 + i);
    ASSERT_EQ(Resized(KernelPath::kNeon, c, src, sw, sh, dw, dh), Resized(KernelPath::kScalar, c, src, sw, sh, dw, dh))
        << static_cast<int>(c) << ": " << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(ResizeBilinear, RowFunctionsMatchTheirTwinsAtEveryWeight) {
  std::vector<uint16_t> row0(37), row1(37);
  for (size_t i = 0; i < row0.size(); ++i) {
    // One row falls from 65280 (255 x 256) to 4080 while the other rises from 0 to 63468, so their
    // difference takes both signs and the values stay within 16 bits.
    row0[i] = static_cast<uint16_t>(65280 - 1700 * i);
    row1[i] = static_cast<uint16_t>(1763 * i);
  }
  // 256 is included: the weights run over 257 values, so both ends are tried.
  for (uint32_t w = 0; w <= 256; ++w) {
    std::vector<uint8_t> neon(37), scalar(37);
    BlendRowsU16(row0.data(), row1.data(), neon.data(), 37, w);
    BlendRowsU16_C(row0.data(), row1.data(), scalar.data(), 37, w);
    ASSERT_EQ(neon, scalar) << w;
  }
  const std::vector<uint8_t> src = RandomBytes(50, 9);
  std::vector<uint16_t> x0(29), x1(29), wt(29), neon(29), scalar(29);
  for (uint16_t i = 0; i < 29; ++i) {
    // The left index is a multiple of 7 up to 42, so the right one reaches at most 43, inside the
    // 50 source bytes. Weights go from 0 to 252.
    x0[i] = static_cast<uint16_t>((i * 7) % 49);
    x1[i] = static_cast<uint16_t>(x0[i] + 1);
    wt[i] = static_cast<uint16_t>(i * 9);
  }
  InterpolateRowU8(src.data(), neon.data(), 29, x0.data(), x1.data(), wt.data());
  InterpolateRowU8_C(src.data(), scalar.data(), 29, x0.data(), x1.data(), wt.data());
  EXPECT_EQ(neon, scalar);
}

// The fused 2:1 kernel against the two passes it stands for, on rows whose
// 2 x 2 sums cover 0..1020 and with a scalar tail after the vector bulk.
TEST(ResizeBilinear, HalfDownscaleEqualsBothPassesAtWeight128) {
  // 45 is two groups of 16 and 13 left over, so a 16-wide loop alone cannot finish the row.
  const int count = 45;
  const std::vector<uint8_t> row0 = RandomBytes(2 * count, 10), row1 = RandomBytes(2 * count, 11);
  std::vector<uint16_t> h0(count), h1(count);
  InterpolateRowHalf_C(row0.data(), h0.data(), count);
  InterpolateRowHalf_C(row1.data(), h1.data(), count);
  std::vector<uint8_t> expected(count), fused(count);
  // Weight 128 of 256 mixes the two rows equally, which is what an exact 2:1 step needs.
  BlendRowsU16_C(h0.data(), h1.data(), expected.data(), count, 128);
  DownscaleRowsHalf_Any_NEON(row0.data(), row1.data(), fused.data(), count);
  EXPECT_EQ(fused, expected);
  // All-white rows give the largest sum, 4 x 255 = 1020, which must come back as 255 without
  // wrapping.
  const std::vector<uint8_t> white(2 * count, 255);
  DownscaleRowsHalf_Any_NEON(white.data(), white.data(), fused.data(), count);
  EXPECT_EQ(fused, std::vector<uint8_t>(count, 255));
}

// With equal sizes the pixel centres coincide, so gray returns each pixel unchanged, the last
// column and row included.
TEST(ResizeBilinearGray, SameSizeIsACopy) {
  const std::vector<uint8_t> src = RandomBytes(37 * 11, 21);
  EXPECT_EQ(Resized(KernelPath::kNeon, Channels::kGray, src, 37, 11, 37, 11), src);
}

// Destination column x samples at (x + 0.5) / 2 - 0.5, which is -0.25, 0.25, 0.75 and 1.25. The
// outer two clamp to the end pixels, and the inner two give 63.75 and 191.25, rounded down. Both
// source rows are equal, so the vertical step changes nothing.
TEST(ResizeBilinearGray, TwofoldUpscaleOfARowFollowsPixelCentres) {
  const std::vector<uint8_t> src = {0, 255, 0, 255};
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, Channels::kGray, src, 2, 2, 4, 4);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 4 * y, dst.begin() + 4 * y + 4),
              (std::vector<uint8_t>{0, 63, 191, 255}))
        << y;
  }
}

TEST(ResizeBilinearRgb, SameSizeCopiesAndRepeatsTheSecondToLastColumnAndRow) {
  const int32_t w = 13, h = 6;
  const std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3, 22);
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, Channels::kRgb, src, w, h, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The left or upper sample stops at the second to last index, and at equal size its
      // neighbour has no weight. Of 13 columns, column 12 therefore repeats column 11, and of 6
      // rows, row 5 repeats row 4.
      const int32_t sx = std::min(x, w - 2), sy = std::min(y, h - 2);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(dst[(size_t(y) * w + x) * 3 + k], src[(size_t(sy) * w + sx) * 3 + k]) << x << "," << y;
      }
    }
  }
}

TEST(ResizeBilinearRgb, TwofoldDownscaleTakesEveryOtherPixel) {
  const int32_t w = 20, h = 8;
  const std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3, 23);
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, Channels::kRgb, src, w, h, w / 2, h / 2);
  for (int32_t y = 0; y < h / 2; ++y) {
    for (int32_t x = 0; x < w / 2; ++x) {
      for (int k = 0; k < 3; ++k) {
        // Column x samples at exactly 2x, with no half-pixel shift, so nothing is averaged. The
        // largest column read is 18 of 20, which is just within the clamp.
        ASSERT_EQ(dst[(size_t(y) * (w / 2) + x) * 3 + k], src[(size_t(2 * y) * w + 2 * x) * 3 + k]);
      }
    }
  }
}

TEST(ResizeBilinearRgb, TwofoldUpscaleAlternatesWholeRowsAndEvenMixes) {
  // One column of two pixels per row, three rows: the horizontal pass is exact.
  const int32_t w = 2, h = 3;
  const std::vector<uint8_t> src = {10, 20, 30, 10, 20, 30, 100, 50, 0, 100, 50, 0, 200, 0, 60, 200, 0, 60};
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, Channels::kRgb, src, w, h, w, 2 * h);
  // Row y samples at y / 2. Row 1 mixes source rows 0 and 1 evenly, (10 + 100) / 2 = 55. Rows 4
  // and 5 would start at source row 2, but the start is clamped to row 1 while the fraction stays,
  // so they repeat rows 2 and 3.
  const std::vector<uint8_t> rows[] = {{10, 20, 30},  {55, 35, 15}, {100, 50, 0},
                                       {150, 25, 30}, {100, 50, 0}, {150, 25, 30}};
  for (int32_t y = 0; y < 2 * h; ++y) {
    // Rows are 6 bytes apart, and the first pixel of each is compared.
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 6 * y, dst.begin() + 6 * y + 3), rows[y]) << y;
  }
}

TEST(ResizeBilinear, RefusedCallsWriteNothing) {
  std::vector<uint8_t> src(64 * 3, 7), dst(64 * 3, 0xAB);
  std::vector<uint16_t> work(64 * 8);
  uint8_t* w = reinterpret_cast<uint8_t*>(work.data());
  const std::vector<uint8_t> untouched = dst;
  struct Case {
    int32_t expected;
    uint8_t* work;
    uint32_t workBytes;
    const uint8_t* src;
    int32_t sw, sh;
    uint8_t* dst;
    int32_t dw, dh;
  };
  for (Channels c : {Channels::kGray, Channels::kRgb}) {
    // The need for a destination 8 columns wide: 80 bytes for gray and 128 for RGB, well within
    // the buffer above, so a refusal comes from the size passed in and not from the memory itself.
    const uint32_t need = WorkPerColumn(c) * 8;
    // A null pointer gives -1. A work buffer that is too small or at an odd address, a source side
    // below 2, a negative destination side or a source 100000 wide gives -2. An empty destination
    // is a success, for zero columns even with no work bytes.
    for (const Case& k :
         {Case{-2, w, need - 1, src.data(), 8, 8, dst.data(), 8, 8},
          Case{-2, w + 1, need, src.data(), 8, 8, dst.data(), 8, 8},
          Case{-2, w, need, src.data(), 1, 8, dst.data(), 8, 8}, Case{-2, w, need, src.data(), 8, 1, dst.data(), 8, 8},
          Case{-2, w, need, src.data(), 8, 8, dst.data(), -8, 8},
          Case{-2, w, need, src.data(), 8, 8, dst.data(), 8, -1},
          Case{-2, w, need, src.data(), 100000, 8, dst.data(), 8, 8},
          Case{-1, nullptr, need, src.data(), 8, 8, dst.data(), 8, 8},
          Case{-1, w, need, nullptr, 8, 8, dst.data(), 8, 8}, Case{-1, w, need, src.data(), 8, 8, nullptr, 8, 8},
          Case{0, w, need, src.data(), 8, 8, dst.data(), 8, 0}, Case{0, w, 0, src.data(), 8, 8, dst.data(), 0, 8}}) {
      EXPECT_EQ(Resize(KernelPath::kNeon, c, k.work, k.workBytes, k.src, k.sw, k.sh, 8, k.dst, k.dw, k.dh, 8),
                k.expected)
          << static_cast<int>(c) << ": " << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh;
      // The destination was filled with 0xAB and the source with 7, so a copied or blended pixel
      // would break this comparison.
      EXPECT_EQ(dst, untouched);
    }
  }
}

}  // namespace
