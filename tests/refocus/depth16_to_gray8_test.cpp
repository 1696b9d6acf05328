/*
 * Converts 16-bit depth values to 8-bit grays and compares them with worked results, first as
 * plain runs of values and then as images with padded rows. The runs pass through one helper that
 * lays them out low byte first, while the image test writes the two bytes of each pixel itself.
 * Throughout, 65535 stays out of the range and comes out as 255.
 */
#include "refocus/depth16_to_gray8.h"

#include <gtest/gtest.h>

#include <vector>

#include "refocus/image/refocus_result.h"
#include "tests/support/block_manager.h"
#include "tests/support/test_image.h"

namespace {

std::vector<uint8_t> LittleEndian(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

TEST(Depth16ToGray8, StretchesTheValuesBetweenTheirMinimumAndMaximum) {
  struct Case {
    std::vector<uint16_t> values;
    std::vector<uint8_t> gray;
  };
  // The expected grays are (v - min) * 255 / (max - min) rounded down: 150 between 100 and 200
  // gives 127.5, hence 127. Equal values leave no span to divide by and give 0, or 255 when they
  // are 65535.
  const Case cases[] = {
      {{100, 200, 65535}, {0, 255, 255}}, {{100, 150, 200}, {0, 127, 255}},   {{65535, 65535}, {255, 255}},
      {{700, 700, 700}, {0, 0, 0}},       {{0, 65534, 65535}, {0, 255, 255}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = LittleEndian(c.values);
    std::vector<uint8_t> gray(c.values.size(), 9);
    ASSERT_EQ(Depth16ToGray8(nullptr, src.data(), gray.data(), static_cast<uint32_t>(gray.size())), kRefocusOk);
    EXPECT_EQ(gray, c.gray);
  }
}

TEST(Depth16ToGray8, WritesOverItsOwnSource) {
  std::vector<uint8_t> bytes = LittleEndian({300, 100, 200, 65535});
  ASSERT_EQ(Depth16ToGray8(nullptr, bytes.data(), bytes.data(), 4), kRefocusOk);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{255, 0, 127, 255}));
}

TEST(Depth16ToGray8, CountZeroDoesNothingAndMissingMemoryIsReported) {
  testsupport::BlockManager manager;
  uint8_t gray = 7;
  const std::vector<uint8_t> src = LittleEndian({1, 2});
  EXPECT_EQ(Depth16ToGray8(manager.get(), src.data(), &gray, 0), kRefocusOk);
  EXPECT_EQ(gray, 7);
  // Arms the manager so that its next allocation fails; the conversion of even one value needs a
  // block. The 0 afterwards disarms it.
  NuMemTestFailNth(manager.get(), 1);
  EXPECT_EQ(Depth16ToGray8(manager.get(), src.data(), &gray, 1), kRefocusNoMemory);
  NuMemTestFailNth(manager.get(), 0);
}

// Rows wider than the image on both sides: every row lands where its own
// pitch says, and the padding takes no part in the range.
TEST(Depth16ImageToGray8, HonoursBothPitches) {
  testsupport::TestImage src(kPixelFormatGray16, 3, 2, 4, 0xFF);  // padding that reads as 65535
  const uint16_t values[2][3] = {{100, 200, 300}, {400, 500, 65535}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      src.planes[0].at(x, y, 0) = values[y][x] & 0xFF;
      src.planes[0].at(x, y, 1) = values[y][x] >> 8;
    }
  testsupport::TestImage dst(kPixelFormatGray, 3, 2, 2, 9);
  ASSERT_EQ(Depth16ImageToGray8(nullptr, &src.image, &dst.image), kRefocusOk);
  // The range is 100 to 500, so 200 gives 100 * 255 / 400 = 63. The 9s are destination padding
  // that must survive.
  const std::vector<uint8_t> expected = {0, 63, 127, 9, 9, 191, 255, 255, 9, 9};
  EXPECT_EQ(dst.planes[0].bytes, expected);
  dst.image.format = kPixelFormatGray16;
  EXPECT_EQ(Depth16ImageToGray8(nullptr, &src.image, &dst.image), kRefocusBadArgument);
}

}  // namespace
