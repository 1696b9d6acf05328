// Fixed-point bilinear resize and planar float conversion of network inputs.
#include <gtest/gtest.h>

#include <vector>

#include "face/input/network_input.h"
#include "platform/nu_mem.h"

namespace {

// Checks the two steps that turn an 8-bit interleaved picture into network input: the bilinear
// resize, then the conversion to separate float planes selected by a layout code. Small hand-made
// pictures give results that can be worked out by hand. The error cases compare return codes, and
// where output is at stake they start from a known fill, so an unwanted write shows up.
TEST(ResizeBilinearU8Fixed, SameSizeReproducesTheSource) {
  for (int32_t channels : {1, 3, 4}) {
    std::vector<uint8_t> src(static_cast<size_t>(7 * 5 * channels));
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(ResizeBilinearU8Fixed(src.data(), channels, 7, 5, dst.data(), 7, 5), 0);
    EXPECT_EQ(dst, src);
  }
}

TEST(ResizeBilinearU8Fixed, HalvingAndEdges) {
  // Sampling is by pixel centres. Halving four columns puts the outputs at source positions 0.5
  // and 2.5, each between two equal pixels, so 0 and 255 come out unmixed.
  const uint8_t src[8] = {0, 0, 255, 255, 0, 0, 255, 255};
  uint8_t dst[4] = {};
  ASSERT_EQ(ResizeBilinearU8Fixed(src, 1, 4, 2, dst, 2, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
  const uint8_t two[2] = {10, 200};
  uint8_t four[4] = {};
  ASSERT_EQ(ResizeBilinearU8Fixed(two, 1, 2, 1, four, 4, 1), 0);
  EXPECT_EQ(four[0], 10);   // left of the first centre: the first pixel alone
  EXPECT_EQ(four[3], 200);  // beyond the last centre: the last pixel alone
  const uint8_t one = 77;
  uint8_t many[6] = {};
  ASSERT_EQ(ResizeBilinearU8Fixed(&one, 1, 1, 1, many, 3, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(many, many + 6), std::vector<uint8_t>(6, 77));
}

TEST(ResizeBilinearU8Fixed, Errors) {
  uint8_t b[16] = {};
  EXPECT_EQ(ResizeBilinearU8Fixed(nullptr, 1, 2, 2, b, 2, 2), kFaceInputNullImage);
  EXPECT_EQ(ResizeBilinearU8Fixed(b, 1, 2, 2, nullptr, 2, 2), kFaceInputNullImage);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ResizeBilinearU8Fixed(b, 2, 2, 2, b + 8, 2, 2), kFaceInputBadChannels);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input_channel = 2 : not implemented!\n");
  // The unsupported channel count is refused before the destination half of the buffer is touched.
  EXPECT_EQ(b[8], 0);
}

TEST(ResizeBilinearU8Fixed, WithoutItsRowBuffersNothingIsWritten) {
  // No source value is 0, so any pixel written before the failed allocation would differ from the
  // zeroed destination.
  const uint8_t src[16] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  for (long failing : {1, 2}) {
    uint8_t dst[9] = {};
    NuMemTestFailNth(nullptr, failing);  // the two aligned row buffers, in turn
    EXPECT_EQ(ResizeBilinearU8Fixed(src, 1, 4, 4, dst, 3, 3), kFaceInputNoWorkMemory) << failing;
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 9), std::vector<uint8_t>(9, 0));
  }
}

TEST(ImageToPlanarFloat, LayoutCodes) {
  const uint8_t px[4] = {255, 0, 10, 99};
  struct Case {
    int32_t code;
    std::vector<float> planes;  // planes 0..3 of the one pixel; -1 = not written
  };
  // Codes 0x10002 and 0x20001 reverse the first three bytes, and 0x10004 and 0x20004 repeat one
  // gray byte in three planes. An unknown code such as 3 still returns 0 but leaves the planes as
  // they were.
  const Case cases[] = {
      {0x1, {255, 0, 10, -1}},        {0x2, {255, 0, 10, -1}},        {0x4, {255, -1, -1, -1}},
      {0x8, {255, 0, 10, 99}},        {0x10002, {10, 0, 255, -1}},    {0x20001, {10, 0, 255, -1}},
      {0x10004, {255, 255, 255, -1}}, {0x20004, {255, 255, 255, -1}}, {0x10008, {255, 0, 10, -1}},
      {0x20008, {10, 0, 255, -1}},    {0x40001, {77, -1, -1, -1}},    {0x40002, {31, -1, -1, -1}},
      {0x40008, {77, -1, -1, -1}},    {3, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<float> planes(16, -1.0f);
    PlanarFloatImage img{3, 0, 4, 1, 1, 4, planes.data()};
    ASSERT_EQ(ImageToPlanarFloat(px, 1, 1, c.code, &img), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[static_cast<size_t>(k * 4)], c.planes[static_cast<size_t>(k)]);
  }
  // The gray results agree with weights of 77 and 29 over 256, cut to an integer: 255 * 77 / 256 =
  // 76.7 when the first byte is red, 255 * 29 / 256 = 28.9 when it is blue.
  const uint8_t red[3] = {255, 0, 0};
  float gray = 0;
  PlanarFloatImage g{3, 0, 1, 1, 1, 4, &gray};
  ASSERT_EQ(ImageToPlanarFloat(red, 1, 1, 0x40001, &g), 0);
  EXPECT_EQ(gray, 76.0f);
  ASSERT_EQ(ImageToPlanarFloat(red, 1, 1, 0x40002, &g), 0);
  EXPECT_EQ(gray, 28.0f);
}

TEST(ImageToPlanarFloat, SizeAndPlaneErrors) {
  std::vector<float> planes(200);
  std::vector<uint8_t> src(600);
  PlanarFloatImage img{3, 0, 3, 10, 20, 200, planes.data()};
  EXPECT_EQ(ImageToPlanarFloat(src.data(), 20, 10, 4, &img), 0);
  // Swapped sides hold the same 200 pixels and are still refused.
  EXPECT_EQ(ImageToPlanarFloat(src.data(), 10, 20, 4, &img), kFaceInputSizeMismatch);
  img.planes = nullptr;
  EXPECT_EQ(ImageToPlanarFloat(src.data(), 20, 10, 4, &img), kFaceInputNoPlanes);
}

}  // namespace
