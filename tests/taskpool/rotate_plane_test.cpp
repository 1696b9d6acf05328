/*
 * Checks the rotation of 8-bit planes by 90, 180 and 270 degrees. Plane owns the pixels together
 * with their pitch, Rotated runs one kernel path into a fresh destination, and RotatedByDefinition
 * moves one pixel at a time to give the expected result. The tests compare these over many sizes,
 * check small images by hand, run on guarded buffers, chain turns back to the start and confirm
 * that refused calls write nothing.
 */
#include "taskpool/rotate_plane.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace {

// A plane whose rows are pitch bytes apart. The pitch must be at least the width, and neither the
// constructor nor at() checks this or the coordinates. The bytes between width and pitch keep the
// fill value, so a stray write there shows up when whole byte vectors are compared.
struct Plane {
  int32_t width;
  int32_t height;
  int32_t pitch;
  std::vector<uint8_t> bytes;
  Plane(int32_t w, int32_t h, int32_t p, uint8_t fill = 0xCD)
      : width(w), height(h), pitch(p), bytes(size_t(p) * h, fill) {}
  uint8_t& at(int32_t x, int32_t y) { return bytes[size_t(y) * pitch + x]; }
};

Plane RandomPlane(int32_t width, int32_t height, int32_t pitch, uint32_t seed) {
  Plane p(width, height, pitch);
  // The padding is filled with random bytes too, so a kernel that took padding for pixels would
  // give a wrong picture.
  FillRandomBytes(p.bytes.data(), p.bytes.size(), seed);
  return p;
}

Plane Rotated(KernelPath path, int32_t angle, Plane& src, int32_t dstPitchExtra = 0) {
  // Every angle other than 180 swaps the sides of the destination.
  const bool quarter = angle != 180;
  const int32_t w = quarter ? src.height : src.width;
  const int32_t h = quarter ? src.width : src.height;
  Plane dst(w, h, w + dstPitchExtra);
  RotatePlane90On(path, angle, src.bytes.data(), src.pitch, src.width, src.height, dst.bytes.data(), dst.pitch, w, h);
  return dst;
}

// The turns pixel by pixel, as they are defined.
Plane RotatedByDefinition(int32_t angle, Plane& src) {
  const bool quarter = angle != 180;
  // The result is packed, with a pitch equal to its width, so it can only be compared with a
  // rotation made without extra pitch.
  Plane dst(quarter ? src.height : src.width, quarter ? src.width : src.height, quarter ? src.height : src.width);
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < src.width; ++x) {
      const uint8_t s = src.at(x, y);
      // In a 2 x 3 source the bottom left pixel (0, 2) goes to (0, 0), so the left column read
      // upwards becomes the first row.
      if (angle == 90) dst.at(src.height - 1 - y, x) = s;
      // Here dst.height is the source width: in a 2 x 3 source the top right pixel (1, 0) goes to
      // (0, 0).
      if (angle == 270) dst.at(y, dst.height - 1 - x) = s;
      if (angle == 180) dst.at(dst.width - 1 - x, dst.height - 1 - y) = s;
    }
  }
  return dst;
}

// Sizes that cross the 8-row bands, the 16-byte steps and the 22-pixel limit
// of the vector half turn.
const int32_t kSides[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 21, 22, 23, 31, 32, 33, 40, 47, 48, 63, 64, 65, 100};

TEST(RotatePlane, NeonEqualsScalarAndTheDefinitionForEverySize) {
  uint32_t seed = 1;
  for (int32_t angle : {90, 180, 270}) {
    for (int32_t w : kSides) {
      for (int32_t h : kSides) {
        // The source has 3 bytes of padding per row and the destinations below have 5, so a kernel
        // that confused the two pitches would not pass.
        Plane src = RandomPlane(w, h, w + 3, seed++);
        const Plane neon = Rotated(KernelPath::kNeon, angle, src, 5);
        const Plane scalar = Rotated(KernelPath::kScalar, angle, src, 5);
        ASSERT_EQ(neon.bytes, scalar.bytes) << angle << " " << w << "x" << h;
        // Turned again without padding, because the reference is packed and the vectors are
        // compared whole.
        Plane packed = Rotated(KernelPath::kScalar, angle, src);
        ASSERT_EQ(packed.bytes, RotatedByDefinition(angle, src).bytes) << angle << " " << w << "x" << h;
      }
    }
  }
}

TEST(RotatePlane, QuarterTurnOfTwoByThreeReadsTheFirstColumnBottomUp) {
  Plane src(2, 3, 2);
  // Three rows of two: 1 2, 3 4 and 5 6. The new vector must keep pitch * height = 6 bytes.
  src.bytes = {1, 2, 3, 4, 5, 6};
  const Plane dst = Rotated(KernelPath::kNeon, 90, src);
  EXPECT_EQ(dst.width, 3);
  EXPECT_EQ(dst.height, 2);
  EXPECT_EQ(dst.bytes, (std::vector<uint8_t>{5, 3, 1, 6, 4, 2}));
  // This turns the source again, not dst, so it reads the right column downwards first: 2, 4, 6.
  const Plane back = Rotated(KernelPath::kNeon, 270, src);
  EXPECT_EQ(back.bytes, (std::vector<uint8_t>{2, 4, 6, 1, 3, 5}));
}

TEST(RotatePlane, HalfTurnOfTheShapeImageStaysInsideItsPlane) {
  // 142 is neither a multiple of 8 nor of 16, so both the bands and the vector steps leave a
  // remainder at the edges next to the guards.
  constexpr int32_t kSide = 142;
  GuardedBuffer src(kSide * kSide);
  GuardedBuffer dst(kSide * kSide);
  FillRandomBytes(src.data(), src.size(), 7);
  for (KernelPath path : {KernelPath::kNeon, KernelPath::kScalar}) {
    RotatePlane90On(path, 180, src.data(), kSide, kSide, kSide, dst.data(), kSide, kSide, kSide);
    EXPECT_EQ(dst.data()[kSide * kSide - 1], src.data()[0]);
    EXPECT_EQ(dst.data()[0], src.data()[kSide * kSide - 1]);
    // With a pitch equal to the width, a half turn is the byte sequence reversed: byte i comes
    // from 20163 - i.
    for (int32_t i = 0; i < kSide * kSide; ++i) ASSERT_EQ(dst.data()[i], src.data()[kSide * kSide - 1 - i]) << i;
  }
  // Quarter turns of a guarded plane do not reach past it either.
  for (int32_t angle : {90, 270}) {
    RotatePlane90(angle, src.data(), kSide, kSide, kSide, dst.data(), kSide, kSide, kSide);
  }
}

TEST(RotatePlane, TurnsRoundTrip) {
  // The pitch equals the width, as in the results of Rotated, so the bytes can be compared
  // directly once the turns have brought back the 37 x 29 shape.
  Plane src = RandomPlane(37, 29, 37, 11);
  Plane q1 = Rotated(KernelPath::kNeon, 90, src);
  Plane q2 = Rotated(KernelPath::kNeon, 90, q1);
  Plane q3 = Rotated(KernelPath::kNeon, 90, q2);
  EXPECT_EQ(Rotated(KernelPath::kNeon, 90, q3).bytes, src.bytes);
  EXPECT_EQ(Rotated(KernelPath::kNeon, 270, q1).bytes, src.bytes);
  Plane half = Rotated(KernelPath::kNeon, 180, src);
  // Two quarter turns must equal one half turn, which ties the separate kernels to each other.
  EXPECT_EQ(half.bytes, q2.bytes);
  EXPECT_EQ(Rotated(KernelPath::kNeon, 180, half).bytes, src.bytes);
}

TEST(RotatePlane, RefusedCallsWriteNothing) {
  Plane src = RandomPlane(16, 16, 16, 3);
  Plane dst(16, 16, 16, 0xAB);
  const std::vector<uint8_t> untouched = dst.bytes;
  struct Case {
    int32_t angle;
    const uint8_t* src;
    uint8_t* dst;
    int32_t width, height, dstWidth, dstHeight;
  };
  uint8_t* d = dst.bytes.data();
  const uint8_t* s = src.bytes.data();
  // Besides other angles, null planes and empty or negative sides, a destination of the wrong
  // shape is refused: a 16 x 8 source turned by 90 needs 8 x 16, while a half turn must keep 16 x
  // 8.
  for (const Case& c :
       {Case{45, s, d, 16, 16, 16, 16}, Case{0, s, d, 16, 16, 16, 16}, Case{90, s, nullptr, 16, 16, 16, 16},
        Case{90, nullptr, d, 16, 16, 16, 16}, Case{180, s, d, 0, 16, 0, 16}, Case{270, s, d, 16, -1, -1, 16},
        Case{90, s, d, 16, 8, 16, 8}, Case{270, s, d, 8, 16, 8, 16}, Case{180, s, d, 16, 8, 8, 16}}) {
    RotatePlane90(c.angle, c.src, 16, c.width, c.height, c.dst, 16, c.dstWidth, c.dstHeight);
    EXPECT_EQ(dst.bytes, untouched) << c.angle << " " << c.width << "x" << c.height;
  }
}

}  // namespace
