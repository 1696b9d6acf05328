/*
 * Pins down how CreateImage lays out, keeps, remakes and refuses images, and which records
 * CheckImage accepts. A parameterized suite compares plane offsets, pitches and zero fill with a
 * table of expected numbers. The later tests pass one record through several calls, so the planes
 * and shape left by one call are the input of the next. Where a BlockManager is used, its usage
 * count shows whether blocks are given back, and each image is released through the manager that
 * created it.
 */
#include "refocus/image/image_create.h"

#include <gtest/gtest.h>

#include <cstring>

#include "refocus/image/image_check.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"

namespace {

// One expected result: the request (format, width, height) and the numbers CreateImage must derive
// from it. An absent plane has offset -1, and its pitch must then be 0.
struct Layout {
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t pitch[3];
  ptrdiff_t offset[3];  // of each plane from plane 0; -1 for an absent plane
  // The sum of pitch times rows over the planes. I420 at 6x5 has 8 * 5 = 40 bytes of luma and two
  // chroma planes of 4 * 3 = 12, which makes 64.
  size_t blockBytes;
};

class CreateImageLayout : public ::testing::TestWithParam<Layout> {};

// The planes follow one another in the block; its size is where the last one ends.
TEST_P(CreateImageLayout, PlacesPlanesAndPitches) {
  const Layout& want = GetParam();
  ImageDescriptor image{};
  // A null manager is accepted. The assertion stops the case here on failure, because the checks
  // below read through the planes.
  ASSERT_EQ(CreateImage(nullptr, want.width, want.height, want.format, &image), kRefocusOk);
  EXPECT_EQ(image.format, want.format);
  EXPECT_EQ(image.width, want.width);
  EXPECT_EQ(image.height, want.height);
  for (int p = 0; p < 3; ++p) {
    if (want.offset[p] < 0) {
      EXPECT_EQ(image.plane[p], nullptr) << "plane " << p;
      EXPECT_EQ(image.pitch[p], 0) << "plane " << p;
      continue;
    }
    // This must stop the test, since the pointer difference below and the byte loop further down
    // need real planes.
    ASSERT_NE(image.plane[p], nullptr) << "plane " << p;
    EXPECT_EQ(image.plane[p] - image.plane[0], want.offset[p]) << "plane " << p;
    EXPECT_EQ(image.pitch[p], want.pitch[p]) << "plane " << p;
  }
  const size_t end = want.blockBytes;
  // No format in the table uses the fourth plane slot, so it must stay empty for each of them.
  EXPECT_EQ(image.plane[3], nullptr);
  EXPECT_EQ(image.pitch[3], 0);
  // Zero-filled over the whole block; the sanitizer build sees a block that is too small.
  for (size_t i = 0; i < end; ++i) ASSERT_EQ(image.plane[0][i], 0) << "byte " << i;
  std::memset(image.plane[0], 0x5A, end);
  // The image was created with a null manager, so it is released with one too.
  ReleaseImage(nullptr, &image);
}

// GoogleTest needs a distinct name for each case, so a new row must differ from the others in
// format or size. The two I420 rows differ only in height, 4 and 5.
std::string CreateImageLayoutName(const Layout& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const Layout& c, std::ostream* out) { *out << CreateImageLayoutName(c); }

// Row bytes are rounded up to a multiple of 4 and halved chroma sizes are rounded up, so odd sizes
// are allowed here. NV12 at 5x3 has pitch 8, luma of 8 * 3 = 24 bytes and 2 chroma rows of 8,
// which gives 40. YV12 at 7x3 has chroma 4 wide with 2 rows, so its planes start at 24 and 24 + 8
// = 32. I422 halves only the width: 3 chroma rows of 4 bytes put its last plane at 24 + 12 = 36.
// BGR at 5x2 needs 15 bytes a row and gets 16.
INSTANTIATE_TEST_SUITE_P(Formats, CreateImageLayout,
                         ::testing::Values(Layout{kPixelFormatNv12, 5, 3, {8, 8, 0}, {0, 24, -1}, 40},
                                           Layout{kPixelFormatNv21, 6, 4, {8, 8, 0}, {0, 32, -1}, 48},
                                           Layout{kPixelFormatI420, 6, 4, {8, 4, 4}, {0, 32, 40}, 48},
                                           Layout{kPixelFormatI420, 6, 5, {8, 4, 4}, {0, 40, 52}, 64},
                                           Layout{kPixelFormatYv12, 7, 3, {8, 4, 4}, {0, 24, 32}, 40},
                                           Layout{kPixelFormatI422, 6, 3, {8, 4, 4}, {0, 24, 36}, 48},
                                           Layout{kPixelFormatBgr, 5, 2, {16, 0, 0}, {0, -1, -1}, 32},
                                           Layout{kPixelFormatRgb, 4, 3, {12, 0, 0}, {0, -1, -1}, 36},
                                           Layout{kPixelFormatYuyv, 3, 2, {8, 0, 0}, {0, -1, -1}, 16},
                                           Layout{kPixelFormatUyvy, 2, 2, {4, 0, 0}, {0, -1, -1}, 8},
                                           Layout{kPixelFormatGray, 1, 1, {4, 0, 0}, {0, -1, -1}, 4},
                                           Layout{kPixelFormatGray, 9, 2, {12, 0, 0}, {0, -1, -1}, 24}),
                         testsupport::NamedBy(&CreateImageLayoutName));

TEST(CreateImage, RefusesBadArgumentsWithoutTouchingTheRecord) {
  ImageDescriptor image{};
  // Arbitrary non-zero marks, so that a refused call which cleared or filled the record would be
  // noticed.
  image.format = 0x1234;
  image.width = 77;
  const ImageDescriptor before = image;
  // Sizes of zero or less are bad arguments, while a sound size with a format that CreateImage
  // does not make is unsupported. NV16 is in the second group although CheckImage accepts it.
  const struct {
    int32_t width, height;
    uint32_t format;
    int result;
  } cases[] = {
      {0, 4, kPixelFormatGray, kRefocusBadArgument},
      {4, 0, kPixelFormatGray, kRefocusBadArgument},
      {-3, 4, kPixelFormatGray, kRefocusBadArgument},
      {4, 4, kPixelFormatGray16, kRefocusUnsupported},
      {4, 4, kPixelFormatNv16, kRefocusUnsupported},
      {4, 4, kPixelFormatNv61, kRefocusUnsupported},
      {4, 4, 0x302, kRefocusUnsupported},
  };
  // The same record goes through every case, so it must still equal the first snapshot after each
  // refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(CreateImage(nullptr, c.width, c.height, c.format, &image), c.result)
        << c.width << "x" << c.height << " format " << c.format;
    EXPECT_EQ(std::memcmp(&image, &before, sizeof image), 0);
  }
  EXPECT_EQ(CreateImage(nullptr, 4, 4, kPixelFormatGray, nullptr), kRefocusBadArgument);
}

TEST(CreateImage, KeepsAnImageOfTheSameShapeAndRemakesAnotherOnTheSameManager) {
  testsupport::BlockManager mm;
  ImageDescriptor image{};
  ASSERT_EQ(CreateImage(mm.get(), 8, 4, kPixelFormatNv12, &image), kRefocusOk);
  const size_t oneImage = mm.inUse();
  // Non-zero marks in both planes tell a kept image from a cleared one, because a new block would
  // read 0 here.
  image.plane[0][3] = 9;
  image.plane[1][5] = 7;
  const ImageDescriptor kept = image;

  ASSERT_EQ(CreateImage(mm.get(), 8, 4, kPixelFormatNv12, &image), kRefocusOk);
  // The snapshot includes the plane pointers, so equality means that the same block is still in
  // place, not just an image of equal shape.
  EXPECT_EQ(std::memcmp(&image, &kept, sizeof image), 0);
  EXPECT_EQ(image.plane[0][3], 9);
  EXPECT_EQ(image.plane[1][5], 7);
  EXPECT_EQ(mm.inUse(), oneImage);

  // Another format of the same size: the old block goes back first, and the
  // new one (which reuses its memory) is cleared.
  ASSERT_EQ(CreateImage(mm.get(), 8, 4, kPixelFormatNv21, &image), kRefocusOk);
  // NV21 at 8x4 needs 8 * 4 + 8 * 2 = 48 bytes, the same as NV12, so usage must be unchanged. A
  // higher count would mean that the old block was not returned.
  EXPECT_EQ(mm.inUse(), oneImage);
  EXPECT_EQ(image.plane[0][3], 0);
  EXPECT_EQ(image.plane[1][5], 0);

  // Now only the width differs, which must also remake the image: 10 bytes a row round up to a
  // pitch of 12.
  ASSERT_EQ(CreateImage(mm.get(), 10, 4, kPixelFormatNv21, &image), kRefocusOk);
  EXPECT_EQ(image.width, 10);
  EXPECT_EQ(image.pitch[0], 12);

  ReleaseImage(mm.get(), &image);
  EXPECT_EQ(mm.inUse(), 0u);
  // Releasing a real image resets the whole record, shape included, and not just its pointers.
  const ImageDescriptor empty{};
  EXPECT_EQ(std::memcmp(&image, &empty, sizeof image), 0);
}

TEST(CreateImage, ReportsAFailedAllocationWithOnlyTheShapeLeft) {
  testsupport::BlockManager mm;
  ImageDescriptor image{};
  ASSERT_EQ(CreateImage(mm.get(), 4, 4, kPixelFormatGray, &image), kRefocusOk);
  // Makes the manager's next allocation fail, which is the one for the I420 block. The gray image
  // above was created before this, so there is an old block to lose.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(CreateImage(mm.get(), 6, 4, kPixelFormatI420, &image), kRefocusNoMemory);
  EXPECT_EQ(mm.inUse(), 0u);  // the old block was freed before the attempt
  // The record takes the requested shape even though the call fails, so a caller must look at the
  // result or the planes, not at the width, to know whether an image exists.
  EXPECT_EQ(image.format, kPixelFormatI420);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.height, 4);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(image.plane[p], nullptr);
    EXPECT_EQ(image.pitch[p], 0);
  }
  // Nothing to release, and a later attempt succeeds.
  ReleaseImage(mm.get(), &image);
  // The record already names this format and size but has no planes, so matching shape alone must
  // not count as an existing image. The armed failure was used up by the earlier attempt.
  ASSERT_EQ(CreateImage(mm.get(), 6, 4, kPixelFormatI420, &image), kRefocusOk);
  ReleaseImage(mm.get(), &image);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(CreateImage, RefusesAPitchBeyondItsField) {
  ImageDescriptor image{};
  // A BGR row of this width needs 3 * 2147483647 = 6442450941 bytes, far more than a signed 32-bit
  // pitch can hold. With height 1, the row length alone is what gets refused.
  EXPECT_EQ(CreateImage(nullptr, 0x7FFFFFFF, 1, kPixelFormatBgr, &image), kRefocusBadArgument);
  EXPECT_EQ(image.plane[0], nullptr);
}

TEST(CreateImageLike, TakesTheModelsShapeButNotItsPitches) {
  testsupport::BlockManager mm;
  uint8_t outside[64] = {};
  // The pitch of 32 is deliberately wider than needed. The new image must get 8, which is 6
  // rounded up to a multiple of 4, and memory of its own.
  const ImageDescriptor model = DescribePlane(kPixelFormatI420, 6, 4, outside, 32);
  ImageDescriptor image{};
  ASSERT_EQ(CreateImageLike(mm.get(), &model, &image), kRefocusOk);
  EXPECT_EQ(image.format, kPixelFormatI420);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.height, 4);
  EXPECT_EQ(image.pitch[0], 8);
  EXPECT_NE(image.plane[0], outside);
  // The image still owns its block during both refusals. The usage of 0 after the release below
  // shows that neither call made it lose that block.
  EXPECT_EQ(CreateImageLike(mm.get(), nullptr, &image), kRefocusBadArgument);
  EXPECT_EQ(CreateImageLike(mm.get(), &model, nullptr), kRefocusBadArgument);
  ReleaseImage(mm.get(), &image);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(ReleaseImage, IgnoresEmptyImagesAndNull) {
  ReleaseImage(nullptr, nullptr);
  ImageDescriptor empty{};
  // A record without planes is left as it is, so the width survives. Releasing an image that has
  // planes clears the width as well.
  empty.width = 3;
  ReleaseImage(nullptr, &empty);
  EXPECT_EQ(empty.width, 3);
}

TEST(CheckImage, AppliesTheRulesOfEachFormat) {
  // Far smaller than the images described below, so CheckImage has to judge the record without
  // reading pixels.
  uint8_t bytes[4] = {};
  // CheckImage is stricter than CreateImage about parity: NV12 with an odd side is refused here,
  // yet CreateImage makes one of 5x3. Formats with chroma halved in both directions need both
  // sides even, YUYV and UYVY need only an even width, and gray, BGR and RGB take any parity.
  const struct {
    uint32_t format;
    int32_t width, height;
    int planes;
    int result;
  } cases[] = {
      {kPixelFormatNv12, 4, 3, 2, kRefocusBadArgument},  // odd height
      {kPixelFormatNv12, 3, 4, 2, kRefocusBadArgument},  // odd width
      {kPixelFormatNv12, 4, 4, 1, kRefocusBadArgument},  // no chroma plane
      {kPixelFormatNv12, 4, 4, 2, kRefocusOk},
      {kPixelFormatNv21, 4, 4, 2, kRefocusOk},
      {kPixelFormatNv16, 4, 2, 2, kRefocusOk},
      {kPixelFormatNv61, 4, 2, 2, kRefocusUnsupported},
      {kPixelFormatGray, 3, 5, 1, kRefocusOk},
      {kPixelFormatGray, 3, 5, 0, kRefocusBadArgument},
      {kPixelFormatBgr, 3, 5, 1, kRefocusOk},
      {kPixelFormatRgb, 3, 5, 1, kRefocusOk},
      {kPixelFormatYuyv, 4, 3, 1, kRefocusOk},           // odd height is fine
      {kPixelFormatUyvy, 3, 4, 1, kRefocusBadArgument},  // odd width
      {kPixelFormatI420, 4, 4, 2, kRefocusBadArgument},  // no V plane
      {kPixelFormatI420, 4, 4, 3, kRefocusOk},
      {kPixelFormatYv12, 4, 5, 3, kRefocusBadArgument},
      {kPixelFormatI422, 4, 4, 3, kRefocusOk},
      {kPixelFormatGray16, 4, 4, 1, kRefocusUnsupported},
      {0x302, 4, 4, 1, kRefocusUnsupported},
  };
  for (const auto& c : cases) {
    // Starting from zeros leaves the planes beyond the case's count null and the pitches 0. The
    // accepted rows therefore also show that a zero pitch is not refused.
    ImageDescriptor image{};
    image.format = c.format;
    image.width = c.width;
    image.height = c.height;
    for (int p = 0; p < c.planes; ++p) image.plane[p] = bytes + p;
    EXPECT_EQ(CheckImage(&image), c.result)
        << "format " << c.format << " " << c.width << "x" << c.height << ", " << c.planes << " planes";
  }
  EXPECT_EQ(CheckImage(nullptr), kRefocusBadArgument);
}

}  // namespace
