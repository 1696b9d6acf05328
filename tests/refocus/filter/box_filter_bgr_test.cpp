/*
 * Checks a box filter on packed three-channel images against a mean summed pixel by pixel,
 * serially and with a task pool, into a separate image and in place. WindowMean works out the
 * expected byte from the source, so the source must still hold its original pixels when it is
 * called. The other tests pass mismatched images and make allocations fail one at a time, then
 * compare the image with a byte copy taken beforehand.
 */
#include "refocus/filter/box_filter_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// The mean of the (2r + 1)^2 window of channel c with edges repeated, as the
// box filter rounds it.
uint8_t WindowMean(const TestImage& image, int32_t x, int32_t y, int32_t c, int32_t r) {
  const int32_t w = image.image.width, h = image.image.height;
  uint32_t sum = 0;
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx) {
      sum += image.planes[0].at(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), c);
    }
  const uint64_t side = 2 * uint64_t(r) + 1;
  // The division truncates, and the 2^21 added below rounds the scaled sum to nearest. Radius 1
  // gives 4194304 / 9 = 466033; nine pixels of 255 give 2295 x 466033 + 2097152, which shifts down
  // to 255.
  const uint64_t reciprocal = (uint64_t{1} << 22) / (side * side);
  return uint8_t((sum * reciprocal + (uint64_t{1} << 21)) >> 22);
}

TEST(BoxFilterBgrImage, FiltersEachChannelOnItsOwn) {
  ScopedTaskPool pool(4);
  for (uint32_t format : {kPixelFormatBgr, kPixelFormatRgb}) {
    for (int32_t radius : {0, 1, 3}) {
      for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
        TestImage src(format, 37, 21, 5, 0xA5);
        src.fillRandom(uint32_t(radius + 7));
        // Padding width and fill byte both differ from the source's, so a mixed-up pitch or row
        // gaps copied along with the pixels would show.
        TestImage dst(format, 37, 21, 2, 0xEE);
        ASSERT_EQ(BoxFilterBgrImage(nullptr, p, &src.image, &dst.image, radius), kRefocusOk);
        for (int32_t y = 0; y < 21; ++y) {
          for (int32_t x = 0; x < 37; ++x)
            for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(dst.planes[0].at(x, y, c), WindowMean(src, x, y, c, radius));
          for (int32_t x = 37 * 3; x < dst.planes[0].pitch; ++x)
            ASSERT_EQ(dst.planes[0].bytes[size_t(y) * dst.planes[0].pitch + x], 0xEE);
        }
        // In place, the same.
        TestImage inPlace = src;
        ASSERT_EQ(BoxFilterBgrImage(nullptr, p, &inPlace.image, &inPlace.image, radius), kRefocusOk);
        for (int32_t y = 0; y < 21; ++y)
          for (int32_t x = 0; x < 37 * 3; ++x)
            ASSERT_EQ(inPlace.planes[0].at(x / 3, y, x % 3), dst.planes[0].at(x / 3, y, x % 3));
      }
    }
  }
}

TEST(BoxFilterBgrImage, RefusesImagesItCannotSplit) {
  // Each of these two partners differs from bgr in one respect: other is a row taller, and rgb has
  // the same size but another format.
  TestImage bgr(kPixelFormatBgr, 16, 8), other(kPixelFormatBgr, 16, 9), rgb(kPixelFormatRgb, 16, 8);
  TestImage gray(kPixelFormatGray, 16, 8), nv21(kPixelFormatNv21, 16, 8), yuyv(kPixelFormatYuyv, 16, 8);
  bgr.fillRandom(3);
  const std::vector<uint8_t> before = bgr.planes[0].bytes;
  ImageDescriptor noPlane = bgr.image;
  noPlane.plane[0] = nullptr;
  EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, nullptr, &bgr.image, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, &bgr.image, nullptr, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, &noPlane, &bgr.image, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, &other.image, &bgr.image, 1), kRefocusBadArgument);
  EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, &rgb.image, &bgr.image, 1), kRefocusBadArgument);
  for (TestImage* image : {&gray, &nv21, &yuyv}) {
    EXPECT_EQ(BoxFilterBgrImage(nullptr, nullptr, &image->image, &image->image, 1), kRefocusBadArgument)
        << std::hex << image->image.format;
  }
  EXPECT_EQ(bgr.planes[0].bytes, before);
}

TEST(BoxFilterBgrImage, ChannelImagesFromTheManager) {
  testsupport::BlockManager mm;
  TestImage bgr(kPixelFormatBgr, 16, 8);
  bgr.fillRandom(4);
  const std::vector<uint8_t> before = bgr.planes[0].bytes;
  // The three channel images, then the box filter's temporary of each channel.
  for (long n = 1; n <= 6; ++n) {
    NuMemTestFailNth(mm.get(), n);
    // Source and destination are the same image, so its pixels may be written only once the sixth
    // and last allocation has succeeded.
    EXPECT_EQ(BoxFilterBgrImage(mm.get(), nullptr, &bgr.image, &bgr.image, 1), kRefocusNoMemory) << n;
    NuMemTestFailNth(mm.get(), 0);
    EXPECT_EQ(bgr.planes[0].bytes, before);
    EXPECT_EQ(mm.inUse(), 0u);
  }
}

}  // namespace
