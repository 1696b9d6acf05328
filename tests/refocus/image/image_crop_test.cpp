/*
 * Checks that CropImageView returns a window onto an existing image, with plane pointers moved
 * into the source and pitches unchanged. The fixture owns the one source frame and frees it after
 * each test, while views own nothing and are not released. The tests cover clamping, the byte
 * offsets of each croppable format, and the rectangles, outputs and sources that must be refused.
 */
#include "refocus/image/image_crop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "support/engine_images.h"

namespace {

class CropImageViewTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseImage(nullptr, &frame_); }
  // Returns a reference to the fixture's single frame, so a second call changes what an earlier
  // reference shows. EXPECT is used because GoogleTest's ASSERT macros need a function that
  // returns void.
  ImageDescriptor& Frame(int32_t width, int32_t height, uint32_t format) {
    EXPECT_EQ(CreateImage(nullptr, width, height, format, &frame_), kRefocusOk);
    return frame_;
  }
  ImageDescriptor frame_{};
};

TEST_F(CropImageViewTest, ClampsTheRectangleAndPointsIntoNv12Planes) {
  const ImageDescriptor& frame = Frame(640, 480, kPixelFormatNv12);
  // The order is left, top, right, bottom, with right and bottom exclusive. Clamped to 640x480
  // this becomes {0, 2, 640, 10}, hence a view of 640x8.
  const int32_t rect[4] = {-4, 2, 1000, 10};
  ImageDescriptor view{};
  ASSERT_EQ(CropImageView(&frame, rect, &view), kRefocusOk);
  EXPECT_EQ(view.format, kPixelFormatNv12);
  EXPECT_EQ(view.width, 640);
  EXPECT_EQ(view.height, 8);
  EXPECT_EQ(view.plane[0], frame.plane[0] + 2 * 640);
  // NV12 chroma has half the rows, so top edge 2 becomes chroma row 1.
  EXPECT_EQ(view.plane[1], frame.plane[1] + 1 * 640);
  EXPECT_EQ(view.pitch[0], frame.pitch[0]);
  EXPECT_EQ(view.pitch[1], frame.pitch[1]);
  EXPECT_EQ(view.plane[2], nullptr);
  EXPECT_EQ(view.pitch[2], 0);
}

TEST_F(CropImageViewTest, OffsetsEachFormatByItsPixelSizeAndChromaSubsampling) {
  const int32_t rect[4] = {4, 3, 10, 7};  // an odd top edge needs no parity
  struct {
    uint32_t format;
    // Row times pitch plus column bytes. For I420 the chroma row is 3 / 2 = 1 and the column 4 / 2
    // = 2, giving 1 * 8 + 2. NV21 interleaves two bytes per chroma pair, so its column stays at 4
    // bytes, and BGR needs 4 * 3 = 12.
    ptrdiff_t offset[3];  // from each source plane, in bytes
  } const cases[] = {
      {kPixelFormatGray, {3 * 16 + 4, -1, -1}},
      {kPixelFormatBgr, {3 * 48 + 12, -1, -1}},
      {kPixelFormatNv21, {3 * 16 + 4, 1 * 16 + 4, -1}},
      {kPixelFormatI420, {3 * 16 + 4, 1 * 8 + 2, 1 * 8 + 2}},
  };
  for (const auto& c : cases) {
    ReleaseImage(nullptr, &frame_);
    const ImageDescriptor& frame = Frame(16, 12, c.format);
    ImageDescriptor view{};
    ASSERT_EQ(CropImageView(&frame, rect, &view), kRefocusOk) << "format " << c.format;
    EXPECT_EQ(view.width, 6);
    EXPECT_EQ(view.height, 4);
    for (int p = 0; p < 4; ++p) {
      // The bound on p comes first because the table holds three offsets while a record has four
      // planes.
      if (p < 3 && c.offset[p] >= 0) {
        EXPECT_EQ(view.plane[p] - frame.plane[p], c.offset[p]) << "format " << c.format << " plane " << p;
        EXPECT_EQ(view.pitch[p], frame.pitch[p]);
      } else {
        EXPECT_EQ(view.plane[p], nullptr);
        EXPECT_EQ(view.pitch[p], 0);
      }
    }
  }
}

TEST_F(CropImageViewTest, RefusesWhatCannotBeAView) {
  const ImageDescriptor& frame = Frame(16, 8, kPixelFormatNv12);
  // For NV12 the left and right edges must be even. A rectangle that lies outside the image is
  // empty once clamped, and is refused like one without width or height.
  const struct {
    int32_t rect[4];
    const char* why;
  } cases[] = {
      {{1, 0, 8, 4}, "odd left edge"},
      {{0, 0, 7, 4}, "odd right edge"},
      {{4, 2, 4, 6}, "no width"},
      {{0, 6, 8, 6}, "no height"},
      {{20, 0, 30, 4}, "right of the image"},
      {{0, -9, 8, -1}, "above the image"},
      {{0, 0, INT32_MIN, 4}, "reversed far beyond"},
  };
  for (const auto& c : cases) {
    ImageDescriptor view{};
    EXPECT_EQ(CropImageView(&frame, c.rect, &view), kRefocusBadArgument) << c.why;
    EXPECT_EQ(view.plane[0], nullptr) << c.why;
  }
  const int32_t rect[4] = {0, 0, 8, 4};
  EXPECT_EQ(CropImageView(&frame, nullptr, nullptr), kRefocusBadArgument);
  EXPECT_EQ(CropImageView(&frame, rect, nullptr), kRefocusBadArgument);
  // The rectangle is good, so the refusal comes from the output: a record that already has a plane
  // is not overwritten, as that could drop the last pointer to its block.
  ImageDescriptor held{};
  held.plane[0] = frame.plane[0];
  EXPECT_EQ(CropImageView(&frame, rect, &held), kRefocusBadArgument);
}

TEST_F(CropImageViewTest, PassesOnTheSourceCheckAndRefusesOtherFormats) {
  const int32_t rect[4] = {0, 0, 2, 2};
  ImageDescriptor view{};
  uint8_t px[32] = {};
  // Luma fills 4 * 3 = 12 bytes and chroma starts right after it, so the odd height is the only
  // thing wrong with this source.
  ImageDescriptor odd = DescribePlane(kPixelFormatNv12, 4, 3, px, 4);
  odd.plane[1] = px + 12;
  odd.pitch[1] = 4;
  EXPECT_EQ(CropImageView(&odd, rect, &view), kRefocusBadArgument);
  const ImageDescriptor wide = DescribePlane(kPixelFormatGray16, 4, 4, px, 8);
  EXPECT_EQ(CropImageView(&wide, rect, &view), kRefocusUnsupported);
  EXPECT_EQ(CropImageView(nullptr, rect, &view), kRefocusBadArgument);
  // CheckImage accepts these formats at 4x4, but cropping does not support them and answers with a
  // bad argument, not with the unsupported code that Gray16 gets.
  for (const uint32_t format : {kPixelFormatYv12, kPixelFormatYuyv, kPixelFormatRgb}) {
    ReleaseImage(nullptr, &frame_);
    const ImageDescriptor& frame = Frame(4, 4, format);
    EXPECT_EQ(CropImageView(&frame, rect, &view), kRefocusBadArgument) << "format " << format;
  }
}

}  // namespace
