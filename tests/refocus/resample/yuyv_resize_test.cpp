#include <gtest/gtest.h>

#include <random>

#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "support/block_manager.h"
#include "support/engine_resize_reference.h"
#include "support/random_bytes.h"

namespace {

using resizeref::Plane;

constexpr uint8_t kUnwritten = 0xA5;

// A packed plane: per pixel its Y, then U (even pixels) or V (odd pixels).
Plane Packed(int32_t w, int32_t h, uint32_t seed) { return Plane::Random(w, h, 2, 6, seed); }

Plane Resize(const Plane& s, int32_t dw, int32_t dh, MemMgr mm = nullptr) {
  Plane d(dw, dh, 2, 4, kUnwritten);
  EXPECT_EQ(ResizeYuyv(mm, s.bytes.data(), s.width, s.height, s.pitch, d.bytes.data(), dw, dh, d.pitch), kRefocusOk);
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 2 * dw; x < d.pitch; ++x) EXPECT_EQ(d.bytes[size_t(y) * d.pitch + x], kUnwritten);
  }
  return d;
}

void ExpectPixels(const Plane& d, const Plane& want, const char* what) {
  for (int32_t y = 0; y < want.height; ++y) {
    for (int32_t x = 0; x < want.width; ++x) {
      for (int32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(d.at(x, y, c), want.at(x, y, c)) << what << " at (" << x << ", " << y << ") byte " << c;
      }
    }
  }
}

TEST(YuyvResize, MatchesThePerPixelForm) {
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) {
    const Plane s = Packed(RandomSide(rng, 2, 80, true), RandomSide(rng, 1, 60), 10 + i);
    const int32_t dw = RandomSide(rng, 2, 80, true), dh = RandomSide(rng, 1, 60);
    ExpectPixels(Resize(s, dw, dh), resizeref::Yuyv(s, dw, dh), "random sizes");
  }
}

TEST(YuyvResize, EqualSizesGiveTheSource) {
  const Plane s = Packed(12, 7, 4);
  ExpectPixels(Resize(s, 12, 7), s, "same size");
}

// 4 -> 6 pixels: pixel 5 is the first to reach the last source pixel, so the
// pair (4, 5) takes Y samples alone and pixel 4 (halfway between source
// pixels 2 and 3) is not interpolated.
TEST(YuyvResize, PairBeforeAnOddFirstClampedColumnTakesYAlone) {
  Plane s(4, 1, 2);
  const uint8_t bytes[] = {0, 60, 0, 90, 100, 20, 200, 40};  // Y0 U Y1 V Y2 U Y3 V
  for (int32_t i = 0; i < 8; ++i) s.bytes[size_t(i)] = bytes[i];
  const Plane d = Resize(s, 6, 1);
  EXPECT_EQ(d.at(4, 0, 0), 100);
  EXPECT_EQ(d.at(5, 0, 0), 200);
  EXPECT_EQ(d.at(3, 0, 0), 84);  // weight 107 between 0 and 100
  EXPECT_EQ(d.at(4, 0, 1), 20);  // U of pixels 2 and 3, one macro-pixel
  EXPECT_EQ(d.at(5, 0, 1), 40);
  EXPECT_EQ(d.at(0, 0, 1), 60);  // pixels 0 and 0
  EXPECT_EQ(d.at(3, 0, 1), 90);  // pixels 2 and 3 both sample source pixel 1
}

// Weights round half up here: columns 64 and 66 of 2 -> 256 sit at 0.5 and
// 2.5 of 1/128.
TEST(YuyvResize, RoundsWeightsHalfUp) {
  Plane s(2, 1, 2);
  s.at(0, 0, 0) = 0;
  s.at(1, 0, 0) = 255;
  const Plane d = Resize(s, 256, 1);
  EXPECT_EQ(d.at(64, 0, 0), 2);  // weight 1
  EXPECT_EQ(d.at(66, 0, 0), 6);  // weight 3
}

TEST(YuyvResize, RejectsBadPlanesAndSizesWithoutWriting) {
  const Plane s = Packed(8, 8, 5);
  struct Bad {
    int32_t sw, sh, dw, dh;
    bool nullSrc, nullDst;
  };
  const Bad cases[] = {{8, 8, 4, 4, true, false},     {8, 8, 4, 4, false, true},   {7, 8, 4, 4, false, false},
                       {8, 8, 5, 4, false, false},    {0, 8, 4, 4, false, false},  {8, 0, 4, 4, false, false},
                       {8, 8, 0, 4, false, false},    {8, 8, 4, -1, false, false}, {32768, 1, 4, 1, false, false},
                       {2, 65536, 2, 4, false, false}};
  for (const Bad& b : cases) {
    Plane d(4, 4, 2, 0, kUnwritten);
    EXPECT_EQ(ResizeYuyv(nullptr, b.nullSrc ? nullptr : s.bytes.data(), b.sw, b.sh, s.pitch,
                         b.nullDst ? nullptr : d.bytes.data(), b.dw, b.dh, d.pitch),
              kRefocusBadArgument)
        << b.sw << "x" << b.sh << " -> " << b.dw << "x" << b.dh;
    EXPECT_EQ(d.bytes, Plane(4, 4, 2, 0, kUnwritten).bytes);
  }
}

TEST(YuyvResize, ReportsAMissingWorkBlockWithoutWriting) {
  testsupport::BlockManager mm;
  const Plane s = Packed(10, 6, 6);
  Plane d(4, 4, 2, 0, kUnwritten);
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(ResizeYuyv(mm.get(), s.bytes.data(), 10, 6, s.pitch, d.bytes.data(), 4, 4, d.pitch), kRefocusNoMemory);
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(d.bytes, Plane(4, 4, 2, 0, kUnwritten).bytes);
  ExpectPixels(Resize(s, 4, 4, mm.get()), resizeref::Yuyv(s, 4, 4), "after the failure");
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
