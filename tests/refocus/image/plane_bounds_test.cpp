/*
 * Checks that PlaneBoundingBox finds the smallest rectangle around the non-zero bytes of a gray
 * plane. Each case marks a few points in a zeroed buffer and compares the whole rectangle, with
 * the padding bytes set so that reading past a row shows.
 */
#include "refocus/image/plane_bounds.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/engine_images.h"

namespace {

struct Marks {
  int32_t width, height;
  std::vector<std::pair<int32_t, int32_t>> points;  // (x, y) of non-zero bytes
  // Left, top, right, bottom, the last two exclusive: marks at (2, 1) and (5, 3) give {2, 1, 6,
  // 4}. Marks confined to one column give the zero rectangle, whereas a single row is still
  // enclosed.
  int32_t want[4];
};

TEST(PlaneBoundingBox, EnclosesTheNonZeroBytes) {
  const Marks cases[] = {
      {8, 6, {{2, 1}, {5, 3}}, {2, 1, 6, 4}},
      {8, 6, {{7, 0}, {7, 2}, {7, 5}}, {0, 0, 0, 0}},  // one column only
      {8, 6, {}, {0, 0, 0, 0}},
      {8, 6, {{0, 5}, {7, 0}}, {0, 0, 8, 6}},
      {5, 1, {{1, 0}, {3, 0}}, {1, 0, 4, 1}},
  };
  for (const auto& c : cases) {
    const int32_t pitch = c.width + 3;
    std::vector<uint8_t> bytes(size_t(pitch) * c.height, 0);
    // Bytes past the row width are not part of the plane.
    for (int32_t y = 0; y < c.height; ++y) bytes[size_t(y) * pitch + c.width] = 0xFF;
    for (const auto& [x, y] : c.points) bytes[size_t(y) * pitch + x] = 1;
    const ImageDescriptor plane = DescribePlane(kPixelFormatGray, c.width, c.height, bytes.data(), pitch);
    // Starts at -1 so that a zero result must have been written by the call.
    int32_t rect[4] = {-1, -1, -1, -1};
    PlaneBoundingBox(&plane, rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.want, c.want + 4))
        << c.points.size() << " marks on " << c.width << "x" << c.height;
  }
}

TEST(PlaneBoundingBox, GivesTheZeroRectangleForEmptyPlanes) {
  // The bytes are non-zero, so only the width of 0 makes this plane empty.
  uint8_t bytes[4] = {1, 1, 1, 1};
  const ImageDescriptor plane = DescribePlane(kPixelFormatGray, 0, 2, bytes, 2);
  int32_t rect[4] = {-1, -1, -1, -1};
  PlaneBoundingBox(&plane, rect);
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(4, 0));
  rect[0] = -1;
  PlaneBoundingBox(nullptr, rect);
  EXPECT_EQ(rect[0], 0);
  PlaneBoundingBox(&plane, nullptr);
}

}  // namespace
