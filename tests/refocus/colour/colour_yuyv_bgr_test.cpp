/*
 * Checks the YUYV to BGR converter against a per-pixel formula, hand-worked colours and its
 * behaviour at the edges. Random frames sit in a MarkedPlane, whose margins reveal writes outside
 * the rows, and ExpectPixel recomputes the two pixels of each pair from their own luma and shared
 * chroma. The last test converts a frame within one buffer and expects the same bytes as a
 * conversion between separate buffers.
 */
#include "refocus/colour/colour_yuyv_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/marked_plane.h"
#include "support/random_bytes.h"

namespace {

int32_t Clamp255(int32_t v) { return std::min(255, std::max(0, v)); }

// Fixed point with 14 fraction bits: 16384 stands for 1 and 8192 rounds to nearest. The bytes are
// in the order B, G, R. For y = 76 and v = 255, R is 76 + 178 = 254, while G falls below zero and
// clamps to 0.
void ExpectPixel(const uint8_t* p, int32_t y, int32_t u, int32_t v) {
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  EXPECT_EQ(p[0], Clamp255((16384 * y + 8192 + 29049 * d) >> 14));
  EXPECT_EQ(p[1], Clamp255((16384 * y + 8192 - 5636 * d - 11698 * e) >> 14));
  EXPECT_EQ(p[2], Clamp255((16384 * y + 8192 + 22987 * e) >> 14));
}

TEST(YuyvToBgr, KnownColours) {
  struct Case {
    uint8_t yuyv[4];
    uint8_t first[3];
    uint8_t second[3];
  };
  const Case cases[] = {
      {{255, 128, 255, 128}, {255, 255, 255}, {255, 255, 255}},
      {{0, 128, 0, 128}, {0, 0, 0}, {0, 0, 0}},
      // B = (8192 + 29049 x 127) >> 14 = 225; R stays 0 after the clamp.
      {{0, 255, 0, 128}, {225, 0, 0}, {225, 0, 0}},
      // R clamped to 255; each pixel keeps its own luma.
      {{255, 128, 76, 255}, {255, 164, 255}, {76, 0, 254}},
  };
  for (const Case& c : cases) {
    uint8_t bgr[6] = {};
    ConvertYuyvToBgr(c.yuyv, 2, 1, 4, bgr, 6);
    EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + 3), std::vector<uint8_t>(c.first, c.first + 3));
    EXPECT_EQ(std::vector<uint8_t>(bgr + 3, bgr + 6), std::vector<uint8_t>(c.second, c.second + 3));
  }
}

TEST(YuyvToBgr, ConvertsWholePairsOfRandomFramesInsideTheRows) {
  const std::pair<int32_t, int32_t> sizes[] = {{2, 1}, {6, 3}, {16, 4}, {7, 2}, {34, 5}};
  uint32_t seed = 40;
  for (const auto& [width, height] : sizes) {
    // Both planes are sized by whole pairs, so at width 7 they hold 3 pairs and a seventh pixel
    // would have no room.
    const int32_t pairs = width / 2;
    MarkedPlane yuyv(4 * pairs, height);
    yuyv.FillRandom(seed++);
    MarkedPlane bgr(6 * pairs, height);
    ConvertYuyvToBgr(yuyv.data(), width, height, yuyv.pitch(), bgr.data(), bgr.pitch());
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t k = 0; k < pairs; ++k) {
        const uint8_t* s = &yuyv.at(r, 4 * k);
        ExpectPixel(&bgr.at(r, 6 * k), s[0], s[1], s[3]);
        ExpectPixel(&bgr.at(r, 6 * k + 3), s[2], s[1], s[3]);
      }
    }
    // An odd last pixel has no pair: its three bytes lie in the margin.
    EXPECT_EQ(bgr.FirstChangedOutside(), -1) << width << "x" << height;
  }
}

TEST(YuyvToBgr, NothingForASideBelowOne) {
  MarkedPlane yuyv(8, 2);
  MarkedPlane bgr(12, 2);
  // Spans three pitches for a plane of two rows, so bytes after the last row are compared too.
  const std::vector<uint8_t> before(bgr.data(), bgr.data() + size_t(bgr.pitch()) * 3);
  ConvertYuyvToBgr(yuyv.data(), 0, 2, yuyv.pitch(), bgr.data(), bgr.pitch());
  ConvertYuyvToBgr(yuyv.data(), 4, 0, yuyv.pitch(), bgr.data(), bgr.pitch());
  EXPECT_EQ(std::vector<uint8_t>(bgr.data(), bgr.data() + before.size()), before);
}

// The walk from the end lets a frame be expanded into its own buffer.
TEST(YuyvToBgr, ConvertsInPlaceWhenTheBgrRowsAreAtLeastAsWide) {
  const int32_t width = 10;
  const int32_t height = 4;
  // The rows are 22 bytes apart in YUYV and 30 in BGR. The last pair is read at 3 x 22 + 16 = 82
  // and written at 3 x 30 + 24 = 114, so going backwards no write reaches a pair still to be read.
  const int32_t yuyvPitch = 2 * width + 2;
  const int32_t bgrPitch = 3 * width;
  const std::vector<uint8_t> frame = RandomBytes(size_t(yuyvPitch) * height, 7);
  std::vector<uint8_t> expected(size_t(bgrPitch) * height);
  ConvertYuyvToBgr(frame.data(), width, height, yuyvPitch, expected.data(), bgrPitch);
  std::vector<uint8_t> buffer(size_t(bgrPitch) * height);
  std::copy(frame.begin(), frame.end(), buffer.begin());
  ConvertYuyvToBgr(buffer.data(), width, height, yuyvPitch, buffer.data(), bgrPitch);
  EXPECT_EQ(buffer, expected);
}

}  // namespace
