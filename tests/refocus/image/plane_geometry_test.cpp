/*
 * Tests transposing, flipping and orienting planes of one to four bytes per pixel. Sources hold
 * random pixels and destinations start filled with a marker byte. ExpectPixels then walks the
 * destination, asks a mapping which source pixel belongs at each place, and checks that the row
 * padding still holds the marker. FlipPlane and OrientPlane also run against a BlockManager, which
 * shows that their working memory is returned and can be made to fail.
 */
#include "refocus/image/plane_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/test_plane.h"

namespace {

// Fill for destination buffers. A refused or failed call must leave it everywhere, and a
// successful one must leave it in the row padding.
constexpr uint8_t kUnwritten = 0xEE;

using testsupport::Plane;

// A plane of `width` x `height` pixels of `bpp` bytes, its rows `pad` bytes
// longer than the pixels, unwritten or random.
Plane Unwritten(int32_t w, int32_t h, int32_t bpp, int32_t pad = 3) { return Plane(w, h, bpp, pad, kUnwritten); }
Plane RandomPlane(int32_t w, int32_t h, int32_t bpp, uint32_t seed) { return Plane::Random(w, h, bpp, 3, seed); }

// Each destination pixel against the source pixel `from` names; the row
// padding must stay unwritten.
template <typename From>
void ExpectPixels(const Plane& dst, const Plane& src, From from) {
  for (int32_t y = 0; y < dst.height; ++y) {
    for (int32_t x = 0; x < dst.width; ++x) {
      // The mapping runs from destination to source, so each destination pixel is checked exactly
      // once and none can be missed.
      const auto [sx, sy] = from(x, y);
      // Compares all bytes of the pixel, which catches a routine that moves the right pixels but
      // reverses the bytes inside them.
      ASSERT_EQ(std::memcmp(dst.pixel(x, y), src.pixel(sx, sy), size_t(dst.channels)), 0)
          << "(" << x << ", " << y << ")";
    }
    for (int32_t i = dst.width * dst.channels; i < dst.pitch; ++i) {
      ASSERT_EQ(dst.bytes[size_t(y) * dst.pitch + i], kUnwritten);
    }
  }
}

struct Shape {
  int32_t width, height, bpp;
};
// Mostly non-square, so that swapping width and height shows, with odd and even sides and each
// pixel size from 1 to 4 bytes.
const Shape kShapes[] = {{1, 1, 1}, {3, 2, 1}, {4, 4, 1}, {5, 3, 1}, {7, 9, 1}, {9, 6, 2}, {6, 5, 3}, {8, 13, 4}};

TEST(TransposePlane, MovesColumnsIntoRows) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " x" << s.bpp);
    const Plane src = RandomPlane(s.width, s.height, s.bpp, uint32_t(s.width * 31 + s.height));
    // The destination has the sides swapped, while the call below is given the width and height of
    // the source.
    Plane dst = Unwritten(s.height, s.width, s.bpp);
    ASSERT_EQ(TransposePlane(src.bytes.data(), src.pitch, s.bpp, dst.bytes.data(), dst.pitch, s.width, s.height),
              kRefocusOk);
    ExpectPixels(dst, src, [](int32_t x, int32_t y) { return std::pair{y, x}; });
  }
}

TEST(TransposePlane, RefusesNullSharedAndEmptyPlanes) {
  std::vector<uint8_t> a(16, 1), b(16, kUnwritten);
  EXPECT_EQ(TransposePlane(nullptr, 4, 1, b.data(), 4, 4, 4), kRefocusBadArgument);
  EXPECT_EQ(TransposePlane(a.data(), 4, 1, nullptr, 4, 4, 4), kRefocusBadArgument);
  // Source and destination may not be the same buffer.
  EXPECT_EQ(TransposePlane(a.data(), 4, 1, a.data(), 4, 4, 4), kRefocusBadArgument);
  EXPECT_EQ(TransposePlane(a.data(), 4, 1, b.data(), 4, 0, 4), kRefocusBadArgument);
  EXPECT_EQ(TransposePlane(a.data(), 4, 1, b.data(), 4, 4, -1), kRefocusBadArgument);
  EXPECT_EQ(TransposePlane(a.data(), 4, 0, b.data(), 4, 4, 4), kRefocusBadArgument);
  // One check after all the refusals is enough, since a write by any of them would still be
  // visible.
  EXPECT_EQ(b, std::vector<uint8_t>(16, kUnwritten));
}

TEST(FlipPlane, TurnsASmallPlaneByEachMode) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  const struct {
    int32_t mode;
    // The source is two rows, 1 2 3 and 4 5 6. Mode 0 swaps the rows, mode 1 reverses each row,
    // and mode -1 does both, which reverses the whole sequence.
    uint8_t want[6];
  } cases[] = {{0, {4, 5, 6, 1, 2, 3}}, {1, {3, 2, 1, 6, 5, 4}}, {-1, {6, 5, 4, 3, 2, 1}}};
  for (const auto& c : cases) {
    uint8_t dst[6] = {};
    ASSERT_EQ(FlipPlane(nullptr, src, 3, dst, 3, 3, 2, 1, c.mode), kRefocusOk);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>(c.want, c.want + 6)) << "mode " << c.mode;
  }
}

TEST(FlipPlane, KeepsPixelsWholeAndFreesItsTable) {
  testsupport::BlockManager mm;
  for (const Shape& s : kShapes) {
    for (const int32_t mode : {0, 1, -1}) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " x" << s.bpp << " mode " << mode);
      const Plane src = RandomPlane(s.width, s.height, s.bpp, uint32_t(s.width + 7 * s.height + mode));
      // Padding of 5 against 3 in the source gives the two planes different pitches, so using one
      // in place of the other would misplace the rows.
      Plane dst = Unwritten(s.width, s.height, s.bpp, 5);
      ASSERT_EQ(
          FlipPlane(mm.get(), src.bytes.data(), src.pitch, dst.bytes.data(), dst.pitch, s.width, s.height, s.bpp, mode),
          kRefocusOk);
      // Whatever the flip allocated must be back before it returns, in all three modes.
      EXPECT_EQ(mm.inUse(), 0u);
      const int32_t w = s.width, h = s.height;
      ExpectPixels(dst, src, [&](int32_t x, int32_t y) {
        // Columns are mirrored except in mode 0, and rows except in mode 1. On a 5x3 plane in mode
        // -1, destination (0, 0) comes from source (4, 2).
        return std::pair{mode == 0 ? x : w - 1 - x, mode == 1 ? y : h - 1 - y};
      });
    }
  }
}

TEST(FlipPlane, ReportsAMissingColumnTableWithoutWriting) {
  testsupport::BlockManager mm;
  const Plane src = RandomPlane(5, 4, 1, 3);
  // These are the two modes that mirror columns and so need the table. The failure is armed again
  // for each, as one failed allocation uses it up.
  for (const int32_t mode : {1, -1}) {
    Plane dst = Unwritten(5, 4, 1);
    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(FlipPlane(mm.get(), src.bytes.data(), src.pitch, dst.bytes.data(), dst.pitch, 5, 4, 1, mode),
              kRefocusNoMemory);
    // An untouched destination means that the table has to be obtained before the first pixel is
    // written.
    EXPECT_EQ(dst.bytes, Unwritten(5, 4, 1).bytes) << "mode " << mode;
  }
  // The row flip needs no table.
  Plane dst = Unwritten(5, 4, 1);
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(FlipPlane(mm.get(), src.bytes.data(), src.pitch, dst.bytes.data(), dst.pitch, 5, 4, 1, 0), kRefocusOk);
  // The row flip allocated nothing, so the armed failure is still pending and is cancelled here.
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(FlipPlane, RefusesBadArguments) {
  std::vector<uint8_t> a(16, 1), b(16, kUnwritten);
  EXPECT_EQ(FlipPlane(nullptr, nullptr, 4, b.data(), 4, 4, 4, 1, 0), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, nullptr, 4, 4, 4, 1, 0), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, a.data(), 4, 4, 4, 1, 1), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, b.data(), 4, 0, 4, 1, 0), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, b.data(), 4, 4, 0, 1, 0), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, b.data(), 4, 4, 4, 0, 0), kRefocusBadArgument);
  // Only 0, 1 and -1 are modes. Other values are refused, not reduced to their sign.
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, b.data(), 4, 4, 4, 1, 2), kRefocusBadArgument);
  EXPECT_EQ(FlipPlane(nullptr, a.data(), 4, b.data(), 4, 4, 4, 1, -2), kRefocusBadArgument);
  EXPECT_EQ(b, std::vector<uint8_t>(16, kUnwritten));
}

TEST(OrientPlane, BringsEachOrientationUpright) {
  testsupport::BlockManager mm;
  for (const Shape& s : kShapes) {
    const int32_t w = s.width, h = s.height;
    // Codes 2 (transpose) and 4 (row flip) undo themselves, so both values of inverse expect the
    // same mapping. Code 3 is a real quarter turn and differs by direction. For an 8x13 source,
    // destination (0, 0) comes from (7, 0) going forward and from (0, 12) in the inverse.
    const struct {
      int32_t orient, inverse;
      // True where the result has width and height swapped, which decides the size of the
      // destination below.
      bool quarter;
      // A std::function, because the lambdas capture different things and so have different types.
      std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)> from;  // (column, row) -> source (x, y)
    } cases[] = {
        {2, 0, true,
         [](int32_t c, int32_t r) {
           return std::pair{r, c};
         }},
        {2, 1, true,
         [](int32_t c, int32_t r) {
           return std::pair{r, c};
         }},
        {4, 0, false,
         [h](int32_t c, int32_t r) {
           return std::pair{c, h - 1 - r};
         }},
        {4, 1, false,
         [h](int32_t c, int32_t r) {
           return std::pair{c, h - 1 - r};
         }},
        {3, 0, true,
         [w](int32_t c, int32_t r) {
           return std::pair{w - 1 - r, c};
         }},
        {3, 1, true,
         [h](int32_t c, int32_t r) {
           return std::pair{r, h - 1 - c};
         }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " x" << s.bpp << " code " << c.orient << " inverse "
                                      << c.inverse);
      const Plane src = RandomPlane(w, h, s.bpp, uint32_t(w * h + c.orient));
      Plane dst = Unwritten(c.quarter ? h : w, c.quarter ? w : h, s.bpp);
      ASSERT_EQ(OrientPlane(mm.get(), src.bytes.data(), w, h, src.pitch, s.bpp, c.orient, c.inverse, dst.bytes.data(),
                            dst.pitch),
                kRefocusOk);
      EXPECT_EQ(mm.inUse(), 0u);
      ExpectPixels(dst, src, c.from);
    }
  }
}

TEST(OrientPlane, UndoesItsQuarterTurn) {
  // A square keeps the same size and arguments for both turns. Forward, turned(c, r) is square(11
  // - r, c); the inverse reads turned(r, 11 - c), which is square(c, r) again.
  const Plane square = RandomPlane(12, 12, 1, 77);
  Plane turned = Unwritten(12, 12, 1);
  Plane back = Unwritten(12, 12, 1);
  ASSERT_EQ(OrientPlane(nullptr, square.bytes.data(), 12, 12, square.pitch, 1, 3, 0, turned.bytes.data(), turned.pitch),
            kRefocusOk);
  ASSERT_EQ(OrientPlane(nullptr, turned.bytes.data(), 12, 12, turned.pitch, 1, 3, 1, back.bytes.data(), back.pitch),
            kRefocusOk);
  ExpectPixels(back, square, [](int32_t x, int32_t y) { return std::pair{x, y}; });
}

TEST(OrientPlane, RefusesUprightAndUnknownCodesAndReportsAMissingWorkPlane) {
  testsupport::BlockManager mm;
  const Plane src = RandomPlane(4, 4, 1, 5);
  Plane dst = Unwritten(4, 4, 1);
  // Code 1 is refused along with the unknown ones, so OrientPlane does not act as a plain copy and
  // its callers must handle that code themselves.
  for (const int32_t orient : {1, 0, 5, -2}) {
    EXPECT_EQ(OrientPlane(mm.get(), src.bytes.data(), 4, 4, src.pitch, 1, orient, 0, dst.bytes.data(), dst.pitch),
              kRefocusBadArgument)
        << "code " << orient;
  }
  EXPECT_EQ(OrientPlane(mm.get(), nullptr, 4, 4, src.pitch, 1, 2, 0, dst.bytes.data(), dst.pitch), kRefocusBadArgument);
  EXPECT_EQ(OrientPlane(mm.get(), src.bytes.data(), 4, 4, src.pitch, 1, 2, 0, nullptr, dst.pitch), kRefocusBadArgument);
  EXPECT_EQ(OrientPlane(mm.get(), src.bytes.data(), 0, 4, src.pitch, 1, 2, 0, dst.bytes.data(), dst.pitch),
            kRefocusBadArgument);
  EXPECT_EQ(mm.inUse(), 0u);
  EXPECT_EQ(dst.bytes, Unwritten(4, 4, 1).bytes);
  // The work plane is taken for every code, so each one reports its absence.
  for (const int32_t orient : {2, 3, 4}) {
    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(OrientPlane(mm.get(), src.bytes.data(), 4, 4, src.pitch, 1, orient, 0, dst.bytes.data(), dst.pitch),
              kRefocusNoMemory)
        << "code " << orient;
  }
  // The destination is still unwritten after three failures, so the work plane must be taken
  // before any output is produced.
  EXPECT_EQ(dst.bytes, Unwritten(4, 4, 1).bytes);
}

}  // namespace
