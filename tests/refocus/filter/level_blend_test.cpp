#include "refocus/filter/level_blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "refocus/image/image_copy.h"
#include "refocus/image/refocus_result.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/image_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

TEST(LevelBlend, CopiesAtLowLevelsAndBlendsAboveOnlyInMode1) {
  ScopedImage src(2, 2, kPixelFormatGray), map(2, 2, kPixelFormatGray), dst(2, 2, kPixelFormatGray);
  for (int32_t x = 0; x < 2; ++x) {
    PixelAt(*src, 0, x, 0) = PixelAt(*src, 0, x, 1) = 50;
    PixelAt(*dst, 0, x, 0) = PixelAt(*dst, 0, x, 1) = 100;
  }
  PixelAt(*map, 0, 0, 0) = 2;
  PixelAt(*map, 0, 1, 0) = 200;
  PixelAt(*map, 0, 0, 1) = 3;
  PixelAt(*map, 0, 1, 1) = 4;
  LevelBlend(nullptr, 4, src.get(), map.get(), 3, 0, dst.get());
  EXPECT_EQ(PixelAt(*dst, 0, 0, 0), 50);
  EXPECT_EQ(PixelAt(*dst, 0, 1, 0), 100);
  EXPECT_EQ(PixelAt(*dst, 0, 0, 1), 50);
  EXPECT_EQ(PixelAt(*dst, 0, 1, 1), 100);
  LevelBlend(nullptr, 4, src.get(), map.get(), 3, 1, dst.get());
  EXPECT_EQ(PixelAt(*dst, 0, 1, 0), 89);  // (100 x 200 + 50 x 56) >> 8
  EXPECT_EQ(PixelAt(*dst, 0, 1, 1), 50);  // (100 x 4 + 50 x 252) >> 8
}

TEST(RestoreSharpPixels, ThresholdZeroActsAsOne) {
  ScopedImage src(2, 2, kPixelFormatNv12), map(2, 2, kPixelFormatGray), dst(2, 2, kPixelFormatNv12);
  FillImageRandom(src.get(), 1);
  PixelAt(*map, 0, 0, 0) = 1;
  PixelAt(*map, 0, 1, 0) = 2;
  PixelAt(*map, 0, 0, 1) = 0;
  PixelAt(*map, 0, 1, 1) = 2;
  RestoreSharpPixels(nullptr, src.get(), map.get(), 0, dst.get());
  EXPECT_EQ(PixelAt(*dst, 0, 0, 0), PixelAt(*src, 0, 0, 0));
  EXPECT_EQ(PixelAt(*dst, 0, 1, 0), 0);
  EXPECT_EQ(PixelAt(*dst, 0, 0, 1), PixelAt(*src, 0, 0, 1));
  EXPECT_EQ(PixelAt(*dst, 0, 1, 1), 0);
  EXPECT_EQ(PixelAt(*dst, 1, 0, 0), PixelAt(*src, 1, 0, 0));  // by map (0, 0)
  EXPECT_EQ(PixelAt(*dst, 1, 1, 0), PixelAt(*src, 1, 1, 0));
}

// Both kernels pixel by pixel: the level of (x, y) is map(x, y), or
// map(x / 2, y / 2) for a half-size map; chroma (i, j) by map(2i, 2j), or
// map(i, j); restore's half-size luma only over whole 2-column blocks.
void Reference(const ImageDescriptor& src, const ImageDescriptor& map, int32_t threshold, int32_t mode, bool restore,
               ImageDescriptor& dst) {
  const int t = std::max(threshold, 1);
  const bool half = map.width != src.width;
  const int32_t lumaWidth = restore && half ? src.width / 2 * 2 : src.width;
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < lumaWidth; ++x) {
      const int m = half ? PixelAt(map, 0, x / 2, y / 2) : PixelAt(map, 0, x, y);
      uint8_t& d = PixelAt(dst, 0, x, y);
      if (m <= t) {
        d = PixelAt(src, 0, x, y);
      } else if (!restore && mode) {
        d = uint8_t((d * m + PixelAt(src, 0, x, y) * (256 - m)) >> 8);
      }
    }
  }
  if (!restore || src.width < 2) return;
  for (int32_t j = 0; j < src.height / 2; ++j) {
    for (int32_t i = 0; i < src.width / 2; ++i) {
      if ((half ? PixelAt(map, 0, i, j) : PixelAt(map, 0, 2 * i, 2 * j)) > t) continue;
      if (src.format == kPixelFormatI420) {
        PixelAt(dst, 1, i, j) = PixelAt(src, 1, i, j);
        PixelAt(dst, 2, i, j) = PixelAt(src, 2, i, j);
      } else if (src.format != kPixelFormatGray) {
        PixelAt(dst, 1, 2 * i, j) = PixelAt(src, 1, 2 * i, j);
        PixelAt(dst, 1, 2 * i + 1, j) = PixelAt(src, 1, 2 * i + 1, j);
      }
    }
  }
}

struct LevelCase {
  uint32_t format;
  int32_t width, height;
  bool halfMap;
  int32_t bands;  // of LevelBlend
};

class LevelKernels : public ::testing::TestWithParam<LevelCase> {};

// Heights whose band split leaves the last band an odd row count, odd widths
// under a half-size map (blocks at the edge keep to the image), band counts
// above the 16 that run: all equal to the per-pixel rules with and without a
// pool, and nothing is written between the rows.
TEST_P(LevelKernels, EqualThePerPixelRulesWithAndWithoutAPool) {
  const LevelCase c = GetParam();
  ScopedTaskPool pool;
  ScopedImage src(c.width, c.height, c.format), start(c.width, c.height, c.format);
  const int32_t mapWidth = c.halfMap ? (c.width + 1) / 2 : c.width;
  const int32_t mapHeight = c.halfMap ? (c.height + 1) / 2 : c.height;
  ScopedImage map(mapWidth, mapHeight, kPixelFormatGray);
  FillImageRandom(src.get(), 1);
  FillImageRandom(start.get(), 2);
  // Levels around the threshold, so that every branch is taken.
  for (int32_t y = 0; y < mapHeight; ++y)
    for (int32_t x = 0; x < mapWidth; ++x)
      PixelAt(*map, 0, x, y) = uint8_t((x * 7 + y * 13) % 5 == 0 ? x % 4 : 9 + x * y);
  for (const bool restore : {false, true}) {
    for (const int32_t mode : {0, 1}) {
      if (restore && mode) continue;
      ScopedImage want(c.width, c.height, c.format);
      ASSERT_EQ(CopyImage(start.get(), want.get()), kRefocusOk);
      Reference(*src, *map, 2, mode, restore, *want);
      for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
        ScopedImage dst(c.width, c.height, c.format);
        ASSERT_EQ(CopyImage(start.get(), dst.get()), kRefocusOk);
        if (restore) {
          RestoreSharpPixels(p, src.get(), map.get(), 2, dst.get());
        } else {
          LevelBlend(p, c.bands, src.get(), map.get(), 2, mode, dst.get());
        }
        EXPECT_TRUE(SameImageBytes(*dst, *want))
            << (restore ? "restore" : "blend") << " mode " << mode << (p ? " pool" : " serial");
      }
    }
  }
}

std::string LevelKernelsName(const LevelCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height) +
         (c.halfMap ? "_HalfMap" : "_FullMap") + "_Bands" + std::to_string(c.bands);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const LevelCase& c, std::ostream* out) { *out << LevelKernelsName(c); }

INSTANTIATE_TEST_SUITE_P(
    Maps, LevelKernels,
    ::testing::Values(LevelCase{kPixelFormatNv12, 16, 10, false, 4}, LevelCase{kPixelFormatNv12, 16, 10, true, 4},
                      LevelCase{kPixelFormatNv21, 22, 14, true, 3}, LevelCase{kPixelFormatI420, 18, 22, false, 5},
                      LevelCase{kPixelFormatI420, 12, 6, true, 20}, LevelCase{kPixelFormatGray, 9, 11, true, 4},
                      LevelCase{kPixelFormatGray, 13, 7, false, 17}, LevelCase{kPixelFormatGray, 3, 5, true, 4},
                      LevelCase{kPixelFormatGray, 31, 40, true, 16}),
    testsupport::NamedBy(&LevelKernelsName));

}  // namespace
