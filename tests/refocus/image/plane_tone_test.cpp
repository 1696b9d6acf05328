/*
 * Checks the in-place byte operations on gray planes: threshold, inversion and table lookup. Each
 * test builds a random plane, copies it, points the copy's descriptor at its own bytes and runs
 * the operation there. ExpectMapped then compares both buffers byte by byte against a simple
 * function, including the marked bytes past each row.
 */
#include "refocus/image/plane_tone.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"

namespace {

constexpr uint8_t kOutside = 0xA5;

// A random gray plane whose bytes past `width` in each row mark what must not
// change. Widths cover the 16-byte steps and their byte tails.
struct TonePlane {
  // Its plane pointer refers to the bytes below. Copying the struct copies that pointer as well,
  // so a copy must be pointed at its own vector before use, or the operation would change the
  // original.
  ImageDescriptor image{};
  std::vector<uint8_t> bytes;
  TonePlane(int32_t width, int32_t height, uint32_t seed) {
    const int32_t pitch = width + 5;
    bytes = RandomBytes(size_t(pitch) * height, seed);
    for (int32_t y = 0; y < height; ++y) std::fill_n(bytes.begin() + size_t(y) * pitch + width, 5, kOutside);
    image = DescribePlane(kPixelFormatGray, width, height, bytes.data(), pitch);
  }
};

void ExpectMapped(const TonePlane& before, const TonePlane& after, const std::function<uint8_t(uint8_t)>& fn) {
  const int32_t pitch = before.image.pitch[0];
  for (size_t i = 0; i < before.bytes.size(); ++i) {
    // The position within the pitch tells pixels from padding: with width 16 and pitch 21, byte 37
    // is column 16 and must still be the marker.
    const bool inRow = int32_t(i % pitch) < before.image.width;
    ASSERT_EQ(after.bytes[i], inRow ? fn(before.bytes[i]) : kOutside) << "byte " << i;
  }
}

// 15 is all tail, 16 is one full step, 17 and 33 leave one byte over, and 50 is three steps plus
// two.
const int32_t kWidths[] = {1, 15, 16, 17, 33, 50};

TEST(ThresholdPlane, SplitsAtTheThreshold) {
  for (const int32_t width : kWidths) {
    // Thresholds outside the byte range must not wrap: 0 and -7 turn every pixel to 255, while 256
    // and 1000 turn every pixel to 0.
    for (const int32_t threshold : {128, 0, 1, 255, 256, -7, 1000}) {
      const TonePlane before(width, 3, uint32_t(width));
      TonePlane after = before;
      after.image.plane[0] = after.bytes.data();
      ThresholdPlane(&after.image, threshold);
      ExpectMapped(before, after, [threshold](uint8_t x) { return uint8_t(x < threshold ? 0 : 255); });
    }
  }
  // A pixel equal to the threshold counts as above it.
  uint8_t edge[2] = {127, 128};
  ImageDescriptor image = DescribePlane(kPixelFormatGray, 2, 1, edge, 2);
  ThresholdPlane(&image, 128);
  EXPECT_EQ(edge[0], 0);
  EXPECT_EQ(edge[1], 255);
}

TEST(InvertPlane, MirrorsEveryByte) {
  for (const int32_t width : kWidths) {
    const TonePlane before(width, 2, uint32_t(width) + 100);
    TonePlane after = before;
    after.image.plane[0] = after.bytes.data();
    InvertPlane(&after.image);
    ExpectMapped(before, after, [](uint8_t x) { return uint8_t(255 - x); });
  }
}

TEST(ApplyLut, LooksUpEveryByte) {
  uint8_t table[256];
  // Multiplying by an odd number modulo 256 gives each index its own value, so a wrong lookup
  // cannot pass by coincidence. Index 100 maps to 703 & 0xFF = 191.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t((i * 7 + 3) & 0xFF);
  for (const int32_t width : kWidths) {
    const TonePlane before(width, 2, uint32_t(width) + 200);
    TonePlane after = before;
    after.image.plane[0] = after.bytes.data();
    ASSERT_EQ(ApplyLut(&after.image, table), kRefocusOk);
    ExpectMapped(before, after, [&table](uint8_t x) { return table[x]; });
  }
}

TEST(TonePlanes, LeaveEmptyPlanesAloneAndRefuseMissingInputs) {
  TonePlane plane(4, 2, 9);
  const std::vector<uint8_t> before = plane.bytes;
  uint8_t table[256] = {};
  // A plane without area is a successful no-op, even though its pointer is valid.
  for (const auto& [width, height] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{-1, 2}}) {
    plane.image.width = width;
    plane.image.height = height;
    ThresholdPlane(&plane.image, 100);
    InvertPlane(&plane.image);
    EXPECT_EQ(ApplyLut(&plane.image, table), kRefocusOk);
  }
  EXPECT_EQ(plane.bytes, before);
  EXPECT_EQ(ApplyLut(&plane.image, nullptr), kRefocusBadArgument);
  EXPECT_EQ(ApplyLut(nullptr, table), kRefocusBadArgument);
  // A positive size without a plane is an error for ApplyLut. The other two operations have no
  // result to check, so they must simply return.
  ImageDescriptor empty{};
  empty.width = 4;
  empty.height = 4;
  EXPECT_EQ(ApplyLut(&empty, table), kRefocusBadArgument);
  ThresholdPlane(&empty, 3);
  InvertPlane(&empty);
  ThresholdPlane(nullptr, 3);
  InvertPlane(nullptr);
}

}  // namespace
