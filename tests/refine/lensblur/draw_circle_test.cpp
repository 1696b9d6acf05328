/*
 * Compares DrawCircle with a slow predicate, OnCircle, that decides each pixel by integer
 * arithmetic alone. The first test sweeps radius, centre and fill mode over a small image; the
 * others cover row padding, refused arguments and centres at the limits of 32 bits.
 */
#include "refine/lensblur/draw_circle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The largest a with a * a <= n.
int64_t IntegerRoot(int64_t n) {
  int64_t a = 0;
  while ((a + 1) * (a + 1) <= n) ++a;
  return a;
}

// Whether the offset (dx, dy) from the centre belongs to the circle: all
// lattice points within the radius when filled; else, in each octant, the
// outermost point of every row (or column) that the octant crosses.
bool OnCircle(int64_t dx, int64_t dy, int64_t r, bool fill) {
  const int64_t a = dx < 0 ? -dx : dx;
  const int64_t b = dy < 0 ? -dy : dy;
  if (fill) return a * a + b * b <= r * r;
  const auto outermost = [r](int64_t outer, int64_t inner) {
    // With r = 5 and inner = 3 the root of 25 - 9 is 4, so (4, 3) is drawn. inner = 4 gives 3,
    // which fails inner <= outer, and (3, 4) is left to the swapped call. The leading comparison
    // keeps negative numbers away from IntegerRoot.
    return inner * inner <= r * r && outer == IntegerRoot(r * r - inner * inner) && inner <= outer;
  };
  return outermost(a, b) || outermost(b, a);
}

TEST(DrawCircle, DrawsTheLatticeCircleClippedToTheImage) {
  const int32_t rows = 9;
  const int32_t cols = 11;
  for (int32_t fill = 0; fill <= 1; ++fill) {
    for (int32_t r = 0; r <= 12; ++r) {
      // Centres start so far out that some circles miss the image.
      for (int32_t cy = -14; cy <= rows + 14; cy += 3) {
        for (int32_t cx = -15; cx <= cols + 15; cx += 2) {
          std::vector<uint8_t> pixels(rows * cols, 0);
          qvx::Mat image(rows, cols, QVX_8UC1, pixels.data(), cols);
          const uint8_t colour = 9;
          DrawCircle(image, cx, cy, r, &colour, fill);
          for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
              ASSERT_EQ(pixels[y * cols + x], OnCircle(x - cx, y - cy, r, fill) ? 9 : 0)
                  << "fill " << fill << " r " << r << " centre (" << cx << ", " << cy << ") at (" << x << ", " << y
                  << ")";
            }
          }
        }
      }
    }
  }
}

TEST(DrawCircle, CopiesWholeElementsAndKeepsTheRest) {
  std::vector<uint8_t> pixels(5 * 16, 0xEE);
  qvx::Mat image(5, 5, QVX_8UC3, pixels.data(), 16);
  const uint8_t colour[3] = {1, 2, 3};
  DrawCircle(image, 2, 2, 1, colour, 1);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // Five pixels of three bytes fill 15 of the 16 bytes in a row; the last is padding and must
      // keep 0xEE.
      const bool inCircle = x < 15 && OnCircle(x / 3 - 2, y - 2, 1, true);
      EXPECT_EQ(pixels[y * 16 + x], inCircle ? colour[x % 3] : 0xEE) << x << ", " << y;
    }
  }
}

TEST(DrawCircle, DrawsNothingForANegativeRadiusOrWithoutColour) {
  std::vector<uint8_t> pixels(25, 0);
  qvx::Mat image(5, 5, QVX_8UC1, pixels.data(), 5);
  const uint8_t colour = 1;
  DrawCircle(image, 2, 2, -1, &colour, 1);
  DrawCircle(image, 2, 2, 2, nullptr, 1);
  qvx::Mat empty;
  DrawCircle(empty, 2, 2, 2, &colour, 1);
  for (uint8_t p : pixels) EXPECT_EQ(p, 0);
}

TEST(DrawCircle, CentresFarOutsideDoNotOverflow) {
  std::vector<uint8_t> pixels(25, 0);
  qvx::Mat image(5, 5, QVX_8UC1, pixels.data(), 5);
  const uint8_t colour = 1;
  // cx + 3 and cy - 3 both lie outside the 32-bit range, so bounds worked out in int32_t would
  // overflow.
  DrawCircle(image, INT32_MAX, INT32_MIN, 3, &colour, 1);
  DrawCircle(image, INT32_MIN, 2, 3, &colour, 0);
  for (uint8_t p : pixels) EXPECT_EQ(p, 0);
}

}  // namespace
