/*
 * Checks the two highlight weight builders and the chroma boost against slow per-pixel reference
 * functions kept beside the tests. A typical test fills a guide image, works out the expected
 * bytes with a reference, calls the real function and compares visible pixels only. The references
 * read the same images that in-place calls overwrite, so the expected bytes are computed before
 * the call. Further tests pin hand-computed values, refused arguments and behaviour when an
 * allocation fails. The builder tests run a table of function pointers, so a new builder needs a
 * row there and a branch in the reference.
 */
#include "refocus/filter/highlight_weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"

namespace {

using Builder = int (*)(MemMgr, TaskPool*, const ImageDescriptor*, const ImageDescriptor*, int32_t, int32_t, int32_t,
                        ImageDescriptor*);

// x is a byte offset, not a pixel index: callers reaching interleaved chroma pass 2 * x for the
// first sample of a pair and 2 * x + 1 for the second. Nothing is range checked.
uint8_t& At(ImageDescriptor* image, int32_t plane, int32_t x, int32_t y) {
  return image->plane[plane][int64_t(y) * image->pitch[plane] + x];
}

// Packs the luma row by row without the pitch padding, so images of different pitch compare equal
// when their visible pixels do.
std::vector<uint8_t> Plane0(ImageDescriptor* image) {
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) bytes.push_back(At(image, 0, x, y));
  return bytes;
}

// The interleaved chroma bytes that image copies carry: width bytes of each
// of height / 2 rows.
std::vector<uint8_t> Chroma(ImageDescriptor* image) {
  std::vector<uint8_t> bytes;
  // Height is halved rounding down, so the last chroma row of an image with odd height is not
  // compared. With an odd width the row's last byte is the first half of a pair, and it is
  // included.
  for (int32_t y = 0; y < image->height / 2; ++y)
    for (int32_t x = 0; x < image->width; ++x) bytes.push_back(At(image, 1, x, y));
  return bytes;
}

// A smooth, dim scene with scattered bright spots of several sizes, so that
// weights, partial detail and the cut all occur.
void FillScene(ImageDescriptor* image, uint32_t seed, int32_t base) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same scene on every
  // platform. The order of the rng calls is part of that scene.
  std::mt19937 rng(seed);
  // The pattern adds at most 39 + 7 to the base, so bases up to 209 cannot wrap past 255.
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) At(image, 0, x, y) = uint8_t(base + (x * 3 + y * 5) % 40 + rng() % 8);
  // One spot per 40 pixels, rounded down: a 3x2 image gets none, and its weights may then all be
  // 1.
  for (int32_t spot = 0; spot < image->width * image->height / 40; ++spot) {
    const int32_t cx = int32_t(rng() % image->width), cy = int32_t(rng() % image->height);
    const int32_t side = int32_t(rng() % 3) + 1;
    const auto value = uint8_t(160 + rng() % 96);
    // Spots are clipped at the right and bottom edges, so one that starts in the last column or
    // row stays inside the image.
    for (int32_t y = cy; y < std::min(cy + side, image->height); ++y)
      for (int32_t x = cx; x < std::min(cx + side, image->width); ++x) At(image, 0, x, y) = value;
  }
}

// The weights written out from their definitions, one pixel at a time.
std::vector<uint8_t> ReferenceWeights(ImageDescriptor* guide, ImageDescriptor* level, int32_t gain, int32_t percent,
                                      int32_t radius, bool byLevel) {
  const int32_t w = guide->width, h = guide->height;
  // The smoothing radii shrink by halves with a floor of 1: radius 9 gives 4 and 2, radius 7 gives
  // 3 and 1, radius 2 gives 1 and 1.
  const int32_t r1 = radius < 4 ? 1 : radius / 2;
  const int32_t r2 = r1 < 4 ? 1 : r1 / 2;
  std::vector<uint8_t> g = Plane0(guide), mean(g.size());
  BoxFilterCore(nullptr, nullptr, g.data(), w, h, w, mean.data(), w, r1);
  // The mean rule smooths a second time, in place and with the smaller radius; the histogram rule
  // uses the first pass alone. The smoothing itself comes from BoxFilterCore and is not written
  // out here, so these comparisons do not test it independently.
  if (!byLevel) BoxFilterCore(nullptr, nullptr, mean.data(), w, h, w, mean.data(), w, r2);
  std::vector<int32_t> detail(g.size());
  int32_t maxDetail = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    // Only pixels brighter than their surroundings have detail; darker ones count as zero rather
    // than negative.
    detail[i] = g[i] > mean[i] ? g[i] - mean[i] : 0;
    maxDetail = std::max(maxDetail, detail[i]);
  }
  // Statistics come from every second pixel of every second row. Each sample adds its value plus
  // one to total, so black samples carry mass too, and the histogram walk below uses the same v +
  // 1.
  int64_t sum = 0, samples[256] = {}, total = 0;
  for (int32_t y = 0; y < h; y += 2)
    for (int32_t x = 0; x < w; x += 2) {
      sum += g[size_t(y) * w + x];
      samples[g[size_t(y) * w + x]]++;
      total += g[size_t(y) * w + x] + 1;
    }
  int32_t table[256];
  int64_t cut;
  if (!byLevel) {
    // The divisor is a quarter of the area, not the number of samples. The two agree for even
    // sides, but 37x23 has 228 samples over a divisor of 212, so odd sizes raise the mean a
    // little. Fewer than four pixels would make the divisor zero.
    const int64_t meanLuma = sum / (int64_t(w) * h / 4);
    const float m = float(std::max<int64_t>(meanLuma, 100));
    // The floor of 100 on the mean keeps the last factor at about 1 or more, so at percent 2 a
    // dark frame gives 5.1, truncated to t = 5. A mean of 250 gives 20. Percent 0 would make t
    // zero and the division in the loop invalid.
    const float product = (float(255 * percent) * 0.01f) * (m * 0.02f - 1.0f);
    const auto t = int64_t(product);
    for (int32_t v = 0; v < 256; ++v) {
      const int64_t above = std::max<int64_t>(t + v - 255, 0);
      // The ramp covers the top t values and reaches 128 at v = 255, where the squared form equals
      // gain exactly. With t = 5 and gain 24, v = 253 gives above = 3, x = 76 and 76 * 76 * 24 /
      // 16384 = 8. The modulus keeps the entry within a byte, so a gain of 256 would wrap to 0 at
      // the top.
      const int64_t x = above * 16384 / t / 128;
      table[v] = int32_t(x * x * gain / 16384 % 256);
    }
    // The cut is a share of the largest detail that grows with the mean brightness, so in a bright
    // scene fewer pixels count as full detail.
    cut = meanLuma * maxDetail / 255;
  } else {
    // t starts at total and keeps that value if the walk finds no level. At percent 0 the mass can
    // never exceed the whole total, so this happens there.
    int64_t t = total, mass = 0;
    for (int32_t v = 255; v >= 0; --v) {
      mass += samples[v] * (v + 1);
      // Walking down from white, the level is the first value at which the brighter samples hold
      // more than 1 / (percent + 1) of the mass, a third at percent 2. A percent of -1 would
      // divide by zero.
      if (mass > total / (percent + 1)) {
        t = v;
        break;
      }
    }
    t = std::max<int64_t>(t, 90);
    for (int32_t v = 0; v < 256; ++v) {
      // The lower bound of 1 on the divisor covers t = 255 and the case where no level was found
      // and t lies far above 255. In both, each numerator is zero and so is the whole table.
      const int64_t x = std::max<int64_t>(v - t, 0) * 16384 / std::max<int64_t>(255 - t, 1) / 128;
      table[v] = int32_t(x * x * gain / 16384 % 256);
    }
    cut = t * maxDetail / 255;
  }
  std::vector<uint8_t> out(g.size());
  // One scale, taken from the heights, serves both axes. A level image taller than the guide would
  // make it zero and break the divisions below.
  const int32_t scale = level ? h / level->height : 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const int32_t weight = std::max(table[g[i]], 1);
      // Detail above the cut is promoted to 255, so a strong highlight gets its whole table
      // weight. A flat image has a cut of 0 and detail of 0, which is not above it, and so stays
      // at zero.
      const int32_t d = detail[i] > cut ? 255 : detail[i];
      // The product is divided by 256 rounding up and never falls below 1. Weight 24 with detail
      // 255 gives 6120, which rounds up to 24 again; a table weight of 1 always ends as 1.
      int32_t o = weight * d < 257 ? 1 : (weight * d + 255) / 256;
      // For the 41x30 guide with levelScale 3 the level image is 13 wide, so x = 39 and 40 would
      // read column 13 without the clamp.
      if (level) {
        // A level image narrower than out / scale repeats its last column.
        const int32_t l = At(level, 0, std::min(x / scale, level->width - 1), y / scale);
        // Levels below 150 drop the weight to 1 and those from 150 to 179 halve it, 24 to 12,
        // again not below 1. From 180 up it stays as it is.
        if (l < 150) {
          o = 1;
        } else if (l < 180) {
          o = std::max(o / 2, 1);
        }
      }
      out[i] = uint8_t(o);
    }
  return out;
}

// byLevel tells ReferenceWeights which rule to apply and must match the builder in the same row.
struct BuilderCase {
  const char* name;
  Builder build;
  bool byLevel;
};
const BuilderCase kBuilders[] = {{"mean", BuildHighlightMask, false}, {"level", BuildHighlightMaskByLevel, true}};

TEST(HighlightWeightTest, BothBuildersMatchThePerPixelFormOverFormatsSizesAndParameters) {
  struct Case {
    uint32_t format;
    int32_t width, height, gain, percent, radius, base, levelScale;
    bool inPlace, pool;
  };
  // A levelScale of 0 means no level image. The rows mix odd sides, radii under 4 that hit the
  // radius floor, dark and bright bases, separate and in-place output, and runs with and without
  // the pool.
  const Case cases[] = {
      {kPixelFormatGray, 64, 48, 24, 2, 9, 30, 0, false, false},
      {kPixelFormatGray, 37, 23, 24, 2, 2, 120, 0, true, true},
      {kPixelFormatNv12, 80, 60, 8, 5, 20, 180, 2, false, true},
      {kPixelFormatNv21, 41, 30, 24, 5, 7, 120, 3, true, false},
      {kPixelFormatGray, 3, 2, 24, 2, 1, 200, 0, false, false},
      {kPixelFormatNv12, 120, 90, 16, 3, 30, 10, 1, true, true},
  };
  ScopedTaskPool pool;
  for (const BuilderCase& builder : kBuilders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << builder.name << " " << c.width << "x" << c.height << " format " << c.format
                                      << " radius " << c.radius);
      ScopedImage guide(c.width, c.height, c.format), out(c.width, c.height, c.format);
      FillScene(guide.get(), uint32_t(c.width * 31 + c.radius), c.base);
      // The level image is created even when levelScale is 0, so the scale is raised to 1 to avoid
      // dividing by zero; the pointer below decides whether it is used.
      ScopedImage level(std::max(c.width / std::max(c.levelScale, 1), 1),
                        std::max(c.height / std::max(c.levelScale, 1), 1), kPixelFormatGray);
      FillRandomBytes(level->plane[0], size_t(level->pitch[0]) * level->height, 7);
      ImageDescriptor* levelImage = c.levelScale ? level.get() : nullptr;
      // Both the expected weights and the chroma copy are taken before the build, because an
      // in-place run overwrites the guide's luma.
      const std::vector<uint8_t> expected =
          ReferenceWeights(guide.get(), levelImage, c.gain, c.percent, c.radius, builder.byLevel);
      const std::vector<uint8_t> chroma = c.format == kPixelFormatGray ? std::vector<uint8_t>() : Chroma(guide.get());
      ImageDescriptor* target = c.inPlace ? guide.get() : out.get();
      ASSERT_EQ(kRefocusOk, builder.build(nullptr, c.pool ? pool.get() : nullptr, guide.get(), levelImage, c.gain,
                                          c.percent, c.radius, target));
      EXPECT_EQ(expected, Plane0(target));
      if (c.format != kPixelFormatGray) {
        // The guide's chroma is checked rather than the target's: the builder must leave it alone
        // even when the guide is also the output.
        EXPECT_EQ(chroma, Chroma(guide.get()));
      }
      if (c.width * c.height >= 64) {  // the scene holds weighted highlights
        // Guards against a comparison that passes only because every expected weight is 1.
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 1);
      }
    }
  }
}

// At 250 the mean rule's table entry is 13, not 1, so the result of 1 comes from the missing
// detail and not from low brightness. The guide is also the output.
TEST(HighlightWeightTest, AFlatGuideWeighsOneEverywhere) {
  for (const BuilderCase& builder : kBuilders) {
    ScopedImage guide(20, 14, kPixelFormatGray);
    std::memset(guide->plane[0], 250, size_t(guide->pitch[0]) * guide->height);
    ASSERT_EQ(kRefocusOk, builder.build(nullptr, nullptr, guide.get(), nullptr, 24, 2, 8, guide.get()));
    EXPECT_EQ(std::vector<uint8_t>(20 * 14, 1), Plane0(guide.get())) << builder.name;
  }
}

// One bright pixel on a dark frame stands far above its local mean, so it keeps
// its whole table weight; the table ramps over the top T values (T = 5 for the
// mean rule at percent 2 on a dark frame, T' = 90 for the histogram rule).
TEST(HighlightWeightTest, AnIsolatedBrightPixelGetsItsTableWeight) {
  struct Case {
    Builder build;
    uint8_t value;
    uint8_t expected;
  };
  // For the histogram rule, 172 lies 82 above the level of 90: 82 * 16384 / 165 / 128 = 63, and 63
  // * 63 * 24 / 16384 = 5. A value of 91 gives x = 0 and is raised to 1. For the mean rule, 251
  // gives x = 25 and a product that rounds down to 0, again raised to 1.
  const Case cases[] = {
      {BuildHighlightMask, 255, 24},      {BuildHighlightMask, 253, 8},         {BuildHighlightMask, 251, 1},
      {BuildHighlightMask, 250, 1},       {BuildHighlightMaskByLevel, 255, 24}, {BuildHighlightMaskByLevel, 172, 5},
      {BuildHighlightMaskByLevel, 91, 1},
  };
  for (const Case& c : cases) {
    ScopedImage guide(16, 16, kPixelFormatGray);
    std::memset(guide->plane[0], 20, size_t(guide->pitch[0]) * guide->height);
    // Both coordinates are odd, so the pixel is not among the samples taken at every second pixel.
    // The mean and the histogram see only 20, whatever value is tested.
    At(guide.get(), 0, 7, 9) = c.value;
    ASSERT_EQ(kRefocusOk, c.build(nullptr, nullptr, guide.get(), nullptr, 24, 2, 2, guide.get()));
    std::vector<uint8_t> expected(16 * 16, 1);
    expected[9 * 16 + 7] = c.expected;
    EXPECT_EQ(expected, Plane0(guide.get())) << int(c.value);
  }
}

TEST(HighlightWeightTest, TheLevelImageDropsAndHalvesWeightsByItsThresholds) {
  // The pairs sit on each side of both thresholds: 149 drops, 150 and 179 halve, 180 keeps the
  // full weight of 24.
  const std::pair<uint8_t, uint8_t> cases[] = {{149, 1}, {150, 12}, {179, 12}, {180, 24}, {255, 24}};
  for (const auto& [levelValue, expected] : cases) {
    ScopedImage guide(16, 16, kPixelFormatGray), level(8, 8, kPixelFormatGray);
    std::memset(guide->plane[0], 20, size_t(guide->pitch[0]) * guide->height);
    std::memset(level->plane[0], 0, size_t(level->pitch[0]) * level->height);
    At(guide.get(), 0, 7, 9) = 255;
    At(level.get(), 0, 3, 4) = levelValue;  // the level pixel over (7, 9) at scale 2
    ASSERT_EQ(kRefocusOk, BuildHighlightMask(nullptr, nullptr, guide.get(), level.get(), 24, 2, 2, guide.get()));
    EXPECT_EQ(expected, At(guide.get(), 0, 7, 9)) << int(levelValue);
  }
}

// Share zero is a valid argument for the histogram rule, unlike for the mean rule. The pixel at
// (8, 8) is sampled, yet even with it the mass cannot exceed the total, so no level is found.
TEST(HighlightWeightTest, TheHistogramRuleWithShareZeroFindsNoLevelAndWeighsOne) {
  ScopedImage guide(16, 16, kPixelFormatGray);
  std::memset(guide->plane[0], 20, size_t(guide->pitch[0]) * guide->height);
  At(guide.get(), 0, 8, 8) = 255;
  ASSERT_EQ(kRefocusOk, BuildHighlightMaskByLevel(nullptr, nullptr, guide.get(), nullptr, 24, 0, 2, guide.get()));
  EXPECT_EQ(std::vector<uint8_t>(16 * 16, 1), Plane0(guide.get()));
}

TEST(HighlightWeightTest, BuildersRefuseBadArguments) {
  ScopedImage guide(8, 8, kPixelFormatGray), out(8, 8, kPixelFormatGray), other(8, 6, kPixelFormatGray);
  ScopedImage bgr(8, 8, kPixelFormatBgr), tall(8, 9, kPixelFormatGray), tiny(1, 3, kPixelFormatGray);
  // This copies the descriptor only, so clearing its plane leaves the guide itself intact and all
  // other fields valid.
  ImageDescriptor noPlane = *guide;
  noPlane.plane[0] = nullptr;
  struct Case {
    const char* name;
    const ImageDescriptor* guide;
    const ImageDescriptor* level;
    int32_t percent;
    ImageDescriptor* out;
    bool byLevelToo;
  };
  // The last two rows skip the histogram builder, since its rule divides neither by a share-based
  // t nor by a quarter of the area. The mean rule would divide by zero in both.
  const Case cases[] = {
      {"null guide", nullptr, nullptr, 2, out.get(), true},
      {"null out", guide.get(), nullptr, 2, nullptr, true},
      {"guide without plane", &noPlane, nullptr, 2, out.get(), true},
      {"out without plane", guide.get(), nullptr, 2, &noPlane, true},
      {"sizes differ", guide.get(), nullptr, 2, other.get(), true},
      {"bgr", bgr.get(), nullptr, 2, bgr.get(), true},
      {"level without plane", guide.get(), &noPlane, 2, out.get(), true},
      {"level taller than out", guide.get(), tall.get(), 2, out.get(), true},
      {"negative share", guide.get(), nullptr, -1, out.get(), true},
      {"percent zero", guide.get(), nullptr, 0, out.get(), false},
      {"fewer than four pixels", tiny.get(), nullptr, 2, tiny.get(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kRefocusBadArgument, BuildHighlightMask(nullptr, nullptr, c.guide, c.level, 24, c.percent, 4, c.out))
        << c.name;
    if (c.byLevelToo) {
      EXPECT_EQ(kRefocusBadArgument,
                BuildHighlightMaskByLevel(nullptr, nullptr, c.guide, c.level, 24, c.percent, 4, c.out))
          << c.name;
    }
  }
}

TEST(HighlightWeightTest, RunningOutOfMemoryReturnsNoMemoryAndLeavesNothingAllocated) {
  testsupport::BlockManager mm;
  ScopedImage guide(32, 24, kPixelFormatNv12, mm.get()), out(32, 24, kPixelFormatNv12, mm.get());
  FillScene(guide.get(), 5, 40);
  // Taken after the images exist, as they come from the same manager. Any later difference is
  // memory that a builder kept.
  const size_t baseline = mm.inUse();
  for (const BuilderCase& builder : kBuilders) {
    const std::vector<uint8_t> expected = ReferenceWeights(guide.get(), nullptr, 24, 2, 9, builder.byLevel);
    int result = kRefocusNoMemory;
    int failures = 0;
    // Each pass makes a later allocation fail until a build gets through, so failures ends as the
    // number of allocations the builder makes from this manager: two for the mean rule, one for
    // the histogram rule. The limit of 10 stops the loop if the build never succeeds.
    for (long n = 1; result == kRefocusNoMemory && n < 10; ++n) {
      NuMemTestFailNth(mm.get(), n);
      result = builder.build(mm.get(), nullptr, guide.get(), nullptr, 24, 2, 9, out.get());
      NuMemTestFailNth(mm.get(), 0);
      EXPECT_EQ(baseline, mm.inUse()) << builder.name << " failing allocation " << n;
      if (result == kRefocusNoMemory) ++failures;
    }
    EXPECT_EQ(kRefocusOk, result) << builder.name;
    EXPECT_EQ(builder.byLevel ? 1 : 2, failures) << builder.name;
    EXPECT_EQ(expected, Plane0(out.get())) << builder.name;

    // These records come from the null manager, so the loop over mm above cannot make them fail.
    // What the builder already took from mm must still be given back.
    NuMemTestFailNth(nullptr, 1);  // the box filter's band records
    EXPECT_EQ(kRefocusNoMemory, builder.build(mm.get(), nullptr, guide.get(), nullptr, 24, 2, 9, out.get()));
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(baseline, mm.inUse());
  }
}

// The chroma boost written out from its definition.
std::vector<uint8_t> ReferenceBoost(ImageDescriptor* src, ImageDescriptor* mask, ImageDescriptor* weight, int32_t gain,
                                    float boost) {
  std::vector<uint8_t> chroma = Chroma(src);
  const int32_t rowBytes = src->width;
  // Scaled so that a weight equal to gain gives the factor 1 + boost. A gain of 1 would divide by
  // zero.
  const float k = boost / float(gain - 1);
  // Only whole 2x2 blocks are boosted. With an odd width the last chroma byte of a row keeps its
  // source value, and the comparison covers it.
  for (int32_t y = 0; y < src->height / 2; ++y)
    for (int32_t x = 0; x < src->width / 2; ++x) {
      // The top left luma position of each 2x2 block decides for the whole chroma pair; the other
      // three weights and mask values are ignored.
      const int32_t l = At(weight, 0, 2 * x, 2 * y);
      if (l == 1 || At(mask, 0, 2 * x, 2 * y) < 250) continue;
      for (int32_t i = 0; i < 2; ++i) {
        uint8_t& c = chroma[size_t(y) * rowBytes + 2 * x + i];
        // The result is truncated, not the distance: with factor 1.5, 131 becomes 132.5 and then
        // 132, while 125 becomes 123.5 and then 123. Clamping comes after truncation and handles
        // values such as 311 and -64.
        const float v = 128.0f + (1.0f + k * float(l - 1)) * float(c - 128);
        c = uint8_t(std::clamp(int32_t(v), 0, 255));
      }
    }
  return chroma;
}

TEST(HighlightChromaBoostTest, MatchesThePerPixelFormInPlaceAndIntoAnotherImage) {
  struct Case {
    uint32_t format;
    int32_t width, height, gain;
    float boost;
    bool inPlace;
  };
  const Case cases[] = {
      {kPixelFormatNv12, 40, 30, 24, 0.6f, true},
      {kPixelFormatNv21, 41, 31, 24, 1.5f, false},
      {kPixelFormatNv12, 17, 12, 5, 0.05f, false},
      {kPixelFormatNv21, 2, 2, 3, 3.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " boost " << c.boost);
    ScopedImage src(c.width, c.height, c.format), dst(c.width, c.height, c.format);
    ScopedImage mask(c.width, c.height, kPixelFormatGray), weight(c.width, c.height, kPixelFormatGray);
    FillRandomBytes(src->plane[0], size_t(src->pitch[0]) * c.height, 1);
    FillRandomBytes(src->plane[1], size_t(src->pitch[1]) * ((c.height + 1) / 2), 2);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        // Half the mask values are 255 and the rest spread over 240 to 255, so both sides of the
        // threshold of 250 occur.
        At(mask.get(), 0, x, y) = uint8_t(rng() % 2 ? 255 : 240 + rng() % 16);
        At(weight.get(), 0, x, y) = uint8_t(1 + rng() % c.gain);
      }
    const std::vector<uint8_t> expected = ReferenceBoost(src.get(), mask.get(), weight.get(), c.gain, c.boost);
    const std::vector<uint8_t> luma = Plane0(src.get());
    ImageDescriptor* target = c.inPlace ? src.get() : dst.get();
    ASSERT_EQ(kRefocusOk, BoostChromaByLevel(src.get(), mask.get(), weight.get(), target, c.gain, c.boost));
    EXPECT_EQ(expected, Chroma(target));
    // Luma must be untouched in place and copied when the target is another image.
    EXPECT_EQ(luma, Plane0(target));
  }
}

// A pixel at the full gain has its chroma distance from 128 times 1 + boost,
// truncated and clamped; weight 1, a mask below 250 or boost 0 change nothing.
TEST(HighlightChromaBoostTest, ScalesTheChromaDistanceOnlyOfStrongBackgroundHighlights) {
  struct Case {
    uint8_t weight, mask;
    float boost;
    uint8_t u, v, expectedU, expectedV;
  };
  const Case cases[] = {
      {3, 255, 0.5f, 138, 100, 143, 86},  {3, 250, 0.5f, 250, 0, 255, 0},     {2, 255, 1.0f, 131, 125, 132, 123},
      {1, 255, 0.5f, 138, 100, 138, 100}, {3, 249, 0.5f, 138, 100, 138, 100}, {3, 255, 0.0f, 200, 10, 200, 10},
  };
  for (const Case& c : cases) {
    ScopedImage image(4, 4, kPixelFormatNv12), mask(4, 4, kPixelFormatGray), weight(4, 4, kPixelFormatGray);
    std::memset(mask->plane[0], c.mask, 16);
    std::memset(weight->plane[0], c.weight, 16);
    for (int32_t x = 0; x < 4; x += 2)
      for (int32_t y = 0; y < 2; ++y) {
        At(image.get(), 1, x, y) = c.u;
        At(image.get(), 1, x + 1, y) = c.v;
      }
    ASSERT_EQ(kRefocusOk, BoostChromaByLevel(image.get(), mask.get(), weight.get(), image.get(), 3, c.boost));
    // A 4x4 image has two chroma rows of two pairs, all filled alike, hence four equal pairs.
    EXPECT_EQ(std::vector<uint8_t>({c.expectedU, c.expectedV, c.expectedU, c.expectedV, c.expectedU, c.expectedV,
                                    c.expectedU, c.expectedV}),
              Chroma(image.get()))
        << int(c.weight) << " " << int(c.mask) << " " << c.boost;
  }
}

// I420 keeps U and V in planes of their own: the same boost as the
// interleaved pairs of NV12, sample for sample.
TEST(HighlightChromaBoostTest, I420BoostsItsTwoPlanesLikeInterleavedPairs) {
  const int32_t w = 10, h = 8;
  ScopedImage nv12(w, h, kPixelFormatNv12), i420(w, h, kPixelFormatI420), out(w, h, kPixelFormatI420);
  ScopedImage mask(w, h, kPixelFormatGray), weight(w, h, kPixelFormatGray);
  FillRandomBytes(nv12->plane[0], size_t(nv12->pitch[0]) * h, 6);
  FillRandomBytes(nv12->plane[1], size_t(nv12->pitch[1]) * h / 2, 7);
  std::mt19937 rng(8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      At(mask.get(), 0, x, y) = uint8_t(rng() % 3 ? 255 : 200);
      At(weight.get(), 0, x, y) = uint8_t(1 + rng() % 24);
      At(i420.get(), 0, x, y) = At(nv12.get(), 0, x, y);
    }
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      At(i420.get(), 1, x, y) = At(nv12.get(), 1, 2 * x, y);
      At(i420.get(), 2, x, y) = At(nv12.get(), 1, 2 * x + 1, y);
    }
  // The planar run writes to a separate image, so i420 keeps the original samples for the change
  // count below. The NV12 run may overwrite its source because its samples were already copied.
  ASSERT_EQ(kRefocusOk, BoostChromaByLevel(i420.get(), mask.get(), weight.get(), out.get(), 24, 0.8f));
  ASSERT_EQ(kRefocusOk, BoostChromaByLevel(nv12.get(), mask.get(), weight.get(), nv12.get(), 24, 0.8f));
  int32_t changed = 0;
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      EXPECT_EQ(At(out.get(), 1, x, y), At(nv12.get(), 1, 2 * x, y)) << x << "," << y;
      EXPECT_EQ(At(out.get(), 2, x, y), At(nv12.get(), 1, 2 * x + 1, y)) << x << "," << y;
      changed += At(out.get(), 1, x, y) != At(i420.get(), 1, x, y);
    }
  // Without this, two runs that boosted nothing would also agree.
  EXPECT_GT(changed, 0);
  EXPECT_EQ(Plane0(out.get()), Plane0(i420.get()));
}

// Mask 255 and weight 24 would boost any pair, but a width of 1 holds no whole pair, so luma and
// chroma must come through unchanged and the call still succeeds.
TEST(HighlightChromaBoostTest, ASideBelowTwoOnlyCopies) {
  ScopedImage src(1, 6, kPixelFormatNv21), dst(1, 6, kPixelFormatNv21);
  ScopedImage mask(1, 6, kPixelFormatGray), weight(1, 6, kPixelFormatGray);
  FillRandomBytes(src->plane[0], 6, 4);
  FillRandomBytes(src->plane[1], size_t(src->pitch[1]) * 3, 5);
  std::memset(mask->plane[0], 255, 6);
  std::memset(weight->plane[0], 24, 6);
  ASSERT_EQ(kRefocusOk, BoostChromaByLevel(src.get(), mask.get(), weight.get(), dst.get(), 24, 1.0f));
  EXPECT_EQ(Plane0(src.get()), Plane0(dst.get()));
  EXPECT_EQ(Chroma(src.get()), Chroma(dst.get()));
}

TEST(HighlightChromaBoostTest, RefusesBadArguments) {
  ScopedImage nv12(8, 8, kPixelFormatNv12), nv21(8, 8, kPixelFormatNv21), i420(8, 8, kPixelFormatI420);
  ScopedImage gray(8, 8, kPixelFormatGray), small(8, 6, kPixelFormatGray), bgr(8, 8, kPixelFormatBgr);
  ImageDescriptor noChroma = *nv12;
  noChroma.plane[1] = nullptr;
  struct Case {
    const char* name;
    const ImageDescriptor* src;
    const ImageDescriptor* mask;
    const ImageDescriptor* weight;
    ImageDescriptor* dst;
    int32_t gain;
    int expected;
  };
  // Source and destination must share one chroma layout, even between NV12 and NV21, which differ
  // only in the order of U and V within a pair. Mask and weight must be single-plane gray images
  // of matching size.
  const Case cases[] = {
      {"null src", nullptr, gray.get(), gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"null mask", nv12.get(), nullptr, gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"null weight", nv12.get(), gray.get(), nullptr, nv12.get(), 24, kRefocusBadArgument},
      {"null dst", nv12.get(), gray.get(), gray.get(), nullptr, 24, kRefocusBadArgument},
      {"src without chroma", &noChroma, gray.get(), gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"i420 into nv12", i420.get(), gray.get(), gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"bgr mask", nv12.get(), bgr.get(), gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"small weight", nv12.get(), gray.get(), small.get(), nv12.get(), 24, kRefocusBadArgument},
      {"small mask", nv12.get(), small.get(), gray.get(), nv12.get(), 24, kRefocusBadArgument},
      {"gain one", nv12.get(), gray.get(), gray.get(), nv12.get(), 1, kRefocusBadArgument},
      {"dst of the other order", nv12.get(), gray.get(), gray.get(), nv21.get(), 24, kRefocusBadArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, BoostChromaByLevel(c.src, c.mask, c.weight, c.dst, c.gain, 1.0f)) << c.name;
  }
}

}  // namespace
