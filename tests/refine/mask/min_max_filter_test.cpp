/*
 * Checks the square-window minimum and maximum filter against a brute-force version that visits
 * every sample of each clipped window. Random planes cover many shapes, channel counts and modes,
 * both into a separate buffer and in place, while small handmade images show the window's reach
 * and the separation of channels. A block manager supplies the scratch memory in several tests,
 * and its count of blocks in use must be back at zero after the calls, including refused and
 * failed ones.
 */
#include "refine/mask/min_max_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// Padding that the filter must leave alone.
Plane RandomPlane(int32_t w, int32_t h, int32_t cn, uint32_t seed) { return Plane::Random(w, h, cn, 5, seed); }

// The clipped window, sample by sample.
Plane FilteredByDefinition(Plane src, int32_t r, bool max) {
  // Copying the source carries its padding over, so a later comparison of whole buffers also
  // proves that the filter left the padding alone.
  Plane out = src;
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < src.width; ++x) {
      for (int32_t c = 0; c < src.channels; ++c) {
        // The pixel itself lies in its own window, so it is a valid start for either a minimum or
        // a maximum.
        uint8_t v = src.at(x, y, c);
        for (int32_t sy = std::max(0, y - r); sy <= std::min(src.height - 1, y + r); ++sy) {
          for (int32_t sx = std::max(0, x - r); sx <= std::min(src.width - 1, x + r); ++sx) {
            const uint8_t s = src.at(sx, sy, c);
            v = max ? std::max(v, s) : std::min(v, s);
          }
        }
        out.at(x, y, c) = v;
      }
    }
  }
  return out;
}

// The window spans 2 * radius + 1 samples each way before clipping: radius 7 on a 6 x 3 image
// means a 15 x 15 window that covers the whole image from every pixel.
struct Shape {
  int32_t width, height, radius;
};

TEST(MaskMinMaxFilter, EqualsTheClippedWindowInAndOutOfPlace) {
  // Odd and even sizes, windows wider and taller than the image, one row, one column.
  const Shape shapes[] = {{1, 1, 1},  {1, 9, 2},  {9, 1, 3}, {2, 2, 1},  {5, 4, 1},   {16, 7, 2},
                          {17, 8, 3}, {33, 5, 1}, {6, 3, 7}, {4, 12, 9}, {40, 23, 4}, {31, 30, 6}};
  testsupport::BlockManager mm;
  uint32_t seed = 10;
  for (const Shape& s : shapes) {
    for (int32_t cn = 1; cn <= 4; ++cn) {
      // Mode 0 selects the minimum and a nonzero mode the maximum, negative values included.
      for (int32_t mode : {0, 1, -3}) {
        const Plane src = RandomPlane(s.width, s.height, cn, seed++);
        const Plane expected = FilteredByDefinition(src, s.radius, mode != 0);
        Plane out = src;
        ASSERT_EQ(MinMaxFilter(mm.get(), src.bytes.data(), s.width, s.height, src.pitch, cn, out.bytes.data(), s.radius,
                               mode),
                  kRefocusOk);
        ASSERT_EQ(out.bytes, expected.bytes) << s.width << "x" << s.height << " r" << s.radius << " cn" << cn;
        // The source is overwritten while neighbours still need its old samples, so the result
        // must not depend on the order of writes.
        Plane inPlace = src;
        ASSERT_EQ(MinMaxFilter(mm.get(), inPlace.bytes.data(), s.width, s.height, src.pitch, cn, inPlace.bytes.data(),
                               s.radius, mode),
                  kRefocusOk);
        ASSERT_EQ(inPlace.bytes, expected.bytes) << "in place " << s.width << "x" << s.height << " r" << s.radius;
        ASSERT_EQ(mm.inUse(), 0u);
      }
    }
  }
}

TEST(MaskMinMaxFilter, SingleWhitePixelVanishesOrGrowsIntoAClippedSquare) {
  const int32_t w = 6, h = 5;
  // px serves as both column and row: (0, 0) has a window clipped to 2 x 2, while (3, 3) has a
  // full 3 x 3 one. Both windows hold black pixels, so the minimum removes the white one.
  for (int32_t px : {0, 3}) {
    std::vector<uint8_t> src(size_t(w) * h, 0);
    src[size_t(px) * w + size_t(px)] = 255;
    // The fill of 1 is neither possible result, so a pixel that was not written is noticed.
    std::vector<uint8_t> out(src.size(), 1);
    ASSERT_EQ(MinFilter(nullptr, src.data(), w, h, w, 1, out.data(), 1), kRefocusOk);
    EXPECT_EQ(out, std::vector<uint8_t>(src.size(), 0));
    ASSERT_EQ(MinMaxFilter(nullptr, src.data(), w, h, w, 1, out.data(), 1, 1), kRefocusOk);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inSquare = std::abs(x - px) <= 1 && std::abs(y - px) <= 1;
        EXPECT_EQ(out[size_t(y) * w + size_t(x)], inSquare ? 255 : 0) << x << "," << y;
      }
    }
  }
}

TEST(MaskMinMaxFilter, ChannelsNeverMix) {
  const int32_t w = 7, h = 6;
  std::vector<uint8_t> src(size_t(w) * h * 3);
  for (size_t i = 0; i < src.size(); i += 3) {
    src[i] = 10;
    src[i + 1] = 200;
    src[i + 2] = 90;
  }
  // Clears the second channel of pixel (3, 3), at byte (3 * 7 + 3) * 3 + 1 = 73. With radius 2 the
  // zero must reach columns and rows 1 to 5 of that channel and leave the other two as they were.
  src[size_t(3 * w + 3) * 3 + 1] = 0;
  std::vector<uint8_t> out(src.size());
  ASSERT_EQ(MinFilter(nullptr, src.data(), w, h, w * 3, 3, out.data(), 2), kRefocusOk);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &out[size_t(y * w + x) * 3];
      const bool reached = std::abs(x - 3) <= 2 && std::abs(y - 3) <= 2;
      EXPECT_EQ(p[0], 10);
      EXPECT_EQ(p[1], reached ? 0 : 200);
      EXPECT_EQ(p[2], 90);
    }
  }
}

TEST(MaskMinMaxFilter, RefusedCallsWriteNothing) {
  uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> dst(16, 99);
  struct Call {
    const uint8_t* src;
    uint8_t* dst;
    int32_t width, height, channels, radius, expected;
  };
  // The result codes differ by kind: null pointers and radius 0 are bad arguments, while unusable
  // widths, channel counts and other radii report no memory. A height of zero or less succeeds
  // with nothing to do.
  const Call calls[] = {
      {nullptr, dst.data(), 4, 4, 1, 1, kRefocusBadArgument},
      {src, nullptr, 4, 4, 1, 1, kRefocusBadArgument},
      {src, dst.data(), 4, 4, 1, 0, kRefocusBadArgument},
      {src, dst.data(), 0, 4, 1, 1, kRefocusNoMemory},
      {src, dst.data(), -2, 4, 1, 1, kRefocusNoMemory},
      {src, dst.data(), 4, 4, 0, 1, kRefocusNoMemory},
      {src, dst.data(), 4, 4, 5, 1, kRefocusNoMemory},
      {src, dst.data(), 4, 4, 1, -1, kRefocusNoMemory},
      {src, dst.data(), 4, 4, 1, INT32_MAX, kRefocusNoMemory},
      {src, dst.data(), 4, 4, 1, INT32_MAX / 2 - 1, kRefocusNoMemory},  // a scratch block beyond any manager
      {src, dst.data(), 4, 0, 1, 1, kRefocusOk},
      {src, dst.data(), 4, -1, 1, 1, kRefocusOk},
  };
  testsupport::BlockManager mm;
  for (const Call& c : calls) {
    EXPECT_EQ(MinMaxFilter(mm.get(), c.src, c.width, c.height, 4, c.channels, c.dst, c.radius, 1), c.expected)
        << c.width << "x" << c.height << " cn" << c.channels << " r" << c.radius;
  }
  // All calls share dst, so one comparison after the loop shows that none of them wrote to it.
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 99));
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(MaskMinMaxFilter, ScratchFailureIsReportedAndWritesNothing) {
  testsupport::BlockManager mm;
  Plane src = RandomPlane(9, 7, 2, 5);
  Plane out = src;
  std::fill(out.bytes.begin(), out.bytes.end(), 42);
  // Makes the manager's first allocation fail. The failure happens once: the same call repeated
  // below succeeds without being disarmed first.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(MinMaxFilter(mm.get(), src.bytes.data(), 9, 7, src.pitch, 2, out.bytes.data(), 2, 0), kRefocusNoMemory);
  EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 42));
  EXPECT_EQ(MinMaxFilter(mm.get(), src.bytes.data(), 9, 7, src.pitch, 2, out.bytes.data(), 2, 0), kRefocusOk);
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
