/*
 * Checks the three steps behind a level map: the number of levels for a picture size, the value
 * range of a plane, and the table that turns values into levels 0 to 10. PlaneMinMax is compared
 * with a plain loop on random planes. The BuildLevelMap cases use a few pixels each and also look
 * at the table and band left in the renderer. They cover values alone, values under a mask, and a
 * mask alone.
 */
#include "style/level_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "style/style_renderer.h"
#include "style/style_result.h"
#include "support/gray_mask.h"
#include "support/random_bytes.h"

namespace {

using testsupport::GrayMask;

TEST(ComputeLevelCount, LevelsFollowTheShortSide) {
  struct Case {
    int32_t w, h, s;
    // The rows with s = 1 fit n = short side / 32 + 3, a count of n + 1 limited to 30, and a ratio
    // of n / count. A side of 750 gives 23 + 3 = 26 and so 26 / 27; 1500 gives n = 49, and the
    // limit makes the ratio 49 / 30. With s = 0, n is one higher: 256 gives 12 instead of 11.
    int32_t count;
    float ratio;
  } cases[] = {
      {1000, 750, 1, 27, 26.0f / 27}, {2000, 1500, 1, 30, 49.0f / 30}, {256, 256, 1, 12, 11.0f / 12},
      {832, 4000, 1, 30, 29.0f / 30}, {800, 800, 1, 29, 28.0f / 29},   {256, 300, 0, 13, 12.0f / 13},
  };
  for (const Case& c : cases) {
    GrayMask image(c.w, c.h, 0);
    float ratio = -1;
    int32_t count = -1;
    ASSERT_EQ(ComputeLevelCount(image.image(), c.s, &ratio, &count), kStyleOk);
    EXPECT_EQ(count, c.count) << c.w << "x" << c.h;
    EXPECT_EQ(ratio, c.ratio) << c.w << "x" << c.h;
  }
  for (auto [w, h] : {std::pair{255, 4000}, std::pair{4000, 255}}) {
    GrayMask image(w, h, 0);
    float ratio = -1;
    int32_t count = -1;
    EXPECT_EQ(ComputeLevelCount(image.image(), 1, &ratio, &count), kStyleBadArgument);
    // A short side below 256 is refused, and both outputs keep their values.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(ratio, -1);
  }
}

TEST(PlaneMinMax, WholeAndGatedPlanes) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 20; ++trial) {
    const int32_t w = RandomSide(rng, 1, 70), h = RandomSide(rng, 1, 6);
    // The gate may be larger than the plane; the two are matched from the top left corner.
    GrayMask plane(w, h, 0), gate(w + 3, h + 1, 0);
    int32_t lo = 255, hi = 0, glo = 255, ghi = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        plane.at(x, y) = uint8_t(rng());
        // Two thirds of the gate get 0 to 254, so the test fails if anything but 255 counts as
        // open.
        gate.at(x, y) = rng() % 3 == 0 ? 255 : uint8_t(rng() % 255);
        lo = std::min<int32_t>(lo, plane.at(x, y));
        hi = std::max<int32_t>(hi, plane.at(x, y));
        if (gate.at(x, y) == 255) {
          glo = std::min<int32_t>(glo, plane.at(x, y));
          ghi = std::max<int32_t>(ghi, plane.at(x, y));
        }
      }
    }
    int32_t mn = -1, mx = -1;
    ASSERT_EQ(PlaneMinMax(plane.image(), &mn, &mx, nullptr), kStyleOk);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
    ASSERT_EQ(PlaneMinMax(plane.image(), &mn, &mx, gate.image()), kStyleOk);
    EXPECT_EQ(mn, glo);
    EXPECT_EQ(mx, ghi);
  }
  GrayMask flat(20, 3, 77), closed(20, 3, 254);
  int32_t mn = -1, mx = -1;
  ASSERT_EQ(PlaneMinMax(flat.image(), &mn, &mx, nullptr), kStyleOk);
  EXPECT_EQ(mn, 77);
  EXPECT_EQ(mx, 77);
  ASSERT_EQ(PlaneMinMax(flat.image(), &mn, &mx, closed.image()), kStyleOk);
  // With no open pixel the range comes back inverted, 255 and 0, and the call still succeeds. A
  // caller has to expect a minimum above the maximum.
  EXPECT_EQ(mn, 255);
  EXPECT_EQ(mx, 0);
  GrayMask smallGate(19, 3, 255);
  EXPECT_EQ(PlaneMinMax(flat.image(), &mn, &mx, smallGate.image()), kStyleBadArgument);
  EXPECT_EQ(PlaneMinMax(nullptr, &mn, &mx, nullptr), kStyleBadArgument);
}

TEST(BuildLevelMap, TableOverTheValueBand) {
  StyleRenderer r;
  GrayMask values(4, 1, 0), out(4, 1, 0xEE);
  const uint8_t v[4] = {10, 20, 30, 40};
  std::copy(v, v + 4, &values.at(0, 0));
  ASSERT_EQ(BuildLevelMap(&r, values.image(), 15, nullptr, 1, out.image()), kStyleOk);
  EXPECT_EQ(r.levelTable[15], 0);
  EXPECT_EQ(r.levelTable[16], 1);
  EXPECT_EQ(r.levelTable[40], 10);  // 1 + trunc(24 * 10 / 25)
  EXPECT_TRUE(std::all_of(r.levelTable + 41, r.levelTable + 256, [](uint8_t l) { return l == 10; }));
  EXPECT_EQ(r.bandLo, 15);
  EXPECT_EQ(r.bandHi, 40);
  // Above the threshold of 15 the level is 1 + (v - 16) * 10 / 25, cut to a whole number: 20 gives
  // 1 + 1 = 2 and 30 gives 1 + 5 = 6. The value 10 lies below the band and gives 0.
  EXPECT_EQ((std::vector<uint8_t>{out.at(0, 0), out.at(1, 0), out.at(2, 0), out.at(3, 0)}),
            (std::vector<uint8_t>{0, 2, 6, 10}));

  // Without the table the map is a copy of the values.
  ASSERT_EQ(BuildLevelMap(&r, values.image(), 15, nullptr, 0, out.image()), kStyleOk);
  EXPECT_EQ(out.at(1, 0), 20);
}

TEST(BuildLevelMap, UnderAMaskTheSmallestMaskedValueIsLevelOne) {
  StyleRenderer r;
  GrayMask values(4, 2, 0), mask(4, 2, 255), out(4, 2, 0);
  const uint8_t v[8] = {5, 60, 70, 90, 100, 120, 200, 250};
  for (int i = 0; i < 8; ++i) values.at(i % 4, i / 4) = v[i];
  mask.at(0, 0) = 0;    // 5 is left out of the band
  mask.at(3, 1) = 128;  // 250 too, and its level is held back
  ASSERT_EQ(BuildLevelMap(&r, values.image(), 0, mask.image(), 1, out.image()), kStyleOk);
  // The lower end comes from the smallest value under a full mask, not from the threshold of 0
  // passed in. That smallest value gets level 1, while without a mask the lower end itself gets 0.
  EXPECT_EQ(r.bandLo, 60);
  EXPECT_EQ(r.bandHi, 200);
  EXPECT_EQ(out.at(1, 0), 1);   // 60
  EXPECT_EQ(out.at(2, 1), 10);  // 200
  EXPECT_EQ(out.at(0, 0), 0);   // below the band, and masked
  EXPECT_EQ(out.at(3, 1), 5);   // (10 * 128) >> 8
}

TEST(BuildLevelMap, TheMaskAloneGivesLevelsAndMustKeepTheAspectRatio) {
  StyleRenderer r;
  const uint8_t before = r.levelTable[100];
  // A mask of twice the size is sampled every other pixel.
  GrayMask mask(6, 4, 0), out(3, 2, 0xEE);
  mask.at(2, 0) = 128;
  mask.at(4, 2) = 255;
  mask.at(3, 2) = 255;  // between samples: not read
  ASSERT_EQ(BuildLevelMap(&r, nullptr, 0, mask.image(), 1, out.image()), kStyleOk);
  // A mask of 128 gives (10 * 128) >> 8 = 5. A mask of 255 gives the full 10, where the same shift
  // would give only 9.
  EXPECT_EQ((std::vector<uint8_t>{out.at(0, 0), out.at(1, 0), out.at(2, 1), out.at(1, 1)}),
            (std::vector<uint8_t>{0, 5, 10, 0}));
  // With no values to map, the renderer's table is left as it was.
  EXPECT_EQ(r.levelTable[100], before);
  // A mask as wide as the map but shorter would be read past its last row.
  GrayMask flat(3, 1, 255);
  EXPECT_EQ(BuildLevelMap(&r, nullptr, 0, flat.image(), 1, out.image()), kStyleBadArgument);
  // The 0 is left from the call before. This mask is 255 throughout, so a write would have shown.
  EXPECT_EQ(out.at(0, 0), 0);
  EXPECT_EQ(BuildLevelMap(&r, nullptr, 0, mask.image(), 1, nullptr), kStyleBadArgument);
}

}  // namespace
