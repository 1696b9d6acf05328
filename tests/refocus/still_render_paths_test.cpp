/*
 * Checks the three ways of rendering a still with a blurred background, on synthetic pictures. A
 * render test makes a frame and a reduced mask, in which 0 keeps a pixel sharp and 255 blurs it
 * fully, and hands both to a path function. The Full and Simple paths take a context as well,
 * whose half and quarter frames StillContext has to build first. Exact blurred values are not
 * written down here; the tests compare regions of the output with the source, with a second
 * render, or with each other.
 */
#include "refocus/still_render_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "refocus/frame_pyramid.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/refocus_context.h"
#include "refocus/resample/image_resize.h"
#include "support/case_names.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// Worked blur sizes: k from the mask's smaller side, S per path.
TEST(StillRenderPaths, BlurSizes) {
  // The figures fit k = smaller side / 40 and S = strength * k / 256, both rounded down, with S at
  // least 1. So 750 gives k = 18, and 26 * 37 / 256 = 3.76 gives 3. A strength of 1 with k = 37
  // would come to 0 and is raised to 1, and so is the mask 39 wide, whose k is 0.
  const struct {
    int32_t strengthQ8, maskWidth, maskHeight, k, yuvSize, reducedSize;
  } cases[] = {
      {256, 1000, 750, 18, 18, 18},                              // the Yuv path on a 12 MP quarter mask
      {256, 2000, 1500, 37, 37, 37},                             // the Simple path on a 12 MP half mask
      {26, 2000, 1500, 37, 3, 3},    {1, 2000, 1500, 37, 1, 1},  // a very small strength still blurs
      {256, 39, 500, 0, 1, 1},       {512, 1000, 750, 18, 36, 36},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StillBlurScale(c.maskWidth, c.maskHeight), c.k) << c.maskWidth;
    EXPECT_EQ(YuvPathBlurSize(c.strengthQ8, c.maskWidth, c.maskHeight), c.yuvSize) << c.strengthQ8;
    EXPECT_EQ(ReducedPathBlurSize(c.strengthQ8, c.maskWidth, c.maskHeight), c.reducedSize) << c.strengthQ8;
  }
  // These fit value * k / 512, rounded down: 255 * 18 / 512 = 8.96 gives 8, and 128 * 37 / 512 =
  // 9.25 gives 9.
  EXPECT_EQ(RampBoxRadius(0, 18), 0);
  EXPECT_EQ(RampBoxRadius(255, 18), 8);
  EXPECT_EQ(RampBoxRadius(128, 37), 9);
}

// A picture of fine stripes with bright dots, and a subject block.
TestImage Frame(uint32_t format, int32_t w, int32_t h) {
  TestImage im(format, w, h);
  for (size_t p = 0; p < im.planes.size(); ++p) {
    testsupport::Plane& pl = im.planes[p];
    for (int32_t y = 0; y < pl.height; ++y)
      for (int32_t x = 0; x < pl.width * pl.channels; ++x) {
        // Luma alternates between 150 and 70 in cells 2 wide and 3 high, fine enough for a small
        // blur to flatten. Chroma bytes run from 110 to 149, and since x counts bytes, the two
        // halves of an interleaved pair differ.
        uint8_t v = p == 0 ? static_cast<uint8_t>(((x / 2 + y / 3) % 2) ? 150 : 70)
                           : static_cast<uint8_t>(110 + (x * 5 + y * 3) % 40);
        // Single white pixels, 40 apart on both axes, starting at 20, 20.
        if (p == 0 && x % 40 == 20 && y % 40 == 20) v = 255;
        pl.bytes[static_cast<size_t>(y) * pl.pitch + x] = v;
      }
  }
  return im;
}

// The blur mask at a reduced size: subject (0) in a centred block of the
// middle third, a soft edge, background (255).
TestImage Mask(int32_t w, int32_t h) {
  TestImage m(kPixelFormatGray, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Three times the distance outside the block, in whole numbers; zero or less means inside.
      // For w = 160 at mid-height, columns 54 to 106 are subject. Going left from there, column 53
      // has d = 1 and gets 20, then come 80, 140 and 200, and column 49 has d = 13, clamped from
      // 260 to 255.
      const int32_t d = std::max(std::abs(3 * x - 3 * w / 2) - w / 2, std::abs(3 * y - 3 * h / 2) - h / 2);
      m.planes[0].bytes[static_cast<size_t>(y) * m.planes[0].pitch + x] =
          static_cast<uint8_t>(std::clamp(d * 20, 0, 255));
    }
  return m;
}

// A still engine context with the frame's pyramid.
class StillContext {
 public:
  StillContext(const TestImage& frame, TaskPool* pool) {
    // The pool is borrowed: it may be null, and otherwise has to outlive every render made with
    // this context.
    ctx_.kernelPool = pool;
    const ImageDescriptor& f = frame.image;
    // Only the quarter frame is created here; the half frame and its blurred copy go into the
    // build zeroed. EXPECT is used because ASSERT returns from the function, which a constructor
    // does not allow, so a failure is reported but the test runs on.
    EXPECT_EQ(CreateImage(nullptr, f.width / 4, f.height / 4, f.format, &ctx_.quarterFrame), 0);
    EXPECT_EQ(
        BuildHalfAndQuarterFrames(nullptr, pool, &f, &ctx_.halfFrame, &ctx_.quarterFrame, 1, &ctx_.halfFrameBlurred, 0),
        0);
  }
  ~StillContext() {
    for (ImageDescriptor* im : {&ctx_.halfFrame, &ctx_.quarterFrame, &ctx_.halfFrameBlurred}) ReleaseImage(nullptr, im);
  }
  RefocusContext* get() { return &ctx_; }

 private:
  // Zeroed, so apart from the pool and the three images a path finds no engine state set.
  RefocusContext ctx_{};
};

enum class Path { kYuv, kFull, kSimple };

const char* PathName(Path p) { return p == Path::kYuv ? "Yuv" : p == Path::kFull ? "Full" : "Simple"; }

// Runs one path on `frame` with a mask of the size it takes.
int RunPath(Path path, RefocusContext* ctx, const TestImage& frame, TestImage* mask, const StillRenderParams& params,
            TestImage* dst) {
  // The Yuv path gets nothing but the pool from the context, so it can also be called without one,
  // as the chroma test does.
  switch (path) {
    case Path::kYuv:
      return RenderBlurPathYuv(nullptr, ctx->kernelPool, &frame.image, &mask->image, &params, &dst->image);
    case Path::kFull:
      return RenderBlurPathFull(ctx, &frame.image, &mask->image, &params, &dst->image, 1);
    default:
      return RenderBlurPathSimple(ctx, &frame.image, &mask->image, &params, &dst->image);
  }
}

// Frame size over mask size: for 640 x 480, Simple takes a 320 x 240 mask and the other two take
// 160 x 120. The last test checks that each reduced path refuses the other's size.
int32_t MaskScale(Path p) { return p == Path::kSimple ? 2 : 4; }

// Sum of absolute horizontal and vertical steps over a rectangle of luma.
int64_t Detail(const TestImage& im, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Reads one pixel beyond the rectangle to the right and below, so x1 and y1 must stay below the
  // plane's width and height.
  const testsupport::Plane& p = im.planes[0];
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      sum += std::abs(p.at(x + 1, y) - p.at(x, y)) + std::abs(p.at(x, y + 1) - p.at(x, y));
  return sum;
}

// With withPool false the context's pool is null, which the case name calls serial.
struct PathCase {
  Path path;
  uint32_t format;
  int32_t grainMode;
  bool highlights, withPool;
};

// Puts every field into the name, since names within a suite must be unique.
std::string PathCaseName(const PathCase& c) {
  return std::string(PathName(c.path)) + "_" + testsupport::PixelFormatName(c.format) + "_Grain" +
         std::to_string(c.grainMode) + (c.highlights ? "_Highlights" : "") + (c.withPool ? "_Pool" : "_Serial");
}
// GoogleTest finds this by the argument's namespace and prints the name when a case fails, instead
// of the struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << PathCaseName(c); }

class StillPath : public testing::TestWithParam<PathCase> {};

// The subject comes out exactly as in the source, the background loses most
// of its detail.
TEST_P(StillPath, SharpSubjectBlurredBackground) {
  // Luma is checked in two places. In the corner, from 8, 8 to 128, 96, the mask is 255
  // throughout, and less than a quarter of the source's detail may remain, even with grain or
  // highlights on.
  const PathCase c = GetParam();
  const int32_t w = 640, h = 480, s = MaskScale(c.path);
  const TestImage frame = Frame(c.format, w, h);
  ScopedTaskPool pool;
  // The pool is declared before the context, so it is destroyed after it.
  StillContext ctx(frame, c.withPool ? pool.get() : nullptr);
  TestImage mask = Mask(w / s, h / s), highlight(kPixelFormatGray, w / s, h / s);
  std::fill(highlight.planes[0].bytes.begin(), highlight.planes[0].bytes.end(), 24);
  StillRenderParams params{256, c.highlights ? &highlight.image : nullptr, nullptr, c.grainMode, 0, nullptr, 0};
  TestImage dst(c.format, w, h);
  ASSERT_EQ(RunPath(c.path, ctx.get(), frame, &mask, params, &dst), 0);
  // The middle of the subject block: the source's own pixels.
  for (int32_t y = h / 2 - h / 12; y < h / 2 + h / 12; ++y)
    for (int32_t x = w / 2 - w / 12; x < w / 2 + w / 12; ++x)
      ASSERT_EQ(dst.planes[0].at(x, y), frame.planes[0].at(x, y)) << x << "," << y;
  // A background corner.
  EXPECT_LT(Detail(dst, 8, 8, w / 5, h / 5) * 4, Detail(frame, 8, 8, w / 5, h / 5));
}

// Each path runs with and without a pool, with and without highlights, and on both interleaved and
// planar chroma. Grain varies for Yuv and Full only; Simple stays at 0.
INSTANTIATE_TEST_SUITE_P(Cases, StillPath,
                         testing::Values(PathCase{Path::kYuv, kPixelFormatNv21, 0, false, true},
                                         PathCase{Path::kYuv, kPixelFormatI420, 2, true, false},
                                         PathCase{Path::kYuv, kPixelFormatNv12, 1, true, true},
                                         PathCase{Path::kFull, kPixelFormatNv21, 2, false, true},
                                         PathCase{Path::kFull, kPixelFormatI420, 1, true, false},
                                         PathCase{Path::kSimple, kPixelFormatNv21, 0, true, true},
                                         PathCase{Path::kSimple, kPixelFormatNv12, 0, false, false},
                                         PathCase{Path::kSimple, kPixelFormatI420, 0, true, true}),
                         testsupport::NamedBy(&PathCaseName));

// The tiled grain goes only where the mask blurred: the subject is the same
// with and without it, the background is not.
TEST(StillRenderPaths, TileGrainSparesTheSubject) {
  const int32_t w = 640, h = 480;
  for (const Path path : {Path::kYuv, Path::kFull}) {
    SCOPED_TRACE(PathName(path));
    const TestImage frame = Frame(kPixelFormatNv21, w, h);
    StillContext ctx(frame, nullptr);
    TestImage mask = Mask(w / 4, h / 4), plain(kPixelFormatNv21, w, h), grained(kPixelFormatNv21, w, h);
    StillRenderParams params{256, nullptr, nullptr, kGrainNone, 0, nullptr, 0};
    ASSERT_EQ(RunPath(path, ctx.get(), frame, &mask, params, &plain), 0);
    // Nothing else changes between the two renders, so any difference comes from the grain.
    params.grainMode = kGrainTiles;
    ASSERT_EQ(RunPath(path, ctx.get(), frame, &mask, params, &grained), 0);
    int64_t background = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t m = mask.planes[0].at(std::min(x / 4, w / 4 - 1), std::min(y / 4, h / 4 - 1));
        const bool differs = grained.planes[0].at(x, y) != plain.planes[0].at(x, y);
        // The zero part of the mask is a rectangle, so if the diagonal neighbours above left and
        // below right are both 0, all nine cells around this one are. Requiring x / 4 and y / 4
        // above 0 keeps the lookup at minus one inside the mask.
        if (m == 0 && x / 4 > 0 && y / 4 > 0) {
          // Deep in the subject, away from any resize or box reach.
          const bool deep = mask.planes[0].at(x / 4 - 1, y / 4 - 1) == 0 &&
                            mask.planes[0].at(std::min(x / 4 + 1, w / 4 - 1), std::min(y / 4 + 1, h / 4 - 1)) == 0;
          if (deep) {
            ASSERT_FALSE(differs) << x << "," << y;
          }
        }
        if (m == 255) background += differs;
      }
    // About 84 percent of the frame lies under mask value 255. Asking for a tenth of all pixels
    // leaves room for those whose value the grain does not change.
    EXPECT_GT(background, w * h / 10);
  }
}

// A custom aperture shapes the discs of bright dots in every path: a wide,
// flat bar spreads a dot sideways, not up and down.
TEST(StillRenderPaths, ShapedApertureInEveryPath) {
  const int32_t w = 640, h = 480;
  TestImage bar(kPixelFormatGray, 142, 142);
  // Rows 60 to 82 form the bright bar, across the full width; the rest is 40 rather than 0, so the
  // shape is weighted and not cut out.
  for (int32_t y = 0; y < 142; ++y)
    for (int32_t x = 0; x < 142; ++x) bar.planes[0].at(x, y) = std::abs(y - 71) < 12 ? 255 : 40;
  for (const Path path : {Path::kYuv, Path::kFull, Path::kSimple}) {
    SCOPED_TRACE(PathName(path));
    // A dark background with one bright dot.
    TestImage frame(kPixelFormatNv12, w, h);
    std::fill(frame.planes[0].bytes.begin(), frame.planes[0].bytes.end(), 20);
    std::fill(frame.planes[1].bytes.begin(), frame.planes[1].bytes.end(), 128);
    for (int32_t y = 96; y < 104; ++y)
      for (int32_t x = 96; x < 104; ++x) frame.planes[0].at(x, y) = 255;
    StillContext ctx(frame, nullptr);
    const int32_t s = MaskScale(path);
    TestImage mask(kPixelFormatGray, w / s, h / s), highlight(kPixelFormatGray, w / s, h / s);
    // All background, so the dot is blurred wherever it lies and no subject edge affects its
    // spread.
    std::fill(mask.planes[0].bytes.begin(), mask.planes[0].bytes.end(), 255);
    std::fill(highlight.planes[0].bytes.begin(), highlight.planes[0].bytes.end(), 1);
    // Strength 512 doubles the blur size that 256 would give, which makes the spread long enough
    // to measure.
    StillRenderParams params{512, &highlight.image, &bar.image, kGrainNone, 0, nullptr, 0};
    TestImage dst(kPixelFormatNv12, w, h);
    ASSERT_EQ(RunPath(path, ctx.get(), frame, &mask, params, &dst), 0);
    // How far the dot's light reaches along the row and the column through it.
    int32_t across = 0, down = 0;
    // Counts pixels clearly above the background of 20, starting at 108, past the dot's own last
    // pixel at 103.
    for (int32_t d = 8; d < 60; ++d) {
      across += dst.planes[0].at(100 + d, 100) > 30;
      down += dst.planes[0].at(100, 100 + d) > 30;
    }
    // A round spread, equal both ways, fails this. The extra 4 also fails a render with no spread
    // at all, where 0 would have to exceed 4. With down at 5, across must reach 15.
    EXPECT_GT(across, 2 * down + 4) << across << " " << down;
  }
}

// I420 and NV12 of the same picture give the same render, chroma included,
// also where the ramp prior's box blur takes over.
TEST(StillRenderPaths, I420ChromaLikeNv12WithRampedMask) {
  const int32_t w = 320, h = 240;
  const TestImage nv12 = Frame(kPixelFormatNv12, w, h);
  TestImage i420(kPixelFormatI420, w, h);
  // Copies whole rows with any padding, which relies on both images having the same luma pitch.
  std::copy(nv12.planes[0].bytes.begin(), nv12.planes[0].bytes.end(), i420.planes[0].bytes.begin());
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      // The first byte of an NV12 pair goes to the second I420 plane and the second byte to the
      // third, so both images show one picture.
      i420.planes[1].at(x, y) = nv12.planes[1].at(x, y, 0);
      i420.planes[2].at(x, y) = nv12.planes[1].at(x, y, 1);
    }
  TestImage mask = Mask(w / 4, h / 4), ramped = Mask(w / 4, h / 4);
  // The upper half of the ramp equals the mask; in the lower half full background drops from 255
  // to 255 / 3 = 85, the number passed along with the ramp.
  for (int32_t y = h / 8; y < h / 4; ++y)
    for (int32_t x = 0; x < w / 4; ++x) ramped.planes[0].at(x, y) = static_cast<uint8_t>(ramped.planes[0].at(x, y) / 3);
  StillRenderParams params{256, nullptr, nullptr, kGrainNone, 0, &ramped.image, 85};
  TestImage outNv12(kPixelFormatNv12, w, h), outI420(kPixelFormatI420, w, h);
  ASSERT_EQ(RenderBlurPathYuv(nullptr, nullptr, &nv12.image, &mask.image, &params, &outNv12.image), 0);
  ASSERT_EQ(RenderBlurPathYuv(nullptr, nullptr, &i420.image, &mask.image, &params, &outI420.image), 0);
  EXPECT_EQ(outI420.planes[0].bytes, outNv12.planes[0].bytes);
  // The chroma layouts differ, so samples are compared by position and not as whole buffers as the
  // luma is.
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      ASSERT_EQ(outI420.planes[1].at(x, y), outNv12.planes[1].at(x, y, 0)) << x << "," << y;
      ASSERT_EQ(outI420.planes[2].at(x, y), outNv12.planes[1].at(x, y, 1)) << x << "," << y;
    }
}

TEST(StillRenderPaths, ArgumentsThatDoNotFitAreRefused) {
  const int32_t w = 128, h = 96;
  const TestImage frame = Frame(kPixelFormatNv12, w, h);
  TestImage bgr(kPixelFormatBgr, w, h), nv21(kPixelFormatNv21, w, h), dst(kPixelFormatNv12, w, h);
  TestImage quarterMask = Mask(w / 4, h / 4), halfMask = Mask(w / 2, h / 2), wrongHighlight(kPixelFormatGray, 8, 8);
  StillContext ctx(frame, nullptr);
  const StillRenderParams params{256, nullptr, nullptr, 0, 0, nullptr, 0};
  // Source and output agree here, so it is the BGR format itself that is refused.
  EXPECT_EQ(RenderBlurPathYuv(nullptr, nullptr, &bgr.image, &quarterMask.image, &params, &bgr.image), 2);
  // NV12 into NV21 has matching sizes but a different chroma order, and the path does not convert.
  EXPECT_EQ(RenderBlurPathYuv(nullptr, nullptr, &frame.image, &quarterMask.image, &params, &nv21.image), 2);
  EXPECT_EQ(RenderBlurPathYuv(nullptr, nullptr, &frame.image, &quarterMask.image, nullptr, &dst.image), 2);
  StillRenderParams badHighlight = params;
  badHighlight.highlight = &wrongHighlight.image;
  // The highlight must have the mask's size, 32 x 24 here, not 8 x 8.
  EXPECT_EQ(RenderBlurPathYuv(nullptr, nullptr, &frame.image, &quarterMask.image, &badHighlight, &dst.image), 2);
  // Each of these two masks is right for the other path: Full wants 32 x 24 and gets 64 x 48,
  // Simple the reverse.
  EXPECT_EQ(RenderBlurPathFull(ctx.get(), &frame.image, &halfMask.image, &params, &dst.image, 1), 2);
  EXPECT_EQ(RenderBlurPathSimple(ctx.get(), &frame.image, &quarterMask.image, &params, &dst.image), 2);
  EXPECT_EQ(RenderBlurPathSimple(ctx.get(), &frame.image, &halfMask.image, &badHighlight, &dst.image), 2);
  EXPECT_EQ(RenderBlurPathFull(ctx.get(), &frame.image, &quarterMask.image, &params, &nv21.image, 1), 2);
}

}  // namespace
