/*
 * Pins down two ways of turning an 8-bit mask into a confidence plane in which middle grays score
 * lowest and black or white highest. The soft mask tests use flat planes with fixed results, then
 * random planes whose expected bytes come from running BoxFilterCore and applying the mapping by
 * hand. The eroded tests choose masks that separate the per-pixel law from the spreading of low
 * values. Failure tests check result codes for bad arguments and for an allocation that is made to
 * fail.
 */
#include "refine/mask/mask_confidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"
#include "support/scoped_task_pool.h"
#include "support/test_plane.h"

namespace {

using testsupport::Plane;

// One channel with a padding of 5, so pitch and width differ and a write past the end of a row
// shows when whole buffers are compared.
Plane RandomPlane(int32_t w, int32_t h, uint32_t seed) { return Plane::Random(w, h, 1, 5, seed); }
Plane FilledPlane(int32_t w, int32_t h, uint8_t v) { return Plane(w, h, 1, 5, v); }

TEST(MaskConfidenceFromSoftMask, RisesAwayFromTheMiddleByTheGain) {
  struct Case {
    int32_t gain;
    uint8_t mask, conf;
  };
  // Each result equals 1 + ((|mask - 128| * (gain - 1)) >> 7). Gain 17 with mask 100 gives 28 * 16
  // = 448, shifted to 3, so 4. White lies 127 from the middle and black 128, which is why gain 255
  // reaches 255 for mask 0 but 253 for mask 255.
  const Case cases[] = {{5, 0, 5},     {5, 64, 3},      {5, 127, 1},   {5, 128, 1}, {5, 129, 1},
                        {5, 192, 3},   {5, 255, 4},     {1, 0, 1},     {1, 255, 1}, {2, 0, 2},
                        {255, 0, 255}, {255, 255, 253}, {255, 128, 1}, {17, 100, 4}};
  for (const Case& c : cases) {
    Plane mask = FilledPlane(9, 4, c.mask);
    Plane conf = FilledPlane(9, 4, 0xEE);
    ASSERT_EQ(
        MaskConfidenceFromSoftMask(nullptr, nullptr, mask.bytes.data(), 9, 4, mask.pitch, 0, c.gain, conf.bytes.data()),
        kRefocusOk);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(conf.at(x, y), c.conf) << c.gain << " " << int(c.mask);
      for (int32_t x = 9; x < conf.pitch; ++x) ASSERT_EQ(conf.at(x, y), 0xEE);
    }
  }
}

TEST(MaskConfidenceFromSoftMask, BoxFirstMapsTheBoxMeanAndMayWorkInPlace) {
  ScopedTaskPool pool(2);
  // Radii 3 (small sides) and 5 (min side 100: trunc(10) / 2).
  for (auto [w, h] : {std::pair{33, 17}, std::pair{120, 100}}) {
    const Plane mask = RandomPlane(w, h, uint32_t(w));
    const int32_t radius = std::max(int32_t(float(std::min(w, h)) * 0.1f) / 2, 3);
    // Starting from a copy of the mask gives expected the same padding as conf below, so the byte
    // comparison covers the padding too.
    Plane expected = mask;
    ASSERT_EQ(BoxFilterCore(nullptr, nullptr, mask.bytes.data(), w, h, mask.pitch, expected.bytes.data(),
                            expected.pitch, radius),
              kRefocusOk);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // The factor 4 is the gain of 5 passed below, less one: a box mean of 0 becomes 1 + (128 *
        // 4 >> 7) = 5.
        expected.at(x, y) = uint8_t(1 + ((std::abs(expected.at(x, y) - 128) * 4) >> 7));
      }
    }
    for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
      // conf is both source and destination, so the box filter must not read samples that were
      // already overwritten.
      Plane conf = mask;
      ASSERT_EQ(MaskConfidenceFromSoftMask(nullptr, p, conf.bytes.data(), w, h, conf.pitch, 1, 5, conf.bytes.data()),
                kRefocusOk);
      EXPECT_EQ(conf.bytes, expected.bytes) << w;
    }
  }
}

TEST(MaskConfidenceFromSoftMask, BadArgumentsTouchNothing) {
  Plane mask = RandomPlane(8, 8, 1);
  // These gains lie outside 1 to 255, whose two ends are accepted in the first test.
  for (int32_t gain : {0, 256, -3}) {
    Plane conf = FilledPlane(8, 8, 0xEE);
    EXPECT_EQ(
        MaskConfidenceFromSoftMask(nullptr, nullptr, mask.bytes.data(), 8, 8, mask.pitch, 0, gain, conf.bytes.data()),
        kRefocusBadArgument)
        << gain;
    EXPECT_EQ(conf.bytes, FilledPlane(8, 8, 0xEE).bytes);
  }
  Plane conf = FilledPlane(8, 8, 0xEE);
  EXPECT_EQ(MaskConfidenceFromSoftMask(nullptr, nullptr, nullptr, 8, 8, mask.pitch, 0, 5, conf.bytes.data()),
            kRefocusBadArgument);
  EXPECT_EQ(MaskConfidenceFromSoftMask(nullptr, nullptr, mask.bytes.data(), 8, 8, mask.pitch, 0, 5, nullptr),
            kRefocusBadArgument);
  // A pitch of 7 cannot hold a row of 8 pixels.
  EXPECT_EQ(MaskConfidenceFromSoftMask(nullptr, nullptr, mask.bytes.data(), 8, 8, 7, 0, 5, conf.bytes.data()),
            kRefocusBadArgument);
  EXPECT_EQ(conf.bytes, FilledPlane(8, 8, 0xEE).bytes);
}

TEST(MaskConfidenceFromSoftMask, BoxFilterOutOfMemoryIsReported) {
  Plane mask = RandomPlane(20, 20, 2);
  Plane conf = FilledPlane(20, 20, 0xEE);
  NuMemTestFailNth(nullptr, 1);
  const int result =
      MaskConfidenceFromSoftMask(nullptr, nullptr, mask.bytes.data(), 20, 20, mask.pitch, 1, 5, conf.bytes.data());
  // Passing 0 disarms the failure, so a count that was not used up cannot reach a later test.
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(result, kRefocusNoMemory);
  EXPECT_EQ(conf.bytes, FilledPlane(20, 20, 0xEE).bytes);
}

TEST(MaskConfidenceEroded, SquaredLawBeforeErosion) {
  // Radius 1 filter of a plane whose values repeat over 3 x 3 blocks.
  Plane mask = FilledPlane(256 * 3, 3, 0);
  for (int32_t y = 0; y < 3; ++y) {
    // Every value from 0 to 255 fills a block three columns wide over all three rows. The centre
    // at column 3v + 1 therefore has a 3 x 3 window of equal values, and eroding it changes
    // nothing.
    for (int32_t x = 0; x < mask.width; ++x) mask.at(x, y) = uint8_t(x / 3);
  }
  Plane conf = FilledPlane(mask.width, 3, 0xEE);
  ASSERT_EQ(
      MaskConfidenceEroded(nullptr, nullptr, mask.bytes.data(), mask.width, 3, mask.pitch, 1.0f, conf.bytes.data()),
      kRefocusOk);
  // This is (2p - 255)^2 / 255 rounded to nearest, with a floor of 1. For p = 100 it is (3025 * 2
  // + 255) / 510 = 12; for 128 the quotient is 0 and the floor applies.
  auto law = [](int32_t p) { return std::max(((2 * p - 255) * (2 * p - 255) * 2 + 255) / 510, 1); };
  EXPECT_EQ(law(0), 255);
  EXPECT_EQ(law(128), 1);
  for (int32_t v = 0; v < 256; ++v) {
    // The centre of each block sees only its own value.
    const int32_t expected = law(v);
    ASSERT_EQ(conf.at(v * 3 + 1, 1), expected) << v;
  }
}

TEST(MaskConfidenceEroded, ErosionRadiusFollowsTheSubjectShare) {
  // Factor 1.4 gives 5.6, rounded to 6 and halved to 3. Factor 0.3 gives 1.2, rounded to 1, and is
  // lifted to 2 before halving, as are zero and negative factors, so the radius never drops below
  // 1.
  struct Case {
    float factor;
    int32_t radius;
  };
  // min side 100: 100 x factor x 0.04 rounded, at least 2, halved.
  for (const Case& c : {Case{1.0f, 2}, Case{2.0f, 4}, Case{0.3f, 1}, Case{0.0f, 1}, Case{1.4f, 3}, Case{-1.0f, 1}}) {
    Plane mask = FilledPlane(120, 100, 0);
    mask.at(60, 50) = 128;  // confidence 1 in a field of 255
    Plane conf = FilledPlane(120, 100, 0);
    ASSERT_EQ(
        MaskConfidenceEroded(nullptr, nullptr, mask.bytes.data(), 120, 100, mask.pitch, c.factor, conf.bytes.data()),
        kRefocusOk);
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 120; ++x) {
        // Erosion takes the window minimum, so the single 1 spreads to a square of side 2 * radius
        // + 1, which shows the radius used.
        const bool inside = std::abs(x - 60) <= c.radius && std::abs(y - 50) <= c.radius;
        ASSERT_EQ(conf.at(x, y), inside ? 1 : 255) << c.factor << " at " << x << "," << y;
      }
    }
  }
}

TEST(MaskConfidenceEroded, FilterFailuresAreReported) {
  Plane mask = RandomPlane(20, 20, 3);
  Plane conf = FilledPlane(20, 20, 0);
  EXPECT_EQ(MaskConfidenceEroded(nullptr, nullptr, nullptr, 20, 20, mask.pitch, 1.0f, conf.bytes.data()),
            kRefocusBadArgument);
  EXPECT_EQ(MaskConfidenceEroded(nullptr, nullptr, mask.bytes.data(), 20, 20, mask.pitch, 1.0f, nullptr),
            kRefocusBadArgument);
  NuMemTestFailNth(nullptr, 1);
  const int result =
      MaskConfidenceEroded(nullptr, nullptr, mask.bytes.data(), 20, 20, mask.pitch, 1.0f, conf.bytes.data());
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(result, kRefocusNoMemory);
}

}  // namespace
