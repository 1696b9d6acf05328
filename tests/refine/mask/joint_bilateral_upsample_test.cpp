// The joint-bilateral mask upsampling against a per-pixel reference that reads
// the unpadded images through the reflect-101 border rule.
#include "refine/mask/joint_bilateral_upsample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "refine/mask/border_padding.h"
#include "refocus/filter/box_filter.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"
#include "support/case_names.h"
#include "tests/support/block_manager.h"
#include "tests/support/engine_images.h"
#include "tests/support/random_bytes.h"
#include "tests/support/scoped_task_pool.h"

namespace {

inline uint8_t At(const ImageDescriptor& im, int32_t plane, int32_t x, int32_t y) {
  // The row offset is widened before the multiplication, and x counts bytes, so callers double it
  // for interleaved chroma.
  return im.plane[plane][static_cast<ptrdiff_t>(y) * im.pitch[plane] + x];
}

// A frame with a smooth colour ramp, a sharp-edged disc of another colour and
// some noise, so that both the red-only and the full colour distance occur.
void FillGuide(ImageDescriptor* g, uint32_t seed) {
  // One noise byte per luma pixel, cut to 0 to 7 below. The brightest value is 140 + 63 + 7 = 210,
  // so no sum wraps around in the byte.
  std::vector<uint8_t> noise = RandomBytes(static_cast<size_t>(g->width) * g->height, seed);
  const int32_t cx = g->width / 2, cy = g->height / 2, r = g->height / 3;
  for (int32_t y = 0; y < g->height; ++y) {
    for (int32_t x = 0; x < g->width; ++x) {
      const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
      const int32_t base = inside ? 60 : 140 + x % 64;
      g->plane[0][y * g->pitch[0] + x] = static_cast<uint8_t>(base + noise[y * g->width + x] % 8);
    }
  }
  for (int32_t y = 0; y < g->height / 2; ++y) {
    for (int32_t x = 0; x < g->width / 2; ++x) {
      // Chroma positions are doubled so that the disc edge falls at the same place as in the luma
      // plane.
      const bool inside = (2 * x - cx) * (2 * x - cx) + (2 * y - cy) * (2 * y - cy) < r * r;
      // Across the disc edge U differs by at least 38 and V by at least 40, far over the threshold
      // of 3 in Reference. Outside the disc U varies by 2 at most, so there the short form of the
      // distance is common.
      const uint8_t u = static_cast<uint8_t>(inside ? 90 : 128 + (x + y) % 3);
      const uint8_t v = static_cast<uint8_t>(inside ? 170 : 126 + x % 5);
      if (g->format == kPixelFormatI420) {
        g->plane[1][y * g->pitch[1] + x] = u;
        g->plane[2][y * g->pitch[2] + x] = v;
      } else {
        const bool nv21 = g->format == kPixelFormatNv21;
        g->plane[1][y * g->pitch[1] + 2 * x + (nv21 ? 1 : 0)] = u;
        g->plane[1][y * g->pitch[1] + 2 * x + (nv21 ? 0 : 1)] = v;
      }
    }
  }
}

// A low mask holding a soft-edged subject.
void FillMask(ImageDescriptor* m) {
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) {
      // Doubling the coordinates avoids halving the size. On a 24 x 18 mask the limits are 12 and
      // 18: along row 9, column 15 has d = 6 and gets 255, column 18 has 12 and gets 128, and
      // column 21 has 18 and gets 0.
      const int32_t d = std::abs(2 * x - m->width) + std::abs(2 * y - m->height);
      m->plane[0][y * m->pitch[0] + x] =
          static_cast<uint8_t>(d < m->width / 2 ? 255 : (d < m->width * 3 / 4 ? 128 : 0));
    }
  }
}

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

void ChromaAt(const ImageDescriptor& g, int32_t cx, int32_t cy, int32_t* u, int32_t* v) {
  // The position counts chroma samples, not luma pixels, and must already lie inside the plane,
  // since no border rule is applied here.
  if (g.format == kPixelFormatI420) {
    *u = At(g, 1, cx, cy);
    *v = At(g, 2, cx, cy);
  } else {
    const bool nv21 = g.format == kPixelFormatNv21;
    *u = At(g, 1, 2 * cx + (nv21 ? 1 : 0), cy);
    *v = At(g, 1, 2 * cx + (nv21 ? 0 : 1), cy);
  }
}

// The expected output: L and U through the engine's resize and upscale, the
// band through its box filter, then the weighted mean written out per pixel.
std::vector<uint8_t> Reference(const ImageDescriptor& lowMask, const ImageDescriptor& guide, int32_t shift) {
  const int32_t w = guide.width, h = guide.height, p = kJointBilateralBorder;
  // The mask is first brought to exactly the guide's size divided by 4 or 2, whatever size it came
  // in, so that the fixed-factor upscale ends at the guide's size.
  ScopedImage low(w >> shift, h >> shift, kPixelFormatGray), up(w, h, kPixelFormatGray), band(w, h, kPixelFormatGray);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &lowMask, low.get()), 0);
  EXPECT_EQ(shift == 2 ? UpscaleImage4x(nullptr, nullptr, low.get(), up.get())
                       : UpscaleImage2x(nullptr, nullptr, low.get(), up.get()),
            0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      band->plane[0][y * band->pitch[0] + x] = At(*up, 0, x, y) != At(*low, 0, x >> shift, y >> shift) ? 255 : 0;
  // Before this the band marks pixels whose upscaled value differs from the low sample they came
  // from, which is where the mask changes. The filter works in place and spreads the marks, and
  // any nonzero result counts as band below.
  EXPECT_EQ(BoxFilterImage(nullptr, nullptr, band.get(), band.get(), 3), 0);

  // The taps are built from a rule here and not taken from kJointBilateralTaps, so a wrong entry
  // in that table shows up as a mismatch. Their order does not matter, as the sums are integers.
  std::vector<JointBilateralTap> taps;
  for (int32_t j = -3; j <= 3; ++j)
    for (int32_t i = -3; i <= 3; ++i) {
      const int32_t ai = std::abs(i), aj = std::abs(j);
      // Of the 49 grid positions 20 remain: 4 at one step, 8 at two, and 8 at three steps along
      // the axes and diagonals. With the factor 4 they reach 12 pixels out.
      if (ai + aj == 1 || ai + aj == 2 || (ai == 3 && aj == 0) || (ai == 0 && aj == 3) || (ai == 3 && aj == 3))
        taps.push_back({4 * i, 4 * j});
    }
  const auto bx = [](int32_t q, int32_t n) { return PadBorderIndex(q, n, kPadBorderReflect101); };
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& o = out[y * w + x];
      o = At(*up, 0, x, y);
      // Outside the band the upscaled value is final, and the guide has no influence there.
      if (At(*band, 0, x, y) == 0) continue;
      const int32_t y0 = At(guide, 0, x, y);
      int32_t u0, v0;
      // Chroma positions are formed in the coordinates of the padded image, then the border is
      // taken off again.
      ChromaAt(guide, bx((x + p) / 2 - p / 2, w / 2), bx((y + p) / 2 - p / 2, h / 2), &u0, &v0);
      uint32_t ws = 0, vs = 0;
      for (const JointBilateralTap& t : taps) {
        const int32_t dY = At(guide, 0, bx(x + t.dx, w), bx(y + t.dy, h)) - y0;
        int32_t un, vn;
        // The border rule is applied on the chroma plane itself, which differs from halving a
        // reflected luma position. At width 64, x = 62 with dx = 4 gives chroma column 33,
        // reflected to 29, whereas luma column 66 reflects to 60 and would halve to 30.
        ChromaAt(guide, bx((x + p) / 2 + t.dx / 2 - p / 2, w / 2), bx((y + p) / 2 + t.dy / 2 - p / 2, h / 2), &un, &vn);
        const int32_t dU = un - u0, dV = vn - v0;
        // Fixed point with 14 fraction bits, where 8192 rounds to nearest. For dY = 10 and dV = 2
        // the sum is 218006, which shifts down to 13. Negative results are cut to 0, so the
        // distance is not symmetric: swapping the two pixels can change it.
        int32_t c = Clamp255((16384 * dY + 22987 * dV + 8192) >> 14);
        // The other two terms count only when chroma clearly differs. With three terms of at most
        // 255 each, the distance stays within 765.
        if (std::abs(dU) > 3 || std::abs(dV) > 3)
          c += Clamp255((16384 * dY - 5636 * dU - 11698 * dV + 8192) >> 14) +
               Clamp255((16384 * dY + 29049 * dU + 8192) >> 14);
        const float cf = static_cast<float>(c), d2 = static_cast<float>(t.dx * t.dx + t.dy * t.dy);
        // Each factor is rounded to an integer of at most 1024 before they are multiplied, so the
        // rounding is part of the expected result. A distance of 16 gives 285, and from 40 upward
        // the factor is 0.
        const uint32_t wt = static_cast<uint32_t>(0.5f + 1024.0f * std::exp(-0.02f * d2)) *
                            static_cast<uint32_t>(0.5f + 1024.0f * std::exp(-0.005f * cf * cf));
        // Both sums fit in 32 bits. The spatial factors of the 20 taps add up to 6516, so vs is at
        // most 6516 * 1024 * 255, about 1.7 billion.
        ws += wt;
        vs += wt * At(*up, 0, bx(x + t.dx, w), bx(y + t.dy, h));
      }
      // The sum is zero when all taps are 40 or more away in colour. The upscaled value set above
      // then stays, and a division by zero is avoided.
      if (ws != 0)
        o = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(vs) / static_cast<float>(ws) + 0.5f));
    }
  }
  return out;
}

// Drops the gap at the end of each row, so that the result can be compared directly with the
// packed vector from Reference.
std::vector<uint8_t> PlaneBytes(const ImageDescriptor& im) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < im.height; ++y)
    v.insert(v.end(), im.plane[0] + y * im.pitch[0], im.plane[0] + y * im.pitch[0] + im.width);
  return v;
}

struct UpsampleCase {
  uint32_t format;
  int32_t width, height, maskWidth, maskHeight;
  // This is the factor the tested function is expected to choose by itself. It goes to Reference
  // alone and is not among the arguments of the call under test.
  int32_t shift;  // 2: upscaled by 4, 1: by 2
};

class JointBilateralUpsampleTest : public ::testing::TestWithParam<UpsampleCase> {};

TEST_P(JointBilateralUpsampleTest, MatchesPerPixelReferenceWithAndWithoutPool) {
  const UpsampleCase& c = GetParam();
  ScopedImage guide(c.width, c.height, c.format), mask(c.maskWidth, c.maskHeight, kPixelFormatGray);
  FillGuide(guide.get(), 7);
  FillMask(mask.get());
  // One reference, computed without a pool, serves both runs below. Output that depended on how
  // the work is split would therefore fail.
  const std::vector<uint8_t> expected = Reference(*mask, *guide, c.shift);
  // Counts outputs strictly between 0 and 255. Without any of these the comparison could pass on
  // flat areas alone and say nothing about the weighting.
  size_t bandPixels = 0;
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      bandPixels += expected[y * c.width + x] != 0 && expected[y * c.width + x] != 255;
  EXPECT_GT(bandPixels, 0u);
  ScopedTaskPool pool;
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    // The output starts as a 1 x 1 image, so the call has to replace it with one of the guide's
    // size. The sizes are asserted before the pixels are compared.
    ScopedImage out(1, 1, kPixelFormatGray);
    ASSERT_EQ(UpsampleMaskJointBilateral(nullptr, p, mask.get(), guide.get(), 1, 1, out.get(), 3.0f), 0);
    ASSERT_EQ(out->width, c.width);
    ASSERT_EQ(out->height, c.height);
    EXPECT_EQ(out->format, kPixelFormatGray);
    EXPECT_EQ(PlaneBytes(*out), expected);
  }
}

// 512 x 256 and 640 x 480 are split into stripes on the image library's loop.
std::string JointBilateralUpsampleTestName(const UpsampleCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height) + "_From" +
         testsupport::SizeName(c.maskWidth, c.maskHeight) + "_Shift" + std::to_string(c.shift);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const UpsampleCase& c, std::ostream* out) { *out << JointBilateralUpsampleTestName(c); }

// Masks both shrink and grow on the way to the low size: 24 x 18 becomes 16 x 12, while 100 x 60
// becomes 128 x 64. In the 16 x 10 guide a tap 12 rows above row 0 is folded twice, from -12 to 12
// and then to 18 - 12 = 6.
INSTANTIATE_TEST_SUITE_P(
    Guides, JointBilateralUpsampleTest,
    ::testing::Values(UpsampleCase{kPixelFormatNv12, 64, 48, 24, 18, 2},
                      UpsampleCase{kPixelFormatNv21, 64, 48, 24, 18, 2},
                      UpsampleCase{kPixelFormatI420, 64, 48, 24, 18, 2},
                      UpsampleCase{kPixelFormatNv12, 66, 48, 24, 18, 1},  // width not a multiple of 4
                      UpsampleCase{kPixelFormatI420, 64, 48, 40, 48, 1},  // mask as tall as the guide
                      UpsampleCase{kPixelFormatNv21, 16, 10, 7, 5, 1},    // smaller than the margins
                      UpsampleCase{kPixelFormatI420, 512, 256, 100, 60, 2},
                      UpsampleCase{kPixelFormatNv12, 640, 480, 288, 216, 2}),
    testsupport::NamedBy(&JointBilateralUpsampleTestName));

TEST(JointBilateralWeights, TablesHoldTheDocumentedValues) {
  // These are 1024 * exp(-0.005 * c * c), rounded. The table must reach beyond 765, the largest
  // distance three clamped terms can give.
  const std::pair<int32_t, uint32_t> range[] = {{0, 1024}, {8, 744}, {16, 285}, {24, 57}, {34, 3}, {40, 0}, {767, 0}};
  for (const auto& r : range) EXPECT_EQ(JointBilateralRangeWeight(r.first), r.second) << r.first;
  // A tap at distance d weighs as much as a colour distance of 2 * d, since 0.02 * d * d equals
  // 0.005 * (2 * d) * (2 * d). That is why 4 pixels here and a distance of 8 above both give 744.
  const std::pair<JointBilateralTap, uint32_t> spatial[] = {
      {{4, 0}, 744}, {{-4, 4}, 540}, {{0, -8}, 285}, {{12, 0}, 57}, {{-12, 12}, 3}};
  for (const auto& s : spatial)
    EXPECT_EQ(JointBilateralSpatialWeight(s.first), s.second) << s.first.dx << "," << s.first.dy;
  // Sorted by dy, then dx, no centre, each tap once.
  for (int32_t k = 1; k < kJointBilateralTapCount; ++k) {
    const JointBilateralTap &a = kJointBilateralTaps[k - 1], &b = kJointBilateralTaps[k];
    EXPECT_TRUE(a.dy < b.dy || (a.dy == b.dy && a.dx < b.dx)) << k;
  }
}

TEST(JointBilateralUpsample, ConstantMaskGivesTheConstant) {
  ScopedImage guide(64, 48, kPixelFormatNv12), mask(20, 15, kPixelFormatGray), out(1, 1, kPixelFormatGray);
  FillGuide(guide.get(), 3);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 20; ++x) mask->plane[0][y * mask->pitch[0] + x] = 77;
  ASSERT_EQ(UpsampleMaskJointBilateral(nullptr, nullptr, mask.get(), guide.get(), 1, 1, out.get(), 3.0f), 0);
  // The guide has edges and noise, yet a weighted mean of equal values is that value, so 77 must
  // come out whatever the weights are.
  EXPECT_EQ(PlaneBytes(*out), std::vector<uint8_t>(64 * 48, 77));
}

TEST(JointBilateralUpsample, DissimilarNeighboursKeepTheUpscaledValue) {
  // A dark pixel in a bright grey frame: every neighbour is at least 40 away
  // in colour, so no weight remains and the upscaled value stands.
  // 34 is not a multiple of 4, so the mask of 17 x 17 is only doubled.
  ScopedImage guide(34, 34, kPixelFormatI420), mask(17, 17, kPixelFormatGray), out(1, 1, kPixelFormatGray);
  NuMemSet(guide->plane[0], 255, static_cast<size_t>(guide->pitch[0]) * 34);
  NuMemSet(guide->plane[1], 128, static_cast<size_t>(guide->pitch[1]) * 17);
  NuMemSet(guide->plane[2], 128, static_cast<size_t>(guide->pitch[2]) * 17);
  // The taps lie at multiples of 4 and exclude the centre, so the neighbours this pixel reads are
  // all 255. The luma difference alone makes the distance 255, where the weight is 0.
  guide->plane[0][15 * guide->pitch[0] + 15] = 0;
  // The step between mask columns 7 and 8 falls between columns 15 and 16 once doubled, which
  // places the tested column 15 next to the edge.
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 17; ++x) mask->plane[0][y * mask->pitch[0] + x] = x < 8 ? 0 : 240;
  ASSERT_EQ(UpsampleMaskJointBilateral(nullptr, nullptr, mask.get(), guide.get(), 1, 1, out.get(), 3.0f), 0);
  ScopedImage up(34, 34, kPixelFormatGray);
  // The mask is already half the guide's size, so doubling it directly gives the value the
  // function should have kept.
  ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, mask.get(), up.get()), 0);
  EXPECT_EQ(At(*out, 0, 15, 15), At(*up, 0, 15, 15));
  // Its taps lie 4, 8 or 12 rows away, or in its own row, and so miss the dark pixel 5 rows up.
  // Its neighbours match it in colour and keep their full weight, and the mean mixes both sides of
  // the edge.
  EXPECT_NE(At(*out, 0, 15, 20), At(*up, 0, 15, 20));  // a bright band pixel is re-estimated
}

TEST(JointBilateralUpsample, RejectsBadArguments) {
  ScopedImage nv(16, 16, kPixelFormatNv12), odd(16, 15, kPixelFormatNv12), gray(16, 16, kPixelFormatGray),
      bgr(16, 16, kPixelFormatBgr), mask(8, 8, kPixelFormatGray), notGray(8, 8, kPixelFormatNv12);
  // One zeroed descriptor is shared by the cases, so a plane left behind by one refusal would show
  // up in the checks that follow.
  ImageDescriptor out{};
  struct Case {
    const ImageDescriptor* mask;
    const ImageDescriptor* guide;
    ImageDescriptor* dst;
    int expected;
  } cases[] = {
      {nullptr, nv.get(), &out, kRefocusBadArgument},       {mask.get(), nullptr, &out, kRefocusBadArgument},
      {mask.get(), nv.get(), nullptr, kRefocusBadArgument}, {notGray.get(), nv.get(), &out, kRefocusBadArgument},
      {mask.get(), odd.get(), &out, kRefocusBadArgument},   {mask.get(), gray.get(), &out, kRefocusUnsupported},
      {mask.get(), bgr.get(), &out, kRefocusUnsupported}};
  for (const Case& c : cases) {
    EXPECT_EQ(UpsampleMaskJointBilateral(nullptr, nullptr, c.mask, c.guide, 1, 1, c.dst, 3.0f), c.expected);
    EXPECT_EQ(out.plane[0], nullptr);
  }
}

TEST(JointBilateralUpsample, AllocationFailuresReleaseEverything) {
  ScopedImage guide(64, 48, kPixelFormatI420), mask(24, 18, kPixelFormatGray);
  FillGuide(guide.get(), 5);
  FillMask(mask.get());
  testsupport::BlockManager mm;
  // Fails the n-th allocation of `failing` for n = 1, 2, ... until the call
  // gets through; every failure is reported and leaves nothing behind.
  const auto failEachInTurn = [&](MemMgr failing) {
    bool succeeded = false;
    // The limit of 64 keeps the loop finite if the call never gets through, and the check after
    // the loop then reports it.
    for (long nth = 1; nth < 64 && !succeeded; ++nth) {
      ImageDescriptor out{};
      NuMemTestFailNth(failing, nth);
      const int r = UpsampleMaskJointBilateral(mm.get(), nullptr, mask.get(), guide.get(), 1, 1, &out, 3.0f);
      // Disarmed at once, so that a failure not yet used up cannot hit the release or the test
      // framework.
      NuMemTestFailNth(failing, 0);
      succeeded = r == kRefocusOk;
      if (!succeeded) {
        EXPECT_EQ(r, kRefocusNoMemory) << nth;
      }
      // Runs after success too, because the finished output also lives in mm and would otherwise
      // count as still in use.
      ReleaseImage(mm.get(), &out);
      EXPECT_EQ(mm.inUse(), 0u) << nth;
    }
    EXPECT_TRUE(succeeded);
  };
  failEachInTurn(mm.get());
  // The weight tables and the border copies' column tables come from the heap.
  failEachInTurn(nullptr);
}

}  // namespace
