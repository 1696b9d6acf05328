/*
 * Checks the doubling of planes and images against slow per-pixel definitions. ReferenceBilinear
 * and ReferenceUv build the wanted plane with the same padding fill as the output, so that
 * comparing whole buffers covers pixels and row gaps together. The plane tests run serially and
 * over a task pool. The image tests hold serial 2x results to the definitions, then use them as
 * the wanted bytes for pooled 2x and for 4x. Tests of failing memory arm NuMemTestFailNth and have
 * to disarm it with 0 afterwards.
 */
#include "refocus/resample/upscale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/image_bytes.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"
#include "support/test_plane.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

using testsupport::Plane;

// A one-byte plane with three bytes of padding a row, all `fill`.
Plane Padded(int32_t w, int32_t h, uint8_t fill = kUntouched) { return Plane(w, h, 1, 3, fill); }

// Output row r of the 3:1 upscale straight from its definition: the two
// nearest source rows weighted 3:1 (edges repeated) after the unrounded
// horizontal step, rounded once; the first and last rows horizontally only.
Plane ReferenceBilinear(const Plane& s) {
  const int32_t w = s.width, h = s.height;
  // Gives four times the horizontal value, so no precision is lost before the vertical step. For
  // the row {0, 255} the sums are 0, 255, 765 and 1020. The edge columns are handled first, which
  // also keeps a one-pixel row from reading a neighbour it lacks.
  auto hsum = [&](int32_t y, int32_t x) {
    if (x == 0) return 4 * s.at(0, y);
    if (x == 2 * w - 1) return 4 * s.at(w - 1, y);
    const int32_t left = (x - 1) / 2;
    return x % 2 ? 3 * s.at(left, y) + s.at(left + 1, y) : s.at(left, y) + 3 * s.at(left + 1, y);
  };
  Plane out = Padded(2 * w, 2 * h);
  for (int32_t r = 0; r < 2 * h; ++r) {
    for (int32_t x = 0; x < 2 * w; ++x) {
      if (r == 0 || r == 2 * h - 1) {
        out.at(x, r) = uint8_t((hsum(r == 0 ? 0 : h - 1, x) + 2) >> 2);
      } else {
        // Rows 1 and 2 both lie between source rows 0 and 1: row 1 takes them 3:1, row 2 takes
        // them 1:3. A one-row source never gets here, since its two output rows are the first and
        // the last.
        const int32_t upper = (r - 1) / 2;
        const int near = r % 2 ? 3 : 1;
        // Horizontal and vertical weights total 4 x 4 = 16, hence the shift by 4 with 8 as the
        // half.
        out.at(x, r) = uint8_t((near * hsum(upper, x) + (4 - near) * hsum(upper + 1, x) + 8) >> 4);
      }
    }
  }
  return out;
}

// Pairs: source pairs on the even positions, the others the rounded means of
// their neighbours, the last column and row repeated.
Plane ReferenceUv(const Plane& s) {
  const int32_t pairs = s.width / 2, h = s.height;
  Plane out = Padded(4 * pairs, 2 * h);
  for (int32_t r = 0; r < 2 * h; ++r) {
    // Even output rows set y1 to y0, and even positions set p1 to p0, so one four-term sum serves
    // all cases: 4v + 2 shifted right by 2 gives v back, and 2a + 2b + 2 gives the mean of a and b
    // rounded half up.
    const int32_t y0 = r / 2, y1 = r % 2 && y0 + 1 < h ? y0 + 1 : y0;
    for (int32_t q = 0; q < 2 * pairs; ++q) {
      const int32_t p0 = q / 2, p1 = q % 2 && p0 + 1 < pairs ? p0 + 1 : p0;
      for (int c = 0; c < 2; ++c) {
        const int sum = s.at(2 * p0 + c, y0) + s.at(2 * p1 + c, y0) + s.at(2 * p0 + c, y1) + s.at(2 * p1 + c, y1);
        out.at(2 * q + c, r) = uint8_t((sum + 2) >> 2);
      }
    }
  }
  return out;
}

TEST(Upscale2x, OneRowFixtures) {
  Plane src = Padded(2, 1);
  src.at(0, 0) = 0;
  src.at(1, 0) = 255;
  Plane dst = Padded(4, 2);
  std::vector<uint8_t> scratch(16 * 4);
  BilinearUpscale2x(nullptr, src.data(), 2, 1, src.pitch, dst.data(), 4, 2, dst.pitch, scratch.data());
  // From the sums 0, 255, 765 and 1020, each plus 2 and shifted right by 2. With one source row
  // both output rows are edge rows and come out alike.
  const int want[] = {0, 64, 191, 255};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y), want[x]) << x << ", " << y;

  Plane uv = Padded(4, 1);
  const int pairs[] = {10, 20, 30, 40};
  for (int32_t x = 0; x < 4; ++x) uv.at(x, 0) = uint8_t(pairs[x]);
  Plane uvOut = Padded(8, 2);
  InterleavedUvUpscale2x(nullptr, uv.data(), 2, 1, uv.pitch, uvOut.data(), 4, 2, uvOut.pitch);
  // Pairs (10, 20) and (30, 40) with their mean (20, 30) between them and the last pair repeated.
  const int wantUv[] = {10, 20, 20, 30, 30, 40, 30, 40};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(uvOut.at(x, y), wantUv[x]) << x << ", " << y;
}

struct SideCase {
  int32_t width, height;
};

class Upscale2xPlanes : public ::testing::TestWithParam<SideCase> {};

// Heights below 8 leave three bands empty, 20 rows split 4, 4, 4 and 8, odd
// heights leave the last band an odd count; every output row is written once
// and nothing beyond the rows (the gaps stay).
TEST_P(Upscale2xPlanes, EqualTheDefinitionWithAndWithoutAPool) {
  const SideCase c = GetParam();
  ScopedTaskPool pool;
  Plane src = Padded(c.width, c.height);
  // The random fill covers the row padding too, so an edge taken from beyond the row instead of
  // repeated would very likely change the result.
  FillRandomBytes(src.data(), src.bytes.size(), uint32_t(c.width * 17 + c.height));
  const Plane want = ReferenceBilinear(src);
  Plane uvSrc = Padded(2 * c.width, c.height);
  FillRandomBytes(uvSrc.data(), uvSrc.bytes.size(), uint32_t(c.width + c.height * 5));
  const Plane wantUv = ReferenceUv(uvSrc);
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    SCOPED_TRACE(p ? "pool" : "serial");
    Plane dst = Padded(2 * c.width, 2 * c.height);
    std::vector<uint8_t> scratch(size_t(16) * 2 * c.width);
    // The destination height is passed as 0, and for the pairs below the width as well, yet the
    // full plane is expected: the output extent has to follow from the source size.
    BilinearUpscale2x(p, src.data(), c.width, c.height, src.pitch, dst.data(), 2 * c.width, 0, dst.pitch,
                      scratch.data());
    EXPECT_EQ(dst.bytes, want.bytes);
    Plane uvDst = Padded(4 * c.width, 2 * c.height);
    InterleavedUvUpscale2x(p, uvSrc.data(), c.width, c.height, uvSrc.pitch, uvDst.data(), 0, 0, uvDst.pitch);
    EXPECT_EQ(uvDst.bytes, wantUv.bytes);
  }
}

std::string Upscale2xPlanesName(const SideCase& c) { return "From" + testsupport::SizeName(c.width, c.height); }

INSTANTIATE_TEST_SUITE_P(Sizes, Upscale2xPlanes,
                         ::testing::Values(SideCase{1, 1}, SideCase{1, 9}, SideCase{5, 1}, SideCase{3, 2},
                                           SideCase{9, 7}, SideCase{8, 8}, SideCase{17, 20}, SideCase{11, 23},
                                           SideCase{30, 37}),
                         testsupport::NamedBy(&Upscale2xPlanesName));

TEST(Upscale2x, NoBandRecordsWritesNothing) {
  ScopedTaskPool pool;
  // Filled with 9, not kUntouched, so even a plain copy into dst would show.
  Plane src = Padded(6, 12, 9);
  Plane dst = Padded(12, 24);
  std::vector<uint8_t> scratch(16 * 12);
  // Fails the first block request that follows. It is armed anew before the second call so that
  // each function meets a failure of its own.
  NuMemTestFailNth(nullptr, 1);
  BilinearUpscale2x(pool.get(), src.data(), 6, 12, src.pitch, dst.data(), 12, 24, dst.pitch, scratch.data());
  NuMemTestFailNth(nullptr, 1);
  InterleavedUvUpscale2x(pool.get(), src.data(), 3, 12, src.pitch, dst.data(), 6, 24, dst.pitch);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), kUntouched));
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const SideCase& c, std::ostream* out) { *out << Upscale2xPlanesName(c); }

// Whole images: luma by the 3:1 rule, NV chroma by copies and means, I420
// chroma by the 3:1 rule; sources lower than 16 rows too, whose pool bands
// need more scratch than dst.width x src.height.
TEST(UpscaleImage, DoublesAndQuadruplesEachPlaneByItsRule) {
  ScopedTaskPool pool;
  for (const uint32_t format : {kPixelFormatGray, kPixelFormatNv12, kPixelFormatNv21, kPixelFormatI420}) {
    for (const SideCase c : {SideCase{6, 4}, SideCase{10, 18}}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << c.width << "x" << c.height);
      ScopedImage src(c.width, c.height, format);
      FillImageRandom(src.get(), format + uint32_t(c.height));
      ScopedImage want2(2 * c.width, 2 * c.height, format), want4(4 * c.width, 4 * c.height, format);
      ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, src.get(), want2.get()), kRefocusOk);
      // The wanted 4x image is two serial doublings, the rounding of the first included.
      ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, want2.get(), want4.get()), kRefocusOk);
      // Serially the kernels match their definitions plane by plane.
      for (int plane = 0; plane < (format == kPixelFormatGray ? 1 : format == kPixelFormatI420 ? 3 : 2); ++plane) {
        // An NV chroma row holds c.width bytes, which are c.width / 2 pairs; an I420 chroma row
        // holds c.width / 2 single samples.
        const int32_t w = plane == 0 ? c.width : format == kPixelFormatI420 ? c.width / 2 : c.width;
        const int32_t h = plane == 0 ? c.height : c.height / 2;
        Plane s = Padded(w, h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) s.at(x, y) = PixelAt(*src, plane, x, y);
        const Plane ref = plane == 0 || format == kPixelFormatI420 ? ReferenceBilinear(s) : ReferenceUv(s);
        for (int32_t y = 0; y < 2 * h; ++y)
          for (int32_t x = 0; x < 2 * w; ++x) ASSERT_EQ(PixelAt(*want2, plane, x, y), ref.at(x, y)) << plane;
      }
      for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
        ScopedImage dst2(2 * c.width, 2 * c.height, format), dst4(4 * c.width, 4 * c.height, format);
        ASSERT_EQ(UpscaleImage2x(nullptr, p, src.get(), dst2.get()), kRefocusOk);
        EXPECT_TRUE(SameImageBytes(*dst2, *want2));
        ASSERT_EQ(UpscaleImage4x(nullptr, p, src.get(), dst4.get()), kRefocusOk);
        EXPECT_TRUE(SameImageBytes(*dst4, *want4));
      }
    }
  }
}

TEST(UpscaleImage, SizeThenMemoryThenFormat) {
  testsupport::BlockManager mm;
  ScopedImage gray(4, 4, kPixelFormatGray), narrow(7, 8, kPixelFormatGray), low(8, 7, kPixelFormatGray);
  ScopedImage gray2(8, 8, kPixelFormatGray), gray4(16, 16, kPixelFormatGray);
  // A 4x4 source needs exactly 8x8; 7x8 and 8x7 are each one short on one side.
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, gray.get(), narrow.get()), kRefocusBadArgument);
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, gray.get(), low.get()), kRefocusBadArgument);
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, nullptr, gray2.get()), kRefocusBadArgument);
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, gray.get(), nullptr), kRefocusBadArgument);
  EXPECT_EQ(UpscaleImage4x(mm.get(), nullptr, gray.get(), gray2.get()), kRefocusBadArgument);

  ScopedImage bgr(4, 4, kPixelFormatBgr), bgr2(8, 8, kPixelFormatBgr);
  FillImageRandom(bgr.get(), 8);
  ScopedImage untouched(8, 8, kPixelFormatBgr);
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, bgr.get(), bgr2.get()), kRefocusUnsupported);
  EXPECT_TRUE(SameImageBytes(*bgr2, *untouched));
  // The same unsupported image now reports the memory failure, so memory is requested before the
  // format is turned down.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(UpscaleImage2x(mm.get(), nullptr, bgr.get(), bgr2.get()), kRefocusNoMemory);
  NuMemTestFailNth(mm.get(), 0);

  // The temporary image, then the scratch of either doubling.
  for (long nth = 1; nth <= 3; ++nth) {
    NuMemTestFailNth(mm.get(), nth);
    EXPECT_EQ(UpscaleImage4x(mm.get(), nullptr, gray.get(), gray4.get()), kRefocusNoMemory) << nth;
    NuMemTestFailNth(mm.get(), 0);
    // Nothing may stay allocated: when the third request fails, the temporary image is already
    // held and has to be given back on the way out.
    EXPECT_EQ(mm.inUse(), 0u) << nth;
  }
  EXPECT_EQ(UpscaleImage4x(mm.get(), nullptr, gray.get(), gray4.get()), kRefocusOk);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
