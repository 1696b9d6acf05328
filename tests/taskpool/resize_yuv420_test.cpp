/*
 * Checks the two-plane YUV 4:2:0 resize by comparing outputs computed in different ways. Whole
 * images go through Resized, which allocates the destination and the work area, runs one kernel
 * path and returns the destination bytes, so that the NEON and scalar paths can be compared byte
 * for byte. Below that level, the kernels of each ratio band are run on single rows against the
 * plain C row functions. The remaining tests tie the result to the gray resize, to a copy and to
 * exact halving, and check that refused calls leave the destination as it was.
 */
#include "taskpool/resize_yuv420.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/nv_image.h"
#include "taskpool/bilinear_rows.h"
#include "taskpool/bilinear_sampling.h"
#include "taskpool/resize_bilinear.h"
#include "taskpool/yuv420_rows.h"

namespace {

// Both planes of an image are stepped by one pitch: an even one that holds
// the chroma pairs of an odd width too.
NvImage MakeImage(int32_t w, int32_t h) {
  // Rounds an odd width up to the next even number: 33 gives 34, while 64 stays 64.
  const int32_t pitch = (w + 1) / 2 * 2;
  return NvImage(kPixelFormatNv21, w, h, pitch, pitch);
}

// A return value other than 0 is recorded as a failure but does not stop the call, so the bytes
// come back either way.
std::vector<uint8_t> Resized(KernelPath path, NvImage& src, int32_t dw, int32_t dh) {
  NvImage dst = MakeImage(dw, dh);
  // Nine 16-bit entries per destination column make the 18 * dw bytes passed below; 22 columns
  // need 198 entries, or 396 bytes. The element type also gives the 2-byte alignment without which
  // the resize returns -2.
  std::vector<uint16_t> work(9 * static_cast<size_t>(dw));
  EXPECT_EQ(ResizeYuv420On(path, reinterpret_cast<uint8_t*>(work.data()), 18 * dw, src.desc(), dst.desc()), 0);
  return dst.Bytes();
}

// Source size, then destination size. The ratio that picks a band is q = (dw << 16) / sw, cut to
// an integer: 20 to 22 columns gives 72089, and 4111 to 4522 gives 72088, one on each side of a
// limit.
struct Sizes {
  int32_t sw, sh, dw, dh;
};

// Every band, the band limits (q = 72088 | 72089, 36043 | 36044, 24247 |
// 24248, 18021 | 18022), exact 2:1 widths, odd source sizes, and rows whose
// last lookups would leave the source row.
const Sizes kCases[] = {
    {20, 6, 22, 4},   {4111, 4, 4522, 2}, {40, 6, 22, 4},   {1851, 3, 1018, 2}, {200, 5, 74, 4}, {573, 4, 212, 2},
    {80, 7, 22, 6},   {1171, 4, 322, 2},  {2, 2, 2, 2},     {2, 2, 64, 6},      {3, 5, 34, 10},  {17, 9, 16, 8},
    {31, 13, 48, 26}, {64, 32, 32, 16},   {65, 33, 24, 12}, {100, 50, 36, 18},  {257, 3, 70, 2}, {250, 40, 20, 8},
    {333, 21, 2, 2},  {48, 48, 48, 48},   {36, 10, 18, 6},  {88, 20, 44, 10},   {52, 9, 26, 4},
};

TEST(ResizeYuv420, NeonEqualsScalarInEveryBand) {
  uint32_t seed = 300;
  for (const Sizes& c : kCases) {
    NvImage src = MakeImage(c.sw, c.sh);
    src.FillRandom(seed++);
    // The assertion leaves the test at the first size that differs, so the sizes after it are not
    // run.
    ASSERT_EQ(Resized(KernelPath::kNeon, src, c.dw, c.dh), Resized(KernelPath::kScalar, src, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResizeYuv420, NeonEqualsScalarForRandomSizes) {
  std::mt19937 rng(31);
  for (int i = 0; i < 60; ++i) {
    const int32_t sw = RandomSide(rng, 2, 400), sh = RandomSide(rng, 2, 40);
    // Resized expects a return of 0, so the sides drawn here must be ones that the resize accepts;
    // a destination of 32 x 7, for instance, is refused in the last test. Each draw advances the
    // generator, so reordering these declarations changes the sizes tested.
    const int32_t dw = RandomSide(rng, 2, 500, true), dh = RandomSide(rng, 2, 40, true);
    NvImage src = MakeImage(sw, sh);
    src.FillRandom(1000 + i);
    ASSERT_EQ(Resized(KernelPath::kNeon, src, dw, dh), Resized(KernelPath::kScalar, src, dw, dh))
        << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

// Each limit is tried from both sides. The lower ends belong to the band above them: 72089 is
// already kUp, 36044 is k1x, 24248 is k2x and 18022 is k3x, and whatever lies below that is kAny,
// down to 0.
TEST(ResizeYuv420, BandLimitsPickTheKernelsOfTheirRatio) {
  struct Case {
    uint64_t q;
    YuvBand band;
  };
  for (const Case& c :
       {Case{72089, YuvBand::kUp}, Case{72088, YuvBand::k1x}, Case{36044, YuvBand::k1x}, Case{36043, YuvBand::k2x},
        Case{24248, YuvBand::k2x}, Case{24247, YuvBand::k3x}, Case{18022, YuvBand::k3x}, Case{18021, YuvBand::kAny},
        Case{0, YuvBand::kAny}, Case{1u << 20, YuvBand::kUp}}) {
    EXPECT_EQ(YuvBandFor(c.q), c.band) << c.q;
  }
  // kAny has no kernel table, so a caller must test for null before using the result. The row test
  // below dereferences it unchecked and therefore leaves kAny out of its loop.
  EXPECT_EQ(YuvBandKernelsFor(YuvBand::kAny), nullptr);
}

// Each band's lookup kernels, run on every ratio whose loads they can hold,
// give the bytes of the byte-gathering definition.
TEST(ResizeYuv420, EveryBandKernelGivesTheSameRows) {
  const int32_t sw = 300;
  const std::vector<uint8_t> row = RandomBytes(sw, 17);
  // With 300 source columns these widths fall into each band that has kernels: 90 and 100 into
  // k3x, 130 into k2x, 170 to 300 into k1x, 400 and 700 into kUp. They are all even, so dw / 2
  // pairs fill the chroma row exactly.
  for (int32_t dw : {90, 100, 130, 170, 250, 300, 400, 700}) {
    std::vector<uint16_t> x0(dw), x1(dw), w(dw), expected(dw), got(dw);
    std::vector<uint8_t> rel0(dw), rel1(dw);
    // The reference and the kernels read the same column tables, so a difference between them
    // comes from the kernels or their offsets.
    BuildCenteredColumns(sw, dw, x0.data(), x1.data(), w.data());
    InterpolateRowU8_C(row.data(), expected.data(), dw, x0.data(), x1.data(), w.data());
    std::vector<uint16_t> index(dw / 2);
    // Pair i takes the source column of luma column 2i and clears its low bit to land on the first
    // byte of a chroma pair: column 7 reads bytes 6 and 7.
    for (int32_t i = 0; i < dw / 2; ++i) index[i] = static_cast<uint16_t>(x0[2 * i] & ~1u);
    std::vector<uint8_t> chromaExpected(dw), chromaGot(dw), shuffle(dw);
    YuvChromaRow_C(row.data(), chromaExpected.data(), dw / 2, index.data(), nullptr);
    for (YuvBand band : {YuvBand::kUp, YuvBand::k1x, YuvBand::k2x, YuvBand::k3x}) {
      const YuvBandKernels* k = YuvBandKernelsFor(band);
      // This must run before the kernel, since it fills rel0 and rel1. It returns how many columns
      // from the left the kernel may produce; the columns after that stay unwritten here and are
      // not compared.
      const int luma =
          BuildYuvLumaOffsets(x0.data(), x1.data(), dw, k->lumaGroup, k->lumaSpan, sw, rel0.data(), rel1.data());
      k->luma(row.data(), got.data(), luma, x0.data(), x1.data(), w.data(), rel0.data(), rel1.data());
      for (int i = 0; i < luma; ++i) ASSERT_EQ(got[i], expected[i]) << dw << " band " << int(band) << " at " << i;
      const int pairs = BuildYuvChromaShuffle(index.data(), dw / 2, k->chromaGroup, k->chromaSpan, sw, shuffle.data());
      k->chroma(row.data(), chromaGot.data(), pairs, index.data(), shuffle.data());
      for (int i = 0; i < 2 * pairs; ++i) ASSERT_EQ(chromaGot[i], chromaExpected[i]) << dw << " band " << int(band);
      // A band whose loads hold this ratio stops only where its loads would
      // leave the row.
      if (YuvBandFor((uint64_t(dw) << 16) / sw) <= band) {
        // Counts the columns and pairs, from the left, whose whole load still ends inside the
        // 300-byte row.
        int lumaInRow = 0, pairsInRow = 0;
        while (lumaInRow < dw && x0[lumaInRow] + k->lumaSpan <= sw) ++lumaInRow;
        while (pairsInRow < dw / 2 && index[pairsInRow] + k->chromaSpan <= sw) ++pairsInRow;
        // A kernel works in whole groups, so it may fall short of the count by less than one
        // group. With a group of 8 and 93 columns in the row, 86 would pass and 85 would not.
        EXPECT_GT(luma, lumaInRow - k->lumaGroup) << dw << " band " << int(band);
        EXPECT_GT(pairs, pairsInRow - k->chromaGroup) << dw << " band " << int(band);
      }
    }
  }
}

TEST(ResizeYuv420, LumaIsTheGrayResizeOfTheLumaPlane) {
  for (const Sizes& c : {Sizes{64, 40, 30, 18}, Sizes{33, 17, 80, 36}, Sizes{200, 100, 100, 50}}) {
    NvImage src = MakeImage(c.sw, c.sh);
    src.FillRandom(7);
    const std::vector<uint8_t> yuv = Resized(KernelPath::kNeon, src, c.dw, c.dh);
    std::vector<uint8_t> gray(size_t(c.dw) * c.dh);
    // The gray resize needs five 16-bit entries per column, hence the 10 * dw bytes, where the
    // two-plane resize needs nine.
    std::vector<uint16_t> work(5 * size_t(c.dw));
    ASSERT_EQ(ResizeBilinearGray(reinterpret_cast<uint8_t*>(work.data()), 10 * c.dw, src.luma(), c.sw, c.sh,
                                 src.lumaPitch(), gray.data(), c.dw, c.dh, c.dw),
              0);
    // The destination widths 30, 80 and 100 are even, so the pitch equals the width and the luma
    // plane is exactly the first dw * dh bytes.
    EXPECT_EQ(std::vector<uint8_t>(yuv.begin(), yuv.begin() + gray.size()), gray);
  }
}

TEST(ResizeYuv420, SameSizeIsACopy) {
  NvImage src = MakeImage(46, 22);
  src.FillRandom(8);
  EXPECT_EQ(Resized(KernelPath::kNeon, src, 46, 22), src.Bytes());
}

TEST(ResizeYuv420, HalfSizeTakesEveryOtherChromaPair) {
  const int32_t w = 64, h = 32;
  NvImage src = MakeImage(w, h);
  src.FillRandom(9);
  const std::vector<uint8_t> dst = Resized(KernelPath::kNeon, src, w / 2, h / 2);
  // The destination is 32 x 16 with a pitch of 32, so its chroma starts at byte 512.
  const uint8_t* chroma = dst.data() + (w / 2) * (h / 2);
  for (int32_t r = 0; r < h / 4; ++r) {
    // Destination row pair r samples source row 4r + 1 (centre-aligned), whose
    // chroma row is 2r; pair i is source pair 2i.
    for (int32_t i = 0; i < w / 4; ++i) {
      for (int k = 0; k < 2; ++k) {
        // For r = 1, i = 3, k = 0 this compares destination chroma byte 38 with byte 12 of source
        // chroma row 2, which is the first byte of source pair 6.
        ASSERT_EQ(chroma[r * (w / 2) + 2 * i + k], src.chroma()[2 * r * src.chromaPitch() + 4 * i + k])
            << r << "," << i;
      }
    }
  }
}

TEST(ResizeYuv420, RefusedCallsWriteNothing) {
  NvImage src = MakeImage(64, 32);
  src.FillRandom(10);
  // Large enough for the 641-column case as well, so that call is refused for its sizes and not
  // for a short work area.
  std::vector<uint16_t> work(9 * 642);
  uint8_t* w = reinterpret_cast<uint8_t*>(work.data());
  // The cases that expect -2 have one wrong argument each, such as a work area one byte short, an
  // odd work address or a height of 7. A null work area gives -1, and a destination height of 0
  // succeeds without writing.
  struct Case {
    int32_t expected;
    uint8_t* work;
    uint32_t workBytes;
    int32_t sw, sh, dw, dh;
  };
  for (const Case& c :
       {Case{-2, w, 18 * 641, 64, 32, 641, 8}, Case{-2, w, 18 * 32 - 1, 64, 32, 32, 8},
        Case{-2, w + 1, 18 * 32, 64, 32, 32, 8}, Case{-2, w, 18 * 32, 64, 32, 32, 7},
        Case{-2, w, 18 * 32, 1, 32, 32, 8}, Case{-2, w, 18 * 32, 64, 1, 32, 8}, Case{-2, w, 18 * 32, 64, 32, -2, 8},
        Case{-1, nullptr, 18 * 32, 64, 32, 32, 8}, Case{0, w, 18 * 32, 64, 32, 32, 0}}) {
    // Only the described size changes; the pixels allocated for 64 x 32 stay. The last case sets
    // 64 x 32 again, which the calls after the loop rely on.
    src.desc()->width = c.sw;
    src.desc()->height = c.sh;
    // Sizes of 0 and -2 cannot be allocated, so the image is made at least 2 x 2 and the size
    // under test is written into its descriptor afterwards.
    NvImage dst = MakeImage(std::max(c.dw, 2), std::max(c.dh, 2));
    const std::vector<uint8_t> before = dst.Bytes();
    dst.desc()->width = c.dw;
    dst.desc()->height = c.dh;
    EXPECT_EQ(ResizeYuv420(c.work, c.workBytes, src.desc(), dst.desc()), c.expected) << c.dw << "x" << c.dh;
    // The first snapshot was taken with this size, so it is put back before the second one.
    dst.desc()->width = std::max(c.dw, 2);
    dst.desc()->height = std::max(c.dh, 2);
    EXPECT_EQ(dst.Bytes(), before);
  }
  NvImage dst = MakeImage(32, 16);
  // A destination without its chroma plane is refused with -1, as is a missing source descriptor.
  dst.desc()->plane[1] = nullptr;
  EXPECT_EQ(ResizeYuv420(w, 18 * 32, src.desc(), dst.desc()), -1);
  EXPECT_EQ(ResizeYuv420(w, 18 * 32, nullptr, dst.desc()), -1);
}

}  // namespace
