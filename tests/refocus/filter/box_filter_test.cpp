/*
 * Checks a single-plane box filter at three entry points: the core on raw planes, the selection by
 * kind and the wrapper for image descriptors. ReferenceBox produces the expected plane by brute
 * force, and ExpectSamePixelsAndGaps compares both the pixels and the bytes between rows. Literal
 * cases pin down the rounding, which the reference shares with the filter and so could not
 * question. The image tests take the core's output as their reference, and the last tests cover
 * refused arguments and failed allocations.
 */
#include "refocus/filter/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"
#include "support/test_plane.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

using testsupport::Plane;

// A plane of `width` x `height` pixels whose rows are `pad` bytes longer, the
// gaps filled with kUntouched so that a write past a row shows.
Plane Padded(int32_t w, int32_t h, int32_t pad = 3) { return Plane(w, h, 1, pad, kUntouched); }

// The mean straight from its definition: every window summed anew over the
// clamped coordinates, scaled by the truncated reciprocal and rounded.
Plane ReferenceBox(Plane& src, int32_t radius) {
  Plane out = Padded(src.width, src.height);
  const uint64_t side = 2 * uint64_t(radius) + 1;
  // Truncated on purpose, since the filter is expected to reproduce the loss exactly. Radius 2
  // gives 4194304 / 25 = 167772, and radius 0 gives 4194304, which returns the pixel unchanged.
  const uint64_t recip = (uint64_t{1} << 22) / (side * side);
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < src.width; ++x) {
      uint64_t sum = 0;
      // The offsets are 64-bit so that coordinate plus offset cannot overflow before the clamp
      // brings it back into the plane.
      for (int64_t dy = -radius; dy <= radius; ++dy) {
        const int32_t yy = int32_t(std::clamp<int64_t>(y + dy, 0, src.height - 1));
        for (int64_t dx = -radius; dx <= radius; ++dx) {
          sum += src.at(int32_t(std::clamp<int64_t>(x + dx, 0, src.width - 1)), yy);
        }
      }
      out.at(x, y) = uint8_t((sum * recip + (1u << 21)) >> 22);
    }
  }
  return out;
}

// Walks the whole pitch of got, so x runs on into the gap after each row. The gap is compared with
// kUntouched and not with want, because the two planes may have different pitches. A failed ASSERT
// leaves only this helper; the calling test goes on.
void ExpectSamePixelsAndGaps(Plane& got, Plane& want) {
  for (int32_t y = 0; y < got.height; ++y) {
    for (int32_t x = 0; x < got.pitch; ++x) {
      const uint8_t expected = x < got.width ? want.at(x, y) : kUntouched;
      ASSERT_EQ(got.at(x, y), expected) << "(" << x << ", " << y << ")";
    }
  }
}

struct BoxCase {
  int32_t width, height, radius;
};

class BoxFilterSizes : public ::testing::TestWithParam<BoxCase> {};

// Heights below 4 leave three pool bands empty, heights that 4 does not divide
// give the last band more rows, and radii beyond the plane repeat its edges
// further than the plane reaches.
TEST_P(BoxFilterSizes, EqualsTheWindowMeanWithAndWithoutAPoolAndInPlace) {
  const BoxCase c = GetParam();
  ScopedTaskPool pool;
  Plane src = Padded(c.width, c.height);
  // The seed depends only on the case, so a failure repeats with the same pixels. Only pixels are
  // filled: the in-place check below needs the gaps of the copied plane to hold kUntouched still.
  src.fillPixelsRandom(uint32_t(c.width * 131 + c.height * 7 + c.radius));
  Plane want = ReferenceBox(src, c.radius);
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    SCOPED_TRACE(p ? "pool" : "serial");
    // Five bytes of padding against the source's three, so that using one pitch for the other
    // plane gives wrong pixels.
    Plane dst = Padded(c.width, c.height, 5);
    ASSERT_EQ(BoxFilterCore(nullptr, p, src.data(), c.width, c.height, src.pitch, dst.data(), dst.pitch, c.radius),
              kRefocusOk);
    ExpectSamePixelsAndGaps(dst, want);
    // A fresh copy for each pass, because the filter overwrites it and src has to stay the input
    // that want was computed from.
    Plane inPlace = src;
    ASSERT_EQ(BoxFilterCore(nullptr, p, inPlace.data(), c.width, c.height, inPlace.pitch, inPlace.data(), inPlace.pitch,
                            c.radius),
              kRefocusOk);
    ExpectSamePixelsAndGaps(inPlace, want);
  }
}

std::string BoxFilterSizesName(const BoxCase& c) {
  return testsupport::SizeName(c.width, c.height) + "_Radius" + std::to_string(c.radius);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const BoxCase& c, std::ostream* out) { *out << BoxFilterSizesName(c); }

// Height 3 over four bands gives 0, 0, 0 and 3 rows, height 5 gives 1, 1, 1 and 2, and height 23
// gives 5, 5, 5 and 8. In the 2 x 19 case with radius 30 the window is 61 wide and covers the
// plane from every pixel.
INSTANTIATE_TEST_SUITE_P(Planes, BoxFilterSizes,
                         ::testing::Values(BoxCase{1, 1, 0}, BoxCase{1, 1, 3}, BoxCase{7, 1, 1}, BoxCase{5, 2, 2},
                                           BoxCase{9, 3, 1}, BoxCase{6, 4, 1}, BoxCase{13, 5, 2}, BoxCase{3, 6, 4},
                                           BoxCase{17, 7, 3}, BoxCase{33, 9, 5}, BoxCase{40, 30, 0}, BoxCase{37, 23, 7},
                                           BoxCase{64, 41, 12}, BoxCase{2, 19, 30}),
                         testsupport::NamedBy(&BoxFilterSizesName));

TEST(BoxFilterRounding, EdgeColumnsRepeatOutwards) {
  // Output column 0 sees its own column three times and column 1 three
  // times: six zeros and three 255s, 765 x 466033 rounded down by 2^22.
  Plane src = Padded(4, 3);
  src.fillPixels(255);
  for (int32_t y = 0; y < 3; ++y) src.at(0, y) = 0;
  Plane dst = Padded(4, 3);
  ASSERT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 4, 3, src.pitch, dst.data(), dst.pitch, 1), kRefocusOk);
  for (int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(dst.at(0, y), 85);
    // Column 1 sees one column of zeros and two of 255: 1530 x 466033 + 2097152 = 715127642, which
    // shifts down to 170. Column 2 no longer reaches the zeros and stays at 255.
    EXPECT_EQ(dst.at(1, y), 170);
    EXPECT_EQ(dst.at(2, y), 255);
  }
}

struct UniformCase {
  uint8_t value;
  int32_t radius;
  uint8_t expected;
};

// The truncated reciprocal keeps uniform planes up to radius 48, loses one
// from 49 on, and is 0 once the window holds more than 2^22 pixels.
TEST(BoxFilterRounding, UniformPlanesThroughTheTruncatedReciprocal) {
  // At radius 49 the window has 9801 pixels and the reciprocal is 427, cut from 427.9. For 227 the
  // sum is 2224827, and 2224827 x 427 + 2097152 = 952098281 lies just below 227 x 2^22 =
  // 952107008, hence 226. At radius 1023 the 4190209 pixels still give a reciprocal of 1, while
  // the 4198401 pixels at radius 1024 give 0.
  const UniformCase cases[] = {{227, 0, 227},  {255, 1, 255},  {1, 48, 1},       {227, 48, 227},
                               {255, 48, 255}, {227, 49, 226}, {255, 1023, 255}, {255, 1024, 0}};
  for (const UniformCase& c : cases) {
    Plane src = Padded(5, 4);
    src.fillPixels(c.value);
    Plane dst = Padded(5, 4);
    ASSERT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 5, 4, src.pitch, dst.data(), dst.pitch, c.radius),
              kRefocusOk);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(dst.at(x, y), c.expected) << int(c.value) << " radius " << c.radius;
  }
}

TEST(BoxFilterArguments, KindsOtherThanTheMeanTouchNothing) {
  Plane src = Padded(6, 5);
  src.fillPixelsRandom(3);
  Plane dst = Padded(6, 5);
  const std::vector<uint8_t> before = dst.bytes;
  // Kind 2 has a result of its own, unlike the numbers on either side of the range, which are bad
  // arguments. Callers can tell the two apart.
  EXPECT_EQ(BoxFilterByKind(nullptr, nullptr, src.data(), 6, 5, src.pitch, 2, dst.data(), dst.pitch, 1),
            kRefocusUnsupported);
  for (const int32_t kind : {0, 3, -1}) {
    EXPECT_EQ(BoxFilterByKind(nullptr, nullptr, src.data(), 6, 5, src.pitch, kind, dst.data(), dst.pitch, 1),
              kRefocusBadArgument);
  }
  EXPECT_EQ(dst.bytes, before);
  // The same destination is used after the refused calls, so kind 1 is shown to give the plain
  // mean with otherwise identical arguments.
  ASSERT_EQ(BoxFilterByKind(nullptr, nullptr, src.data(), 6, 5, src.pitch, 1, dst.data(), dst.pitch, 1), kRefocusOk);
  Plane want = ReferenceBox(src, 1);
  ExpectSamePixelsAndGaps(dst, want);
}

TEST(BoxFilterArguments, NullPlanesAndNegativeRadiiAreRefused) {
  Plane src = Padded(6, 5);
  Plane dst = Padded(6, 5);
  const std::vector<uint8_t> before = dst.bytes;
  // The pitch is written out as 9, the 6 pixels plus 3 bytes of padding, so that the null plane is
  // the only thing wrong with the call.
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, nullptr, 6, 5, 9, dst.data(), dst.pitch, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 6, 5, src.pitch, nullptr, 9, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 6, 5, src.pitch, dst.data(), dst.pitch, -1),
            kRefocusBadArgument);
  // An empty or negative size counts as nothing to do, not as an error: the call succeeds and
  // writes nothing.
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 0, 5, src.pitch, dst.data(), dst.pitch, 1), kRefocusOk);
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, src.data(), 6, -2, src.pitch, dst.data(), dst.pitch, 1), kRefocusOk);
  EXPECT_EQ(dst.bytes, before);
}

TEST(BoxFilterImage, FiltersPlaneZeroOfGrayAndNvImagesOnly) {
  ScopedTaskPool pool;
  for (const uint32_t format : {kPixelFormatGray, kPixelFormatNv12, kPixelFormatNv21}) {
    ScopedImage src(10, 6, format);
    FillRandomBytes(src->plane[0], size_t(src->pitch[0]) * 6, format);
    // Both NV formats keep their chroma in plane 1 at half the height, hence 3 rows for an image
    // of 6.
    if (format != kPixelFormatGray) FillRandomBytes(src->plane[1], size_t(src->pitch[1]) * 3, 99);
    ScopedImage dst(10, 6, format);
    ASSERT_EQ(BoxFilterImage(nullptr, pool.get(), src.get(), dst.get(), 2), kRefocusOk);
    // A packed 10 x 6 plane filtered serially by the core. This test therefore checks which plane
    // is filtered and with which pitch; the values themselves rest on the tests of the core above.
    std::vector<uint8_t> want(60);
    ASSERT_EQ(BoxFilterCore(nullptr, nullptr, src->plane[0], 10, 6, src->pitch[0], want.data(), 10, 2), kRefocusOk);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(dst->plane[0][y * dst->pitch[0] + x], want[size_t(y) * 10 + x]);
    if (format == kPixelFormatGray) continue;
    // Copied before the in-place call and over the full pitch, so a change in the row padding of
    // the chroma plane is noticed too.
    const std::vector<uint8_t> chroma(src->plane[1], src->plane[1] + size_t(src->pitch[1]) * 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(dst->plane[1][y * dst->pitch[1] + x], 0);
    // One descriptor as source and destination: in place, chroma kept.
    ASSERT_EQ(BoxFilterImage(nullptr, nullptr, src.get(), src.get(), 2), kRefocusOk);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(src->plane[0][y * src->pitch[0] + x], want[size_t(y) * 10 + x]);
    EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), src->plane[1]));
  }
}

TEST(BoxFilterImage, RefusesMismatchedMissingAndOtherFormats) {
  ScopedImage gray(8, 4, kPixelFormatGray);
  ScopedImage narrower(6, 4, kPixelFormatGray);
  ScopedImage lower(8, 2, kPixelFormatGray);
  ScopedImage nv12(8, 4, kPixelFormatNv12);
  ScopedImage nv21(8, 4, kPixelFormatNv21);
  ScopedImage bgr(8, 4, kPixelFormatBgr);
  ScopedImage i420(8, 4, kPixelFormatI420);
  // Copies only the descriptor, so clearing its plane leaves gray itself usable as the valid
  // partner.
  ImageDescriptor noPlane = *gray;
  noPlane.plane[0] = nullptr;
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, nullptr, gray.get(), 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, gray.get(), nullptr, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, &noPlane, gray.get(), 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, gray.get(), &noPlane, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, gray.get(), narrower.get(), 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, gray.get(), lower.get(), 1), kRefocusBadArgument);
  // Each of these formats is accepted when paired with itself, so it is the mismatch between
  // source and destination that is refused here.
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, nv12.get(), nv21.get(), 1), kRefocusBadArgument);
  // One image serves as both arguments, which leaves the format as the only possible reason for
  // refusal.
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, bgr.get(), bgr.get(), 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, i420.get(), i420.get(), 1), kRefocusBadArgument);
}

// The band block (pool), the scratch (serial) and the in-place temporary
// (caller's manager) each fail in turn; nothing is written and nothing is
// left allocated.
TEST(BoxFilterMemory, FailedAllocationsLeaveThePlanesAlone) {
  ScopedTaskPool pool;
  testsupport::BlockManager mm;
  Plane src = Padded(12, 9);
  src.fillPixelsRandom(5);
  const std::vector<uint8_t> original = src.bytes;
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    Plane dst = Padded(12, 9);
    const std::vector<uint8_t> before = dst.bytes;
    // Arms the hook for the null manager although mm is passed: the scratch and the band block do
    // not come from the caller's manager. The count goes back to 0 before the next checks.
    NuMemTestFailNth(nullptr, 1);
    EXPECT_EQ(BoxFilterCore(mm.get(), p, src.data(), 12, 9, src.pitch, dst.data(), dst.pitch, 2), kRefocusNoMemory);
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(dst.bytes, before);

    NuMemTestFailNth(nullptr, 1);
    // In place the temporary comes from mm, so this failure must also give back whatever was
    // already taken there, which the inUse check confirms.
    EXPECT_EQ(BoxFilterCore(mm.get(), p, src.data(), 12, 9, src.pitch, src.data(), src.pitch, 2), kRefocusNoMemory);
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(src.bytes, original);
    EXPECT_EQ(mm.inUse(), 0u);

    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(BoxFilterCore(mm.get(), p, src.data(), 12, 9, src.pitch, src.data(), src.pitch, 2), kRefocusNoMemory);
    NuMemTestFailNth(mm.get(), 0);
    EXPECT_EQ(src.bytes, original);
  }
  // A window whose scratch exceeds a 32-bit address space is out of memory,
  // not a wrapped size (64-bit hosts would really try to allocate it).
  if (sizeof(size_t) == 4) {
    Plane dst = Padded(12, 9);
    // The window side is 2 x 2147483647 + 1 = 4294967295, the largest value a 32-bit size_t holds,
    // so multiplying it by anything above 1 would wrap to a small size.
    EXPECT_EQ(BoxFilterCore(nullptr, pool.get(), src.data(), 12, 9, src.pitch, dst.data(), dst.pitch, INT32_MAX),
              kRefocusNoMemory);
  }
}

}  // namespace
