/*
 * Tests the disc shape tables, the offset lists derived from them and the renderer that spreads
 * each pixel over a disc. Offsets are built by BuildDiscOffsets for an image width and a largest
 * level, then handed to RenderBokehScatterMats together with that level. Rendered planes must
 * equal, byte for byte, those of referenceRender, which adds every disc pixel separately. The
 * remaining tests make allocations fail, pass arguments that return 2, and provoke failed image
 * checks that are raised as errors.
 */
#include "refine/scatter/disc_scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "qvx/error.h"
#include "refine/scatter/scatter_discs.h"
#include "support/case_names.h"
#include "support/qvx_failure.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"
#include "tests/refine/scatter/scatter_reference.h"

namespace {

using scattertest::referenceRender;
using testsupport::TestImage;

// An image with packed random planes: plane 0 full size, then chroma.
TestImage RandomImage(uint32_t format, int32_t w, int32_t h, uint32_t seed) {
  TestImage image(format, w, h);
  image.fillRandom(seed);
  return image;
}

// A blur mask with a subject block (0), a soft edge and background (255).
TestImage makeMask(int32_t w, int32_t h) {
  TestImage m = RandomImage(0x701, w, h, 7);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& v = m.planes[0].bytes[static_cast<size_t>(y) * w + x];
      // For a 48 x 64 mask the subject covers columns 17 to 23 from row 22 down. Elsewhere, random
      // values above 128 become background and the others stay as they are, so the blend sees both
      // ends and many values between.
      const bool subject = x > w / 3 && x < w / 2 && y > h / 3;
      if (subject)
        v = 0;
      else if (v > 128)
        v = 255;
    }
  }
  return m;
}

// --- tables ------------------------------------------------------------------

TEST(DiscTables, RowCountsPaddingAndChromaLevels) {
  int32_t total = 0;
  for (int32_t l = 0; l < kDiscLevelCount; ++l) {
    total += DiscRowCount[l];
    // Level 58 has 2 * 58 - 17 = 99 rows and so a padding of 50. The floor of 2 matters for the
    // smallest discs: level 0 has one row, but its span ends two columns right of the pixel.
    EXPECT_EQ(DiscPadding[l], std::max(2, (DiscRowCount[l] + 1) / 2)) << l;
    if (l >= 19) {
      EXPECT_EQ(DiscRowCount[l], 2 * l - 17) << l;
    }
    // Chroma planes have half the width and height, so their discs must not be larger than the
    // luma disc of the same pixel.
    EXPECT_LE(ChromaDiscLevel[l], l);
  }
  EXPECT_EQ(total, kDiscSpanTotal);
  EXPECT_EQ(DiscPadding[58], 50);
  EXPECT_EQ(ChromaDiscLevel[58], 34);
}

TEST(DiscTables, ShapesHaveTheirFormAndFitTheirBorder) {
  for (int32_t l = 0; l < kDiscLevelCount; ++l) {
    const DiscSpan* s = DiscSpans(l);
    const int32_t n = DiscRowCount[l], pad = DiscPadding[l], r = (n - 1) / 2;
    // From level 40 on, discs sit one pixel up and one to the left. Level 58 has r = 49, so its
    // rows run from dy -50 to 48.
    const int32_t shift = l >= 40 ? 1 : 0;
    bool ownPixel = false;
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "level " << l << " row " << i);
      EXPECT_EQ(s[i].dy, -r - shift + i);
      EXPECT_GE(s[i].length, 1);
      EXPECT_GE(s[i].dxStart, -pad);
      // The sum is the column just past the span's last pixel. It may equal the padding but not
      // exceed it, so a disc centred on any image pixel stays within the border, end position
      // included.
      EXPECT_LE(s[i].dxStart + s[i].length, pad);
      EXPECT_LE(std::abs(s[i].dy), pad);
      // Each disc must cover the pixel it is drawn for, even when shifted.
      if (s[i].dy == 0 && s[i].dxStart <= 0 && s[i].dxStart + s[i].length > 0) ownPixel = true;
      // Odd lengths are centred before the shift; even ones have one more pixel on the right.
      // Length 38 at level 40 starts at -(36 / 2) - 1 = -19, and length 11 at level 58 starts at
      // -5 - 1 = -6.
      if (s[i].length % 2 == 1)
        EXPECT_EQ(s[i].dxStart, -(s[i].length - 1) / 2 - shift);
      else
        EXPECT_EQ(s[i].dxStart, -(s[i].length - 2) / 2 - shift);
      // Level 0 is left out because its single row is 3 wide although r is 0.
      if (l >= 1) {
        EXPECT_LE(s[i].length, 2 * r + 1);
      }
    }
    EXPECT_TRUE(ownPixel) << l;
  }
}

TEST(DiscTables, FixedRows) {
  // Compares as many leading rows as are listed; the row counts themselves are checked elsewhere.
  auto expectSpans = [](int32_t l, std::vector<DiscSpan> want) {
    for (size_t i = 0; i < want.size(); ++i) {
      const DiscSpan& s = DiscSpans(l)[i];
      EXPECT_TRUE(s.dxStart == want[i].dxStart && s.dy == want[i].dy && s.length == want[i].length) << l << " " << i;
    }
  };
  expectSpans(0, {{-1, 0, 3}});
  expectSpans(1, {{0, -1, 1}, {-1, 0, 3}, {0, 1, 1}});
  expectSpans(2, {{-1, -1, 3}, {-1, 0, 3}, {-1, 1, 3}});
  expectSpans(3, {{0, -2, 1}, {-1, -1, 3}, {-2, 0, 5}, {-1, 1, 3}, {0, 2, 1}});
  expectSpans(4, {{-1, -2, 3}, {-2, -1, 5}, {-2, 0, 5}, {-2, 1, 5}, {-1, 2, 3}});
  const DiscSpan* l58 = DiscSpans(58);
  EXPECT_EQ(l58[0].dxStart, -6);
  EXPECT_EQ(l58[0].length, 11);
  EXPECT_EQ(l58[98].dy, 48);
  EXPECT_EQ(l58[98].length, 11);
  // The first row has dy -50, so adding 50 turns dy into an index. Eleven rows have the full width
  // of 99, centred on dy -1 because of the shift.
  for (int32_t dy = -6; dy <= 4; ++dy) EXPECT_EQ(l58[dy + 50].length, 99) << dy;
  EXPECT_EQ(l58[50 - 7].length == 99 || l58[50 + 5].length == 99, false);
  const struct {
    int32_t level;
    DiscSpan span;
  } even[] = {{40, {-19, -26, 38}}, {40, {-25, -20, 50}}, {45, {-34, 12, 68}}, {45, {-13, 33, 26}},
              {45, {-10, 34, 20}},  {51, {-40, -15, 80}}, {51, {-40, 13, 80}}};
  for (const auto& e : even) {
    // These levels are all 40 or higher, so the first row is at -r - 1 and the index is dy + r +
    // 1. At level 40 r is 31, which puts dy -26 at index 6.
    const DiscSpan& s = DiscSpans(e.level)[e.span.dy + (DiscRowCount[e.level] - 1) / 2 + 1];
    EXPECT_TRUE(s.dxStart == e.span.dxStart && s.dy == e.span.dy && s.length == e.span.length) << e.level;
  }
}

TEST(DiscOffsets, StepsReplayEverySpanStart) {
  for (int32_t maxLevel : {0, 17, 58}) {
    DiscOffsetTables t;
    BuildDiscOffsets(37, maxLevel, &t);
    const int32_t pad = DiscPadding[maxLevel];
    // Both strides use the padding of the largest level, and the chroma width is 37 / 2 = 18. For
    // maxLevel 0 the padding is 2 and the strides are 41 and 22.
    const int32_t strides[2] = {37 + 2 * pad, 18 + 2 * pad};
    const std::vector<std::vector<int32_t>>* lists[2] = {&t.luma, &t.chroma};
    for (int32_t k = 0; k < 2; ++k) {
      // Lists exist for all 59 levels, even when maxLevel is 0.
      ASSERT_EQ(lists[k]->size(), 59u);
      for (int32_t l = 0; l < kDiscLevelCount; ++l) {
        ASSERT_EQ((*lists[k])[l].size(), static_cast<size_t>(DiscRowCount[l]));
        int32_t p = 0;
        for (int32_t i = 0; i < DiscRowCount[l]; ++i) {
          // Each entry is a step from the previous span's start, the first one from the pixel
          // itself. With stride 41, level 1 starts its spans at -41, -1 and 41, so its steps are
          // -41, 40 and 42.
          p += (*lists[k])[l][i];
          EXPECT_EQ(p, DiscSpans(l)[i].dy * strides[k] + DiscSpans(l)[i].dxStart);
        }
      }
    }
  }
}

// --- rendering against the straightforward scatter --------------------------

struct RenderCase {
  // The two maps are optional inputs, and leaving one out selects different arithmetic, so the
  // cases mix both flags. direct asks for the scattered mean without blending it with the source.
  uint32_t format;
  int32_t w, h, maxLevel;
  bool withLevel, withWeight, direct, withPool;
};

class DiscScatterRender : public testing::TestWithParam<RenderCase> {};

TEST_P(DiscScatterRender, EqualsStraightforwardScatter) {
  const RenderCase c = GetParam();
  TestImage src = RandomImage(c.format, c.w, c.h, 11);
  TestImage mask = makeMask(c.w, c.h);
  TestImage level = RandomImage(0x701, c.w, c.h, 12);
  TestImage weight = RandomImage(0x701, c.w, c.h, 13);
  // Random contents in the destination reveal any pixel that the renderer fails to write.
  TestImage out = RandomImage(c.format, c.w, c.h, 14);
  DiscOffsetTables tables;
  // The tables depend on width and level, so both must match the render call below.
  BuildDiscOffsets(c.w, c.maxLevel, &tables);
  ScopedTaskPool pool;
  const TestImage want = referenceRender(src, mask, c.withLevel ? &level : nullptr, c.withWeight ? &weight : nullptr,
                                         c.maxLevel, c.direct && c.format != 0x201);
  ASSERT_EQ(RenderBokehScatterMats(&tables, c.withPool ? pool.get() : nullptr, &src.image, &mask.image,
                                   c.withLevel ? &level.image : nullptr, c.withWeight ? &weight.image : nullptr,
                                   c.maxLevel, &out.image, c.direct),
            0);
  for (size_t p = 0; p < want.planes.size(); ++p) EXPECT_EQ(out.planes[p].bytes, want.planes[p].bytes) << "plane " << p;
}

std::string DiscScatterRenderName(const RenderCase& c) {
  // Every field goes into the name, which keeps the names distinct as GoogleTest requires: the
  // first two cases differ in nothing but the pool.
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.w, c.h) + "_Level" +
         std::to_string(c.maxLevel) + (c.withLevel ? "_LevelMap" : "") + (c.withWeight ? "_Weights" : "") +
         (c.direct ? "_Direct" : "") + (c.withPool ? "_Pool" : "_Serial");
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const RenderCase& c, std::ostream* out) { *out << DiscScatterRenderName(c); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscScatterRender,
    testing::Values(RenderCase{0x801, 48, 64, 3, true, false, false, true},   // strips
                    RenderCase{0x801, 48, 64, 3, true, false, false, false},  // same, serial
                    RenderCase{0x802, 40, 72, 5, false, true, true, true},    // strips, direct
                    RenderCase{0x601, 46, 66, 4, true, true, false, true},    // I420, odd quarter
                    RenderCase{0x601, 20, 16, 0, false, false, true, true},   // too small for strips
                    RenderCase{0x801, 32, 24, 58, true, false, false, true},  // discs far past the image
                    RenderCase{0x201, 30, 22, 1, true, false, false, false},  // BGR, border of 2
                    RenderCase{0x201, 40, 30, 7, false, true, false, true},
                    RenderCase{0x201, 24, 20, 45, true, false, true, false}),
    testsupport::NamedBy(&DiscScatterRenderName));  // BGR ignores directOutput

// The heaviest scatters there are: pixels of the largest weight (the
// highlight gain 255 on a fully background mask) right of a sharp region,
// their disc sizes rising with the distance from its edge so that the middle
// rows of all their discs start at the edge's column. That accumulator
// element collects far more than 2^31 of value before any disc ends there.
TEST(DiscScatterRender, LargestWeightsOnAlignedDiscsDoNotOverflow) {
  const struct {
    uint32_t format;
    int32_t maxLevel;
  } cases[] = {{0x801, 58}, {0x601, 58}, {0x201, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::PixelFormatName(c.format));
    const int32_t w = 160, h = 96, edge = 40;
    TestImage src = RandomImage(c.format, w, h, 31), mask(0x701, w, h), weight(0x701, w, h), level(0x701, w, h);
    TestImage out(c.format, w, h);
    // Bytes become 200 to 255. At weight 255 * 255 = 65025 each span start then adds at least
    // 13,005,000, so 166 starts on one element already pass 2^31.
    for (auto& plane : src.planes)
      for (uint8_t& b : plane.bytes) b = static_cast<uint8_t>(200 + b % 56);
    std::fill(weight.planes[0].bytes.begin(), weight.planes[0].bytes.end(), 255);
    const bool bgr = c.format == 0x201;
    // Must match the clamp that the reference applies for BGR, or the level search below would aim
    // at other discs.
    const int32_t gain = bgr ? std::clamp(c.maxLevel, 1, 30) : c.maxLevel;
    for (int32_t x = 0; x < w; ++x) {
      // The level whose middle row starts (edge - x) columns left of the pixel.
      int32_t want = bgr ? 30 : 58;
      for (int32_t l = bgr ? 1 : 0; l <= (bgr ? 30 : 58); ++l) {
        // BGR level 1 uses disc 0, since level 0 draws nothing there; the other formats use the
        // level directly as the disc index.
        const int32_t disc = bgr ? l - 1 : l;
        // Later matches replace earlier ones, so the largest fitting level wins. Columns without a
        // match keep the largest level, 30 or 58.
        for (int32_t i = 0; i < DiscRowCount[disc]; ++i)
          if (DiscSpans(disc)[i].dy == 0 && DiscSpans(disc)[i].dxStart == edge - x) want = l;
      }
      int32_t lvl = 255;
      // Inverts the level formula used with a weight map, for mask 255, by trying every map value.
      // Going downwards leaves the smallest value that yields the wanted level; 255 remains if
      // none does.
      for (int32_t v = 255; v >= 0; --v)
        if ((128 + ((v * gain * 255 + 128) >> 8)) >> 8 == want) lvl = v;
      for (int32_t y = 0; y < h; ++y) {
        // Pixels left of the edge get weight 0 and add nothing, so the sums there come from discs
        // right of it.
        mask.planes[0].bytes[static_cast<size_t>(y) * w + x] = x < edge ? 0 : 255;
        level.planes[0].bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(lvl);
      }
    }
    DiscOffsetTables tables;
    BuildDiscOffsets(w, c.maxLevel, &tables);
    const TestImage want = referenceRender(src, mask, &level, &weight, c.maxLevel, false);
    ASSERT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, &level.image, &weight.image, c.maxLevel,
                                     &out.image, 0),
              0);
    for (size_t p = 0; p < want.planes.size(); ++p) EXPECT_EQ(out.planes[p].bytes, want.planes[p].bytes) << p;
  }
}

// Every heap allocation of a render failing in turn: the task and merge record
// blocks fall back to the calling thread with the same image; the image
// library's own buffers raise its out-of-memory error.
TEST(DiscScatterRender, AllocationFailures) {
  TestImage src = RandomImage(0x801, 48, 64, 21), mask = makeMask(48, 64), out = RandomImage(0x801, 48, 64, 22);
  DiscOffsetTables tables;
  BuildDiscOffsets(48, 3, &tables);
  ScopedTaskPool pool;
  const TestImage want = referenceRender(src, mask, nullptr, nullptr, 3, false);
  int32_t raised = 0;
  for (long n = 1; n <= 16; ++n) {
    // A fresh copy per round keeps output from an earlier round from hiding a plane that was not
    // written.
    TestImage o = out;
    NuMemTestFailNth(nullptr, n);
    try {
      ASSERT_EQ(RenderBokehScatterMats(&tables, pool.get(), &src.image, &mask.image, nullptr, nullptr, 3, &o.image, 0),
                0);
      for (size_t p = 0; p < want.planes.size(); ++p) EXPECT_EQ(o.planes[p].bytes, want.planes[p].bytes) << n;
    } catch (qvx::ErrorCode e) {
      EXPECT_EQ(e, qvx::ErrorCode::InsufficientMemory) << n;
      ++raised;
    }
    NuMemTestFailNth(nullptr, 0);
  }
  // Both outcomes have to occur among the 16 rounds: at least one raised error and at least one
  // finished render.
  EXPECT_GT(raised, 0);
  EXPECT_LT(raised, 16);
}

// --- arguments and failed checks --------------------------------------------

TEST(DiscScatterArguments, Rejected) {
  TestImage src = RandomImage(0x801, 16, 16, 1), mask = makeMask(16, 16), out = RandomImage(0x801, 16, 16, 2),
            small = RandomImage(0x801, 8, 16, 3);
  TestImage gray = RandomImage(0x701, 16, 16, 4), smallMask = makeMask(8, 8), bgr = RandomImage(0x201, 16, 16, 5);
  // Kept to show at the end that none of the rejected calls changed the output.
  const TestImage before = out;
  DiscOffsetTables tables, empty;
  BuildDiscOffsets(16, 2, &tables);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &gray.image, &mask.image, nullptr, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(nullptr, nullptr, &src.image, &mask.image, nullptr, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, nullptr, &mask.image, nullptr, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, nullptr, nullptr, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, nullptr, 2, nullptr, 0), 2);
  // 59 and -1 are the first values outside the valid levels 0 to 58.
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, nullptr, 59, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, nullptr, -1, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, nullptr, 2, &small.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, nullptr, 2, &bgr.image, 0), 2);
  // empty never went through BuildDiscOffsets, so it has no lists to draw with.
  EXPECT_EQ(RenderBokehScatterMats(&empty, nullptr, &src.image, &mask.image, nullptr, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &smallMask.image, nullptr, nullptr, 2, &out.image, 0),
            2);
  // The size is right and just the format label changes, so the rejection comes from the format
  // alone.
  ImageDescriptor packed = gray.image;
  packed.format = 0x501;
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, &packed, nullptr, 2, &out.image, 0), 2);
  EXPECT_EQ(RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, nullptr, &bgr.image, 2, &out.image, 0),
            2);
  for (size_t p = 0; p < out.planes.size(); ++p) EXPECT_EQ(out.planes[p].bytes, before.planes[p].bytes) << p;
}

TEST(DiscScatterChecks, FailedChecksAreLoggedAndRaised) {
  TestImage src = RandomImage(0x801, 16, 16, 1), mask = makeMask(16, 16), out = RandomImage(0x801, 16, 16, 2);
  TestImage bgr = RandomImage(0x201, 16, 16, 3), bgrOut = RandomImage(0x201, 16, 16, 4),
            wide = RandomImage(0xC02, 16, 16, 5);
  DiscOffsetTables tables;
  BuildDiscOffsets(16, 2, &tables);
  // Shared by two calls, since the YUV and BGR paths check the mask with the same expression but
  // report different numbers. The type part evaluates to 0, meaning one channel of 8 bits.
  const char* maskText = "!mask.empty() && ((0) | (((1) - 1) << 3)) == mask.type()";
  // Just the copied descriptor is altered here and below; the image stays usable for later calls.
  // Unlike the arguments that return 2, these pass the first tests and are stopped by a check on
  // the wrapped image.
  ImageDescriptor badMask = mask.image;
  badMask.format = 0x201;
  EXPECT_TRUE(qvxAsserts(
      [&] { RenderBokehScatterMats(&tables, nullptr, &src.image, &badMask, nullptr, nullptr, 2, &out.image, 0); }, 1067,
      maskText));
  EXPECT_TRUE(qvxAsserts(
      [&] { RenderBokehScatterMats(&tables, nullptr, &bgr.image, &badMask, nullptr, nullptr, 2, &bgrOut.image, 0); },
      897, maskText));
  // A level map in this format raises an error, while one labelled 0x501 is turned away with
  // result 2.
  EXPECT_TRUE(qvxAsserts(
      [&] {
        RenderBokehScatterMats(&tables, nullptr, &src.image, &mask.image, &wide.image, nullptr, 2, &out.image, 0);
      },
      1069, "((0) | (((1) - 1) << 3)) == depth.type()"));
  ImageDescriptor noY = src.image;
  noY.plane[0] = nullptr;
  EXPECT_TRUE(qvxAsserts(
      [&] { RenderBokehScatterMats(&tables, nullptr, &noY, &mask.image, nullptr, nullptr, 2, &out.image, 0); }, 1065,
      "!imgSrcY.empty() && ((0) | (((1) - 1) << 3)) == imgSrcY.type()"));
  ImageDescriptor noUV = src.image;
  noUV.plane[1] = nullptr;
  EXPECT_TRUE(qvxAsserts(
      [&] { RenderBokehScatterMats(&tables, nullptr, &noUV, &mask.image, nullptr, nullptr, 2, &out.image, 0); }, 1066,
      "!imgSrcUV.empty() && ((0) | (((2) - 1) << 3)) == imgSrcUV.type()"));
  ImageDescriptor noBgr = bgr.image;
  noBgr.plane[0] = nullptr;
  EXPECT_TRUE(qvxAsserts(
      [&] { RenderBokehScatterMats(&tables, nullptr, &noBgr, &mask.image, nullptr, nullptr, 2, &bgrOut.image, 0); },
      896, "!imgSrc.empty() && ((0) | (((3) - 1) << 3)) == imgSrc.type()"));
}

}  // namespace
