/*
 * Checks which bytes CopyImage and CopyPlane write and which they leave alone. Destinations are
 * prefilled with 0xEE where gaps matter, so a byte written outside the wanted rows is noticed. The
 * parameterised test runs one case per pixel format with equal and with different pitches; the
 * single tests cover refusals, a null plane, planes shared by both images, and empty sizes.
 */
#include "refocus/image/image_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// An image whose plane p holds rows[p] rows of rowBytes[p] bytes (planes up to
// the first of 0 bytes), each row followed by `pad` bytes of `fill`.
TestImage WithRows(uint32_t format, int32_t width, int32_t height, const int32_t rowBytes[3], const int32_t rows[3],
                   int32_t pad, uint8_t fill) {
  std::vector<testsupport::PlaneShape> shapes;
  for (int p = 0; p < 3 && rowBytes[p] > 0; ++p) shapes.push_back({rowBytes[p], rows[p], 1});
  return TestImage(format, width, height, shapes, pad, fill);
}

// A rowBytes entry of 0 ends the list of planes, so formats with one or two planes fill the rest
// with zeros.
struct CopyCase {
  uint32_t format;
  int32_t width, height;
  int32_t rowBytes[3];  // bytes that must be copied per row of each plane
  int32_t rows[3];
};

class CopyImageFormats : public ::testing::TestWithParam<CopyCase> {};

// Every byte inside the copied rows arrives. With equal pitches a plane goes
// over in one block, row gaps included, up to the end of its last row; with
// different pitches row by row, the gaps untouched.
TEST_P(CopyImageFormats, CopiesExactlyThePixelRowsOfEachPlane) {
  const CopyCase& c = GetParam();
  // The source has gaps of 4 bytes: 4 in the destination makes the pitches equal, 0 makes them
  // differ.
  for (const int32_t dstPad : {4, 0}) {
    TestImage src = WithRows(c.format, c.width, c.height, c.rowBytes, c.rows, 4, 0);
    src.fillRandom(11);
    TestImage dst = WithRows(c.format, c.width, c.height, c.rowBytes, c.rows, dstPad, 0xEE);
    ASSERT_EQ(CopyImage(&src.image, &dst.image), kRefocusOk);
    for (int p = 0; p < 3 && c.rowBytes[p] > 0; ++p) {
      for (int32_t y = 0; y < c.rows[p]; ++y) {
        for (int32_t x = 0; x < c.rowBytes[p] + dstPad; ++x) {
          // For the 5x3 gray case the pitch is 9, and the block holds 2 * 9 + 5 = 23 bytes. The
          // gaps of rows 0 and 1 thus arrive with it, while the 4 bytes after the last row must
          // still be 0xEE.
          const bool blockGap = dstPad == 4 && y + 1 < c.rows[p];
          const uint8_t want = x < c.rowBytes[p] || blockGap ? src.planes[p].at(x, y) : 0xEE;
          ASSERT_EQ(dst.planes[p].at(x, y), want) << "plane " << p << " (" << x << ", " << y << ") pad " << dstPad;
        }
      }
    }
  }
}

// The format alone makes the name unique, as each format occurs once in the list below; the size
// is there for the reader.
std::string CopyImageFormatsName(const CopyCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const CopyCase& c, std::ostream* out) { *out << CopyImageFormatsName(c); }

// The chroma rows tell the layouts apart: at 6x4, I420 has 2 rows of 3 bytes in each chroma plane
// and I422 has 4, while NV12 has 2 rows of 6 bytes in a single plane.
INSTANTIATE_TEST_SUITE_P(
    Formats, CopyImageFormats,
    ::testing::Values(
        CopyCase{kPixelFormatGray, 5, 3, {5, 0, 0}, {3, 0, 0}}, CopyCase{kPixelFormatBgr, 3, 2, {9, 0, 0}, {2, 0, 0}},
        CopyCase{kPixelFormatRgb, 2, 2, {6, 0, 0}, {2, 0, 0}}, CopyCase{kPixelFormatYuyv, 4, 3, {8, 0, 0}, {3, 0, 0}},
        CopyCase{kPixelFormatUyvy, 2, 1, {4, 0, 0}, {1, 0, 0}}, CopyCase{kPixelFormatI420, 6, 4, {6, 3, 3}, {4, 2, 2}},
        CopyCase{kPixelFormatYv12, 4, 2, {4, 2, 2}, {2, 1, 1}}, CopyCase{kPixelFormatI422, 6, 4, {6, 3, 3}, {4, 4, 4}},
        CopyCase{kPixelFormatNv12, 6, 4, {6, 6, 0}, {4, 2, 0}}, CopyCase{kPixelFormatNv21, 4, 2, {4, 4, 0}, {2, 1, 0}},
        CopyCase{kPixelFormatNv16, 4, 2, {4, 4, 0}, {2, 2, 0}}, CopyCase{kPixelFormatNv61, 4, 2, {4, 4, 0}, {2, 2, 0}}),
    testsupport::NamedBy(&CopyImageFormatsName));

// I420 and YV12 of one size have planes of equal shape, but a plain copy would exchange the two
// chroma planes, so differing formats are refused.
TEST(CopyImage, RefusesMismatchesAndUnknownFormats) {
  ScopedImage i420(6, 4, kPixelFormatI420);
  ScopedImage yv12(6, 4, kPixelFormatYv12);
  ScopedImage shorter(6, 2, kPixelFormatI420);
  EXPECT_EQ(CopyImage(i420.get(), yv12.get()), kRefocusBadArgument);  // formats differ
  EXPECT_EQ(CopyImage(i420.get(), shorter.get()), kRefocusBadArgument);
  EXPECT_EQ(CopyImage(nullptr, i420.get()), kRefocusBadArgument);
  EXPECT_EQ(CopyImage(i420.get(), nullptr), kRefocusBadArgument);

  uint8_t px[16] = {};
  // Both images lie in one 16-byte buffer, 2 rows of 4 bytes each. They match in size and format,
  // which leaves the format itself as the reason for the refusal.
  const ImageDescriptor wide = DescribePlane(kPixelFormatGray16, 2, 2, px, 4);
  ImageDescriptor wideCopy = DescribePlane(kPixelFormatGray16, 2, 2, px + 8, 4);
  EXPECT_EQ(CopyImage(&wide, &wideCopy), kRefocusUnsupported);
}

// Planes are copied in order and the null one is met only on its turn. A refused copy can
// therefore have changed the destination already.
TEST(CopyImage, StopsAtAMissingPlaneKeepingThePlanesBeforeIt) {
  ScopedImage src(4, 2, kPixelFormatI420);
  ScopedImage dst(4, 2, kPixelFormatI420);
  src->plane[0][0] = 1;
  src->plane[1][0] = 2;
  src->plane[2][0] = 3;
  uint8_t* v = dst->plane[2];
  dst->plane[2] = nullptr;
  EXPECT_EQ(CopyImage(src.get(), dst.get()), kRefocusBadArgument);
  EXPECT_EQ(dst->plane[0][0], 1);
  EXPECT_EQ(dst->plane[1][0], 2);
  EXPECT_EQ(v[0], 0);
  // Puts the plane back before the ScopedImage is destroyed, so that it gets back the pointer it
  // started with.
  dst->plane[2] = v;
}

// A plane that both images share is left alone; the others are still copied.
TEST(CopyImage, SkipsSharedPlanes) {
  ScopedImage src(4, 2, kPixelFormatNv12);
  ScopedImage dst(4, 2, kPixelFormatNv12);
  src->plane[1][1] = 42;
  // Remembered and restored at the end; otherwise both ScopedImages would end their lives holding
  // the same luma plane.
  uint8_t* ownLuma = dst->plane[0];
  dst->plane[0] = src->plane[0];
  EXPECT_EQ(CopyImage(src.get(), dst.get()), kRefocusOk);
  EXPECT_EQ(dst->plane[1][1], 42);
  // An image copied onto itself shares each of its planes, which makes the call a success with
  // nothing to do.
  EXPECT_EQ(CopyImage(src.get(), src.get()), kRefocusOk);
  dst->plane[0] = ownLuma;
}

TEST(CopyPlane, CopiesRowsOfWholePixels) {
  const std::vector<uint8_t> src = RandomBytes(3 * 7, 5);
  std::vector<uint8_t> dst(3 * 9, 0xEE);
  // 3 pixels of 2 bytes make 6 bytes per row, less than either pitch. The last 3 bytes of each
  // destination row must stay 0xEE.
  ASSERT_EQ(CopyPlane(src.data(), 3, 3, 7, 2, dst.data(), 9), kRefocusOk);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(dst[y * 9 + x], x < 6 ? src[y * 7 + x] : 0xEE) << x << ", " << y;
  }
  std::vector<uint8_t> same(src);
  EXPECT_EQ(CopyPlane(same.data(), 3, 3, 7, 2, dst.data(), 7), kRefocusOk);  // equal pitches: one block
  // 20 is 2 * 7 + 6, the end of the last row's pixels; the gap byte after it is not part of the
  // copy and is not compared.
  EXPECT_TRUE(std::equal(same.begin(), same.begin() + 20, dst.begin()));
}

TEST(CopyPlane, RefusesNullAndLeavesOneSharedPlaneAndEmptySizesAlone) {
  std::vector<uint8_t> plane = RandomBytes(16, 3);
  const std::vector<uint8_t> before = plane;
  EXPECT_EQ(CopyPlane(nullptr, 2, 2, 4, 1, plane.data(), 4), kRefocusBadArgument);
  EXPECT_EQ(CopyPlane(plane.data(), 2, 2, 4, 1, nullptr, 4), kRefocusBadArgument);
  EXPECT_EQ(CopyPlane(plane.data(), 4, 4, 4, 1, plane.data(), 4), kRefocusOk);
  std::vector<uint8_t> dst(16, 0xEE);
  // Negative and zero sizes count as nothing to copy and succeed. The checks at the end confirm
  // that neither buffer was touched.
  EXPECT_EQ(CopyPlane(plane.data(), -2, 2, 4, -1, dst.data(), 4), kRefocusOk);
  EXPECT_EQ(CopyPlane(plane.data(), 2, 0, 4, 1, dst.data(), 4), kRefocusOk);
  EXPECT_EQ(plane, before);
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
}

}  // namespace
