/*
 * Tests the bokeh render that scatters a small image and brings the result up to the size of dst.
 * The parameterised test rebuilds the expected picture from a reference scatter and the separate
 * filters, in the order the render must follow, and compares whole planes byte for byte. The other
 * tests cover direct output, the reuse of the offset tables and the refusal of images that do not
 * fit. RefocusContext carries the state between calls: the half frame, the pool, the output mode
 * and the cached tables with their keys.
 */
#include "refocus/bokeh_scatter_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "refine/scatter/scatter_discs.h"
#include "refocus/colour/colour_convert.h"
#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/level_blend.h"
#include "refocus/refocus_context.h"
#include "refocus/resample/image_resize.h"
#include "refocus/resample/upscale.h"
#include "support/case_names.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"
#include "tests/refine/scatter/scatter_reference.h"

namespace {

using scattertest::referenceRender;
using testsupport::TestImage;

// The seed fixes the content, so a run can be repeated; a test gives its images different seeds so
// that mixing them up would change the result.
TestImage Random(uint32_t format, int32_t w, int32_t h, uint32_t seed) {
  TestImage im(format, w, h);
  im.fillRandom(seed);
  return im;
}

// A blur mask: a sharp subject block (0) in the middle, a soft ramp around
// it, background (255) elsewhere.
TestImage Mask(int32_t w, int32_t h) {
  TestImage m(kPixelFormatGray, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Distances are doubled to stay in whole numbers. For w = 24 and a middle row, column 6
      // gives dx = 12 and d = 0, so it is still subject; columns 5, 4 and 3 give 80, 160 and 240,
      // and column 2 reaches 320, which is clamped to 255.
      const int32_t dx = std::abs(2 * x - w), dy = std::abs(2 * y - h);
      const int32_t d = std::max(dx - w / 2, dy - h / 2);
      m.planes[0].bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(d * 40, 0, 255));
    }
  return m;
}

// Smooths in place and only plane 0, which is the luma of the YUV images it is given; chroma stays
// as it is. A failed ASSERT leaves this helper, not the calling test.
void Box(ImageDescriptor* image, int32_t radius) {
  ASSERT_EQ(BoxFilterCore(nullptr, nullptr, image->plane[0], image->width, image->height, image->pitch[0],
                          image->plane[0], image->pitch[0], radius),
            0);
}

// One combination of settings. The expectation and the call under test read the same flags, so a
// new flag has to be handled on both sides.
struct ScatterCase {
  uint32_t srcFormat;  // of the rendered image; dst is NV12, NV21 or I420
  uint32_t dstFormat;
  int32_t scale;  // dst is src x scale: 2 (half-size render) or 4 (quarter)
  // lightSmoothing drops the first and the last luma box but not the one after doubling.
  // restoreSharp chooses RestoreSharpPixels over a blend with the sharp image. withPool affects
  // only the render, since the expected steps run without a pool.
  bool giveBlendMask, lightSmoothing, restoreSharp, withPool;
};

// Builds the test's name from every field, because GoogleTest requires the names within one
// instantiation to be unique.
std::string ScatterCaseName(const ScatterCase& c) {
  return testsupport::PixelFormatName(c.srcFormat) + "_Into" + testsupport::PixelFormatName(c.dstFormat) + "_X" +
         std::to_string(c.scale) + (c.giveBlendMask ? "_BlendMask" : "") + (c.lightSmoothing ? "_Light" : "") +
         (c.restoreSharp ? "_Restore" : "_Blend") + (c.withPool ? "_Pool" : "_Serial");
}
// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const ScatterCase& c, std::ostream* out) { *out << ScatterCaseName(c); }

class BokehScatterRender : public testing::TestWithParam<ScatterCase> {};

// The render against the straightforward scatter taken through the same
// smoothing, doubling, blending and resizing steps.
TEST_P(BokehScatterRender, FollowsTheStraightforwardScatter) {
  const ScatterCase c = GetParam();
  const int32_t w = 24, h = 20, W = w * c.scale, H = h * c.scale, maxLevel = 6;
  TestImage src = Random(c.srcFormat, w, h, 1), mask = Mask(w, h), weight = Random(kPixelFormatGray, w, h, 2);
  // Brings the random weights into 1 to 24, so that none is zero: 0 becomes 1, 23 becomes 24 and
  // 255 becomes 16.
  for (uint8_t& b : weight.planes[0].bytes) b = static_cast<uint8_t>(1 + b % 24);
  TestImage sharp = Random(c.dstFormat, W, H, 3), half = Random(c.dstFormat, W / 2, H / 2, 4);
  TestImage halfMask = Mask(W / 2, H / 2);
  ScopedTaskPool pool;
  RefocusContext ctx{};
  ctx.kernelPool = c.withPool ? pool.get() : nullptr;
  ctx.halfFrame = half.image;  // a view: never released here

  // The expected result, step by step.
  TestImage core = referenceRender(src, mask, nullptr, &weight, maxLevel, false);
  TestImage current = core;
  // A BGR source is scattered in BGR and converted before any smoothing. The order matters because
  // Box works on plane 0, which is luma only after the conversion.
  if (c.srcFormat == kPixelFormatBgr) {
    current = TestImage(c.dstFormat, w, h);
    ASSERT_EQ(ConvertBgrToYuv(&core.image, &current.image), 0);
  }
  if (!c.lightSmoothing) Box(&current.image, 1);
  // At scale 4 the picture grows in two steps, 24x20 to 48x40 to 96x80, and the half frame is
  // blended in at the middle size. At scale 2 the single resize to 48x40 is enough.
  const bool doubling = c.scale == 4;
  if (doubling) {
    TestImage doubled(c.dstFormat, 2 * w, 2 * h);
    ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &current.image, &doubled.image), 0);
    Box(&doubled.image, 1);
    current = doubled;
  }
  // A blend mask made here is 48x40, which is half of dst at scale 4 but its full size at scale 2.
  // The supplied halfMask is half of dst at both scales, so 24x20 at scale 2.
  TestImage blend(kPixelFormatGray, 2 * w, 2 * h);
  if (c.giveBlendMask) {
    blend = halfMask;
  } else {
    ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &mask.image, &blend.image), 0);
  }
  // One workspace serves both blends and is released once, after the last of them.
  BandWorkspace ws{};
  if (doubling) {
    ASSERT_EQ(BlendByMask(&ws, 4, &half.image, &current.image, &blend.image, 1), 0);
  }
  TestImage want(c.dstFormat, W, H);
  ASSERT_EQ(ResizeImage(nullptr, nullptr, &current.image, &want.image), 0);
  if (!c.lightSmoothing) Box(&want.image, 2);
  // RestoreSharpPixels takes the blend mask at its own size, whereas BlendByMask gets it enlarged
  // to the size of dst first.
  if (c.restoreSharp) {
    RestoreSharpPixels(nullptr, &sharp.image, &blend.image, 15, &want.image);
  } else {
    TestImage full(kPixelFormatGray, W, H);
    ASSERT_EQ(ResizeImage(nullptr, nullptr, &blend.image, &full.image), 0);
    ASSERT_EQ(BlendByMask(&ws, 4, &sharp.image, &want.image, &full.image, 0), 0);
  }
  BandWorkspaceRelease(&ws);

  TestImage dst(c.dstFormat, W, H);
  const ScatterMaps maps{&weight.image, nullptr, maxLevel, 0};
  // With no blend mask given, the render has to arrive at the same result as the doubled blur mask
  // used above.
  ASSERT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, c.lightSmoothing,
                               c.restoreSharp, c.giveBlendMask ? &halfMask.image : nullptr),
            0);
  for (size_t p = 0; p < want.planes.size(); ++p) EXPECT_EQ(dst.planes[p].bytes, want.planes[p].bytes) << "plane " << p;
  // The render must also record the width and maxLevel its tables were built for, since these
  // decide whether the next call can reuse them.
  EXPECT_EQ(ctx.scatterCacheWidth, w);
  EXPECT_EQ(ctx.scatterCacheMaxLevel, maxLevel);
}

// The BGR rows reach the conversion step that the YUV rows skip, once at each scale and once with
// each way of finishing.
INSTANTIATE_TEST_SUITE_P(Cases, BokehScatterRender,
                         testing::Values(
                             // The still paths: quarter size, doubled through the half frame.
                             ScatterCase{kPixelFormatNv12, kPixelFormatNv12, 4, false, false, false, true},
                             ScatterCase{kPixelFormatNv21, kPixelFormatNv21, 4, true, false, true, false},
                             ScatterCase{kPixelFormatI420, kPixelFormatI420, 4, true, false, false, true},
                             // Half size: smoothed once and resized straight to dst.
                             ScatterCase{kPixelFormatNv21, kPixelFormatNv21, 2, false, false, true, true},
                             ScatterCase{kPixelFormatI420, kPixelFormatI420, 2, false, true, false, false},
                             // The preview's settings: light smoothing, the half mask as blend mask.
                             ScatterCase{kPixelFormatNv12, kPixelFormatNv12, 2, true, true, true, true},
                             ScatterCase{kPixelFormatBgr, kPixelFormatNv21, 4, false, false, false, true},
                             ScatterCase{kPixelFormatBgr, kPixelFormatI420, 2, false, false, true, false}),
                         testsupport::NamedBy(&ScatterCaseName));

// Direct output (asynchronous preview on the full frame): the scatter goes
// into dst, whose subject stays the source's and whose background is the
// scatter's mean, with no smoothing or resizing.
TEST(BokehScatterRender, DirectOutputKeepsTheSubjectSharp) {
  for (const uint32_t format : {kPixelFormatNv21, kPixelFormatI420}) {
    SCOPED_TRACE(testsupport::PixelFormatName(format));
    const int32_t w = 48, h = 40;
    // dst starts as random content, so pixels the render fails to write would differ from the
    // reference.
    TestImage src = Random(format, w, h, 5), mask = Mask(w, h), dst = Random(format, w, h, 6);
    RefocusContext ctx{};
    ctx.directOutput = 1;
    const ScatterMaps maps{nullptr, nullptr, 9, 0};
    ASSERT_EQ(RenderBokehScatter(&ctx, &src.image, &src.image, &mask.image, &maps, &dst.image, 1, 1, nullptr), 0);
    const TestImage want = referenceRender(src, mask, nullptr, nullptr, 9, false);
    for (size_t p = 0; p < want.planes.size(); ++p) EXPECT_EQ(dst.planes[p].bytes, want.planes[p].bytes) << p;
    // Mask values are 0 or at least 80 here, so the test for 5 or less selects exactly the subject
    // block: 25 columns by 21 rows, or 525 pixels. The count guards against a mask without a
    // subject, for which the comparison would pass without checking anything.
    int64_t sharpPixels = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (mask.planes[0].bytes[static_cast<size_t>(y) * w + x] <= 5) {
          ++sharpPixels;
          ASSERT_EQ(dst.planes[0].bytes[static_cast<size_t>(y) * w + x],
                    src.planes[0].bytes[static_cast<size_t>(y) * w + x]);
        }
    EXPECT_GT(sharpPixels, 100);
  }
}

// The offset tables are rebuilt only for another source width or maxLevel.
TEST(BokehScatterRender, OffsetTablesFollowWidthAndMaxLevel) {
  const int32_t w = 24, h = 20;
  TestImage src = Random(kPixelFormatNv12, w, h, 1), mask = Mask(w, h), dst(kPixelFormatNv12, 2 * w, 2 * h);
  TestImage sharp = Random(kPixelFormatNv12, 2 * w, 2 * h, 2);
  RefocusContext ctx{};
  ScatterMaps maps{nullptr, nullptr, 4, 0};
  ASSERT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 0);
  // A level no pixel of this render uses carries a mark.
  ctx.discTables.luma[58][0] = 12345;
  ASSERT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 0);
  // A rebuild overwrites this entry, as the next step shows, so a surviving mark means the tables
  // were reused.
  EXPECT_EQ(ctx.discTables.luma[58][0], 12345);
  maps.maxLevel = 5;
  ASSERT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 0);
  EXPECT_NE(ctx.discTables.luma[58][0], 12345);
  EXPECT_EQ(ctx.scatterCacheMaxLevel, 5);
  // The rebuild removed the mark, so it is set again. Height and maxLevel now stay the same, which
  // leaves the width as the only reason for another rebuild.
  ctx.discTables.luma[58][0] = 12345;
  TestImage wider = Random(kPixelFormatNv12, w + 2, h, 3), widerMask = Mask(w + 2, h);
  TestImage widerDst(kPixelFormatNv12, 2 * w + 4, 2 * h), widerSharp = Random(kPixelFormatNv12, 2 * w + 4, 2 * h, 4);
  ASSERT_EQ(RenderBokehScatter(&ctx, &widerSharp.image, &wider.image, &widerMask.image, &maps, &widerDst.image, 0, 1,
                               nullptr),
            0);
  EXPECT_NE(ctx.discTables.luma[58][0], 12345);
  EXPECT_EQ(ctx.scatterCacheWidth, w + 2);
}

TEST(BokehScatterRender, ImagesThatDoNotFitAreRefused) {
  const int32_t w = 24, h = 20;
  TestImage src = Random(kPixelFormatNv12, w, h, 1), mask = Mask(w, h), dst(kPixelFormatNv12, 4 * w, 4 * h);
  TestImage sharp = Random(kPixelFormatNv12, 4 * w, 4 * h, 2), nv21(kPixelFormatNv21, 4 * w, 4 * h);
  // The doubled render would be 48x40; this half frame is 50x40, so only its width is off.
  TestImage smallMask = Mask(w / 2, h), oddHalf = Random(kPixelFormatNv12, 2 * w + 2, 2 * h, 3);
  TestImage wrongBlend = Mask(3 * w, 3 * h);
  RefocusContext ctx{};
  ScatterMaps maps{nullptr, nullptr, 4, 0};
  ctx.halfFrame = oddHalf.image;
  // The half frame must match the doubled render.
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 2);
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &smallMask.image, &maps, &dst.image, 0, 1, nullptr), 2);
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &nv21.image, 0, 1, nullptr), 2);
  EXPECT_EQ(RenderBokehScatter(&ctx, &nv21.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 2);
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, &wrongBlend.image),
            2);
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, nullptr, &dst.image, 0, 1, nullptr), 2);
  maps.maxLevel = 59;
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 2);
  // Direct output renders in place of src's own size only.
  ctx.directOutput = 1;
  maps.maxLevel = 4;
  EXPECT_EQ(RenderBokehScatter(&ctx, &sharp.image, &src.image, &mask.image, &maps, &dst.image, 0, 1, nullptr), 2);
}

}  // namespace
