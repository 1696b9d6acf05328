// The detector's window conversion: the reading rules of every accepted
// format with chroma rows at their own pitch, blue, green and red planes,
// the parts of a window outside the picture, and 16-bit stretching.
#include "face/detector/window_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "face/face_images.h"
#include "face/input/reading_rules_reference.h"

namespace {

using facetest::FaceImage;

constexpr int32_t kN = 16;

using facetest::Bgr;

float Plane(const std::vector<float>& input, int32_t c, int32_t i, int32_t j) {
  return input[static_cast<size_t>(c * kN * kN + j * kN + i)];
}

void Put16(uint8_t* row, int32_t x, uint16_t v) { std::memcpy(row + 2 * x, &v, sizeof(v)); }

// The whole picture as the window.
const FaceCandidate kWhole = {-1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};

TEST(ConvertWindowToInput, EveryFormatReadsItsPixelsOneToOne) {
  for (uint32_t format : {0x201u, 0x204u, 0x302u, 0x305u, 0x501u, 0x601u, 0x605u, 0x701u, 0x801u, 0x802u}) {
    // Chroma planes wider than they need to be: rows at their own pitch.
    FaceImage image(format, kN, kN, 0, 24);
    image.FillRandom(format);
    std::vector<float> input(3 * kN * kN, -1.0f);
    ASSERT_EQ(ConvertWindowToInput(image.desc(), input.data(), kN, kN, &kWhole), 0) << std::hex << format;
    for (int32_t j = 0; j < kN; ++j) {
      for (int32_t i = 0; i < kN; ++i) {
        const Bgr want = facetest::ReferencePixel(*image.desc(), i, j, facetest::ChromaPitch::kOwn);
        const auto clamp = [](int32_t v) { return static_cast<float>(facetest::Clamp255(v)); };
        ASSERT_EQ(Plane(input, 0, i, j), clamp(want.b)) << std::hex << format << std::dec << " at " << i << "," << j;
        ASSERT_EQ(Plane(input, 1, i, j), clamp(want.g)) << std::hex << format;
        ASSERT_EQ(Plane(input, 2, i, j), clamp(want.r)) << std::hex << format;
      }
    }
  }
}

TEST(ConvertWindowToInput, ChromaConversionOfOnePixel) {
  // Y 128, U 128, V 228: red 128 + 100 + 40 limited to 255, green 128 - 71.
  for (uint32_t format : {0x801u, 0x802u}) {
    FaceImage image(format, kN, kN);
    image.Fill(128);
    const int32_t vByte = format == 0x801 ? 1 : 0;
    for (int32_t y = 0; y < kN / 2; ++y) {
      for (int32_t x = 0; x < kN; x += 2) image.row(1, y)[x + vByte] = 228;
    }
    std::vector<float> input(3 * kN * kN);
    ASSERT_EQ(ConvertWindowToInput(image.desc(), input.data(), kN, kN, &kWhole), 0);
    EXPECT_EQ(Plane(input, 0, 3, 5), 128.0f);
    EXPECT_EQ(Plane(input, 1, 3, 5), 57.0f);
    EXPECT_EQ(Plane(input, 2, 3, 5), 255.0f);
  }
}

TEST(ConvertWindowToInput, SamplesOutsideThePictureStayZero) {
  // xp = -100 and wp = 256 on a 128-wide grid: stepX 2, columns before 50
  // lie left of the picture.
  FaceImage image(0x701, 400, 300);
  image.Fill(200);
  std::vector<float> input(3 * 128 * 128, -1.0f);
  const FaceCandidate window = {-1, -100.0f / 400, 0.0f, 256.0f / 400, 256.0f / 300, 0.0f};
  ASSERT_EQ(ConvertWindowToInput(image.desc(), input.data(), 128, 128, &window), 0);
  for (int32_t c = 0; c < 3; ++c) {
    const float* plane = input.data() + c * 128 * 128;
    EXPECT_EQ(plane[49], 0.0f);
    EXPECT_EQ(plane[50], 200.0f);
    EXPECT_EQ(plane[127 * 128 + 127], 200.0f);
  }
}

TEST(ConvertWindowToInput, Gray16IsStretchedToTheWindowsRange) {
  FaceImage flat(0xC02, kN, kN);
  for (int32_t y = 0; y < kN; ++y) {
    for (int32_t x = 0; x < kN; ++x) Put16(flat.row(0, y), x, 200);
  }
  std::vector<float> input(3 * kN * kN, -1.0f);
  const FaceCandidate half = {-1, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f};  // the right half lies outside
  ASSERT_EQ(ConvertWindowToInput(flat.desc(), input.data(), kN, kN, &half), 0);
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(Plane(input, c, 0, 3), 127.5f);
    EXPECT_EQ(Plane(input, c, kN - 1, 3), 0.0f);
  }
  // Samples far above 255 keep their contrast: the least becomes 0, the greatest 255.
  FaceImage ramp(0xC02, kN, kN);
  for (int32_t y = 0; y < kN; ++y) {
    for (int32_t x = 0; x < kN; ++x) Put16(ramp.row(0, y), x, static_cast<uint16_t>(1000 * x));
  }
  ASSERT_EQ(ConvertWindowToInput(ramp.desc(), input.data(), kN, kN, &kWhole), 0);
  EXPECT_EQ(Plane(input, 1, 0, 7), 0.0f);
  EXPECT_FLOAT_EQ(Plane(input, 1, 5, 7), 85.0f);
  EXPECT_FLOAT_EQ(Plane(input, 2, kN - 1, 7), 255.0f);
}

TEST(ConvertWindowToInput, FormatsWithoutARuleGiveZeros) {
  FaceImage image(0x303, kN, kN);
  image.Fill(90);
  std::vector<float> input(3 * kN * kN, -1.0f);
  EXPECT_EQ(ConvertWindowToInput(image.desc(), input.data(), kN, kN, &kWhole), 2);
  EXPECT_TRUE(std::all_of(input.begin(), input.end(), [](float v) { return v == 0.0f; }));
}

TEST(StretchInputArea, MapsTheRangeOntoGreyLevels) {
  std::vector<float> plane = {10, 20, 30, 40, 50, 60};  // two rows of three
  StretchInputArea(plane.data(), 3, 1, 0, 3, 2, 20.0f, 60.0f);
  EXPECT_EQ(plane, (std::vector<float>{10, 0, 63.75f, 40, 191.25f, 255}));
  StretchInputArea(plane.data(), 3, 0, 0, 1, 1, 5.0f, 5.0f);
  EXPECT_EQ(plane[0], 127.5f);
}

TEST(PutInputPixel, LimitsEachValue) {
  std::vector<float> input(3 * 2 * 2);
  PutInputPixel(input.data(), 2, 2, 1, 1, -5, 300, 77);
  EXPECT_EQ(input[3], 0.0f);
  EXPECT_EQ(input[4 + 3], 255.0f);
  EXPECT_EQ(input[8 + 3], 77.0f);
}

}  // namespace
