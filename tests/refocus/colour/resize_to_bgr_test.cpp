/*
 * Checks resizing with conversion to BGR against Reference, a slow model that works out each
 * output pixel on its own. TapAt gives the source position and weight for an output index;
 * Interpolated blends luma or BGR channels with those weights, while chroma is a plain mean over
 * the source columns and rows that an output pixel pair uses. Results must agree exactly, so
 * rounding and the float steps in the model are part of the contract. Further tests cover equal
 * sizes, reads at the source edges, refused arguments and a failed allocation.
 */
#include "refocus/colour/resize_to_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/colour/colour_yuyv_bgr.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/engine_images.h"
#include "support/image_bytes.h"
#include "support/marked_plane.h"
#include "support/nv_image.h"

namespace {

// Where output index i samples a source of `size`: index and 7-bit weight of
// the next sample, worked out afresh for every pixel.
struct Tap {
  int32_t index;
  // In 1/128 steps from 0 to 128. Zero also means that the next sample must not be read, which
  // matters at the last column or row.
  int32_t weight;
};

// Maps the centre of output i back to the source. Going from 8 to 4, output 1 lands at 1.5 x 2 -
// 0.5 = 2.5, giving index 2 and weight 64.
Tap TapAt(int32_t i, int32_t srcSize, int32_t dstSize) {
  const float s = float(srcSize) / float(dstSize);
  // The scale is a float, the product a double and the result a float again. Changing a type here
  // can move a weight by one step and break the exact comparisons.
  const float p = float((i + 0.5) * double(s) - 0.5);
  int32_t i0 = int32_t(p);
  const float f = p - float(i0);
  // When enlarging, the first outputs fall before sample 0: from 4 to 12, output 0 lands at about
  // -0.33. The cast truncates to 0 and leaves a negative fraction, so sample 0 is taken alone.
  if (f < 0.0f) return {0, 0};
  int32_t w = int32_t(f * 128.0f + 0.5f);
  // At or past the last sample there is no neighbour to blend with. From 4 to 12, output 11 lands
  // at about 3.33 and becomes index 3 with weight 0.
  if (i0 >= srcSize - 1) {
    i0 = srcSize - 1;
    w = 0;
  }
  return {i0, w};
}

int32_t Clamp255(int32_t v) { return std::min(255, std::max(0, v)); }

uint8_t At(const ImageDescriptor& img, int p, int32_t row, int32_t byte) {
  return img.plane[p][size_t(row) * img.pitch[p] + byte];
}

// Luma (or BGR channel c) and chroma samples of source pixel (x, row).
int32_t LumaSample(const ImageDescriptor& img, int32_t x, int32_t row, int32_t c) {
  switch (img.format) {
    case kPixelFormatBgr:
      return At(img, 0, row, 3 * x + c);
    case kPixelFormatYuyv:
      return At(img, 0, row, 2 * x);
    // The remaining formats keep one luma byte per pixel in plane 0. The channel c matters only
    // for BGR.
    default:
      return At(img, 0, row, x);
  }
}

// Takes x and row in luma coordinates and reduces them itself. YUYV halves only x, as each of its
// rows has its own chroma; the planar and two-plane formats halve both.
int32_t ChromaSample(const ImageDescriptor& img, int32_t x, int32_t row, bool u) {
  switch (img.format) {
    case kPixelFormatYuyv:
      return At(img, 0, row, 4 * (x / 2) + (u ? 1 : 3));
    case kPixelFormatNv12:
      return At(img, 1, row / 2, (x & ~1) + (u ? 0 : 1));
    case kPixelFormatNv21:
      return At(img, 1, row / 2, (x & ~1) + (u ? 1 : 0));
    default:
      return At(img, u ? 1 : 2, row / 2, x / 2);
  }
}

// Returns the blend scaled by 128, without rounding, so that the only rounding happens after the
// vertical step. A zero weight returns before the sample to the right is touched.
int32_t Horizontal(const ImageDescriptor& img, Tap col, int32_t row, int32_t c) {
  const int32_t a = LumaSample(img, col.index, row, c);
  if (col.weight == 0) return a * 128;
  return a * 128 + (LumaSample(img, col.index + 1, row, c) - a) * col.weight;
}

int32_t Interpolated(const ImageDescriptor& img, Tap col, Tap row, int32_t c) {
  const int32_t h0 = Horizontal(img, col, row.index, c);
  const int32_t h1 = row.weight ? Horizontal(img, col, row.index + 1, c) : h0;
  // Both weights together scale by 128 x 128 = 16384, so 8192 rounds to nearest. Rows of 100 and
  // 200 at row weight 64 give (12800 x 128 + 12800 x 64 + 8192) >> 14 = 150.
  return (h0 * 128 + (h1 - h0) * row.weight + 8192) >> 14;
}

// The BGR image the rules give, one pixel at a time, without row buffers.
std::vector<uint8_t> Reference(const ImageDescriptor& img, int32_t dw, int32_t dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 3);
  for (int32_t y = 0; y < dh; ++y) {
    const Tap row = TapAt(y, img.height, dh);
    for (int32_t x = 0; x < dw; ++x) {
      uint8_t* p = &out[(size_t(y) * dw + x) * 3];
      const Tap col = TapAt(x, img.width, dw);
      if (img.format == kPixelFormatBgr) {
        for (int32_t c = 0; c < 3; ++c) p[c] = uint8_t(Interpolated(img, col, row, c));
        continue;
      }
      // Output pixels 2k and 2k + 1 share one chroma value, so chroma is worked out for the pair:
      // x = 5 uses the columns of outputs 4 and 5.
      const int32_t pair = x & ~1;
      const Tap a = TapAt(pair, img.width, dw);
      const Tap b = TapAt(pair + 1, img.width, dw);
      int32_t uv[2];
      for (int32_t k = 0; k < 2; ++k) {
        // Adds the chroma at the two source columns; the column weights are not used. Both columns
        // may fall on the same chroma pair, which then counts twice.
        auto sum = [&](int32_t r) {
          return ChromaSample(img, a.index, r, k == 0) + ChromaSample(img, b.index, r, k == 0);
        };
        // A nonzero row weight brings in the next row at full share, whatever its size, making a
        // mean of four samples. Otherwise two samples are averaged. Halves round up in both cases.
        uv[k] = row.weight ? (sum(row.index) + sum(row.index + 1) + 2) >> 2 : (sum(row.index) + 1) >> 1;
      }
      const int32_t luma = Interpolated(img, col, row, 0);
      const int32_t d = uv[0] - 128;
      const int32_t e = uv[1] - 128;
      // Luma has already been rounded to 8 bits at this point, so carrying its fraction into the
      // colour sum would give other results.
      p[0] = uint8_t(Clamp255((luma * 16384 + 8192 + 29049 * d) >> 14));
      p[1] = uint8_t(Clamp255((luma * 16384 + 8192 - 5636 * d - 11698 * e) >> 14));
      p[2] = uint8_t(Clamp255((luma * 16384 + 8192 + 22987 * e) >> 14));
    }
  }
  return out;
}

// Gathers the rows without pitch padding, to match the tightly packed vector that Reference
// returns.
std::vector<uint8_t> Inside(const MarkedPlane& plane, int32_t rowBytes, int32_t rows) {
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < rows; ++r) out.insert(out.end(), &plane.at(r, 0), &plane.at(r, 0) + rowBytes);
  return out;
}

struct Size {
  int32_t width;
  int32_t height;
};

TEST(ResizeToBgr, FollowsThePerPixelRulesForEveryFormatAndScale) {
  const uint32_t formats[] = {kPixelFormatBgr, kPixelFormatYuyv, kPixelFormatNv12, kPixelFormatNv21, kPixelFormatI420};
  // Shrinking, enlarging, one side each way, odd ratios and a single row.
  const Size pairs[][2] = {{{64, 48}, {32, 24}}, {{40, 30}, {16, 12}}, {{8, 6}, {20, 14}},    {{30, 20}, {18, 40}},
                           {{26, 18}, {26, 10}}, {{12, 2}, {6, 1}},    {{100, 60}, {38, 22}}, {{6, 4}, {6, 8}}};
  uint32_t seed = 11;
  for (uint32_t format : formats) {
    for (const auto& p : pairs) {
      ScopedImage src(p[0].width, p[0].height, format);
      ASSERT_NE(src->plane[0], nullptr);
      FillImageRandom(src.get(), seed++);
      const int32_t dw = p[1].width;
      const int32_t dh = p[1].height;
      MarkedPlane dst(3 * dw, dh);
      // A null block manager is accepted here; the failure test at the end passes a real one.
      ASSERT_EQ(ResizeToBgr(nullptr, src.get(), dst.data(), dw, dh, dst.pitch()), kRefocusOk);
      EXPECT_EQ(Inside(dst, 3 * dw, dh), Reference(*src, dw, dh))
          << std::hex << format << std::dec << " " << p[0].width << "x" << p[0].height << " -> " << dw << "x" << dh;
      EXPECT_EQ(dst.FirstChangedOutside(), -1);
    }
  }
}

// Halving 8 x 4 to 4 x 2: output column x reads source columns 2x and 2x + 1
// (weight 64), output row y source rows 2y and 2y + 1, so output pair k of row
// y takes the chroma pairs 2k and 2k + 1 of chroma row y, each twice.
TEST(ResizeToBgr, HalvingNv12AveragesTheChromaOfTheSourceColumnsAndRowsItUses) {
  ScopedImage src(8, 4, kPixelFormatNv12);
  // Flat luma and a V of 128 leave U as the only influence, so R stays at 128 and B and G reveal
  // the averaged U.
  std::fill(src->plane[0], src->plane[0] + src->pitch[0] * 4, uint8_t{128});
  const uint8_t u[2][4] = {{10, 21, 30, 41}, {50, 60, 70, 81}};
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t k = 0; k < 4; ++k) {
      PixelAt(*src, 1, 2 * k, j) = u[j][k];
      PixelAt(*src, 1, 2 * k + 1, j) = 128;
    }
  }
  uint8_t dst[2][4 * 3];
  ASSERT_EQ(ResizeToBgr(nullptr, src.get(), &dst[0][0], 4, 2, 12), kRefocusOk);
  // (10 + 21 + 10 + 21 + 2) >> 2 = 16: the mean 15.5 rounds up.
  const int32_t mean[2][2] = {{16, 36}, {55, 76}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      // For a mean of 16, d is -112: B goes below zero and clamps to 0, and G becomes 167.
      const int32_t d = mean[y][x / 2] - 128;
      EXPECT_EQ(dst[y][3 * x], Clamp255((128 * 16384 + 8192 + 29049 * d) >> 14)) << x << "," << y;
      EXPECT_EQ(dst[y][3 * x + 1], Clamp255((128 * 16384 + 8192 - 5636 * d) >> 14)) << x << "," << y;
      EXPECT_EQ(dst[y][3 * x + 2], 128) << x << "," << y;
    }
  }
}

TEST(ResizeToBgr, EnlargingTakesTheFirstAndLastSourceSamplesUnweighted) {
  ScopedImage src(4, 4, kPixelFormatBgr);
  FillImageRandom(src.get(), 5);
  const int32_t dw = 12;
  const int32_t dh = 10;
  MarkedPlane dst(3 * dw, dh);
  ASSERT_EQ(ResizeToBgr(nullptr, src.get(), dst.data(), dw, dh, dst.pitch()), kRefocusOk);
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(dst.at(0, c), PixelAt(*src, 0, c, 0));
    // Byte 9 starts the fourth and last source pixel, so this compares opposite corners of the two
    // images.
    EXPECT_EQ(dst.at(dh - 1, 3 * (dw - 1) + c), PixelAt(*src, 0, 9 + c, 3));
    EXPECT_EQ(dst.at(0, 3 * (dw - 1) + c), PixelAt(*src, 0, 9 + c, 0));
  }
  EXPECT_EQ(TapAt(dw - 1, 4, dw).weight, 0);
  // The last two columns both reach sample 3: output 10 lands at about 3.0 and output 11 at about
  // 3.33.
  EXPECT_EQ(TapAt(dw - 2, 4, dw).weight, 0);
}

// The planes end at an inaccessible page: a read past the last column or row
// of the source faults.
TEST(ResizeToBgr, EnlargingReadsNothingPastTheSourcePlanes) {
  for (uint32_t format : {kPixelFormatNv12, kPixelFormatNv21}) {
    NvImage src(format, 6, 4);
    src.FillRandom(17);
    const int32_t dw = 14;
    const int32_t dh = 9;
    MarkedPlane dst(3 * dw, dh);
    ASSERT_EQ(ResizeToBgr(nullptr, src.desc(), dst.data(), dw, dh, dst.pitch()), kRefocusOk);
    // The run of the resizer above is the actual test of the reads; this comparison adds that
    // stopping at the edge still gives the right pixels.
    EXPECT_EQ(Inside(dst, 3 * dw, dh), Reference(*src.desc(), dw, dh));
  }
}

TEST(ResizeToBgr, EqualSizesCopyBgrAndConvertYuyvAndNv21Directly) {
  const int32_t w = 10;
  const int32_t h = 6;
  {
    ScopedImage bgr(w, h, kPixelFormatBgr);
    FillImageRandom(bgr.get(), 21);
    // The source pitch, then a wider one: a block copy and a row copy.
    for (int32_t pitch : {bgr->pitch[0], 3 * w + 5}) {
      // Prefilled so that bytes which are not copied differ from a zeroed buffer; only the first
      // 3w bytes of each row are compared, not the padding.
      std::vector<uint8_t> dst(size_t(pitch) * h, 0xA5);
      ASSERT_EQ(ResizeToBgr(nullptr, bgr.get(), dst.data(), w, h, pitch), kRefocusOk);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t b = 0; b < 3 * w; ++b) ASSERT_EQ(dst[size_t(y) * pitch + b], PixelAt(*bgr, 0, b, y));
      }
    }
  }
  {
    ScopedImage yuyv(w, h, kPixelFormatYuyv);
    FillImageRandom(yuyv.get(), 22);
    std::vector<uint8_t> dst(size_t(3 * w) * h), expected(dst.size());
    ASSERT_EQ(ResizeToBgr(nullptr, yuyv.get(), dst.data(), w, h, 3 * w), kRefocusOk);
    // With equal sizes the output has to match the plain converter byte for byte.
    ConvertYuyvToBgr(yuyv->plane[0], w, h, yuyv->pitch[0], expected.data(), 3 * w);
    EXPECT_EQ(dst, expected);
  }
  {
    ScopedImage nv21(w, h, kPixelFormatNv21);
    FillImageRandom(nv21.get(), 23);
    std::vector<uint8_t> dst(size_t(3 * w) * h), expected(dst.size());
    ASSERT_EQ(ResizeToBgr(nullptr, nv21.get(), dst.data(), w, h, 3 * w), kRefocusOk);
    ConvertNv21ToBgr(nv21->plane[0], nv21->pitch[0], nv21->plane[1], nv21->pitch[1], w, h, expected.data(), 3 * w);
    EXPECT_EQ(dst, expected);
  }
}

TEST(ResizeToBgr, RejectsBadArgumentsAndOtherFormatsWithoutWriting) {
  ScopedImage nv12(8, 8, kPixelFormatNv12);
  ScopedImage gray(8, 8, kPixelFormatGray);
  ScopedImage yv12(8, 8, kPixelFormatYv12);
  ImageDescriptor noChroma = *nv12;
  noChroma.plane[1] = nullptr;
  ImageDescriptor oddYuyv{};
  ScopedImage yuyv(8, 4, kPixelFormatYuyv);
  oddYuyv = *yuyv;
  oddYuyv.width = 7;
  ImageDescriptor wide = *nv12;
  // The descriptor claims 65538 columns over planes made for 8, so the refusal has to come before
  // any sample is read.
  wide.width = 65538;
  struct Case {
    const ImageDescriptor* src;
    bool dst;
    int32_t dw;
    int32_t dh;
    int32_t pitch;
    int expected;
  };
  // Apart from the formats that are not handled, which have their own code, each row breaks one
  // argument: a pitch of 11 is one byte short of 3 x 4, and an output width of 3 cannot be split
  // into pairs.
  const Case cases[] = {
      {nullptr, true, 4, 4, 12, kRefocusBadArgument},    {gray.get(), true, 4, 4, 12, kRefocusUnsupported},
      {yv12.get(), true, 4, 4, 12, kRefocusUnsupported}, {nv12.get(), false, 4, 4, 12, kRefocusBadArgument},
      {&noChroma, true, 4, 4, 12, kRefocusBadArgument},  {nv12.get(), true, 0, 4, 12, kRefocusBadArgument},
      {nv12.get(), true, 4, 0, 12, kRefocusBadArgument}, {nv12.get(), true, 3, 4, 12, kRefocusBadArgument},
      {nv12.get(), true, 4, 4, 11, kRefocusBadArgument}, {&oddYuyv, true, 4, 4, 12, kRefocusBadArgument},
      {&wide, true, 4, 4, 12, kRefocusBadArgument},
  };
  for (const Case& c : cases) {
    MarkedPlane dst(12, 4);
    EXPECT_EQ(ResizeToBgr(nullptr, c.src, c.dst ? dst.data() : nullptr, c.dw, c.dh, c.pitch), c.expected);
    EXPECT_EQ(dst.at(0, 0), MarkedPlane::kMarker);
    EXPECT_EQ(dst.FirstChangedOutside(), -1);
  }
}

TEST(ResizeToBgr, ReportsAFailedWorkBlockAndKeepsNothing) {
  testsupport::BlockManager mm;
  ScopedImage src(16, 12, kPixelFormatI420);
  FillImageRandom(src.get(), 31);
  MarkedPlane dst(3 * 8, 6);
  // Makes the first block request fail. The later call on the same manager succeeds, so the
  // failure is used up by one request.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(ResizeToBgr(mm.get(), src.get(), dst.data(), 8, 6, dst.pitch()), kRefocusNoMemory);
  EXPECT_EQ(dst.at(0, 0), MarkedPlane::kMarker);
  // No block may remain held after the failed call, nor after the successful one below.
  EXPECT_EQ(mm.inUse(), 0u);
  EXPECT_EQ(ResizeToBgr(mm.get(), src.get(), dst.data(), 8, 6, dst.pitch()), kRefocusOk);
  EXPECT_EQ(mm.inUse(), 0u);
  EXPECT_EQ(Inside(dst, 24, 6), Reference(*src, 8, 6));
}

}  // namespace
