#include "refocus/depth16_to_gray8.h"

#include <gtest/gtest.h>

#include <vector>

#include "refocus/refocus_result.h"
#include "tests/support/block_manager.h"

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
  NuMemTestFailNth(manager.get(), 1);
  EXPECT_EQ(Depth16ToGray8(manager.get(), src.data(), &gray, 1), kRefocusNoMemory);
  NuMemTestFailNth(manager.get(), 0);
}

// Rows wider than the image on both sides: every row lands where its own
// pitch says, and the padding bytes take no part in the range.
TEST(Depth16ImageToGray8, HonoursBothPitches) {
  const int32_t width = 3, height = 2, srcPitch = 10, dstPitch = 5;
  std::vector<uint8_t> src(srcPitch * height, 0);
  const uint16_t values[2][3] = {{100, 200, 300}, {400, 500, 65535}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      src[y * srcPitch + 2 * x] = values[y][x] & 0xFF;
      src[y * srcPitch + 2 * x + 1] = values[y][x] >> 8;
    }
  src[6] = src[7] = 0xFF;  // padding of row 0 that looks like a value
  src[8] = src[9] = 0;
  std::vector<uint8_t> dst(dstPitch * height, 9);
  ImageDescriptor in{kPixelFormatGray16, width, height, {src.data()}, {srcPitch}};
  ImageDescriptor out{kPixelFormatGray, width, height, {dst.data()}, {dstPitch}};
  ASSERT_EQ(Depth16ImageToGray8(nullptr, &in, &out), kRefocusOk);
  const std::vector<uint8_t> expected = {0, 63, 127, 9, 9, 191, 255, 255, 9, 9};
  EXPECT_EQ(dst, expected);
  out.format = kPixelFormatGray16;
  EXPECT_EQ(Depth16ImageToGray8(nullptr, &in, &out), kRefocusBadArgument);
}

}  // namespace
