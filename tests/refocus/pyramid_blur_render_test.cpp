/*
 * Tests for RenderPyramidBlur, which blurs a frame through its half and quarter size images and
 * puts the sharp subject back under a mask. Each aligned case first builds a pyramid for its frame
 * in a context, renders, and then compares the result with the same picture put together from the
 * separate filter, blend and upscale functions. The renderer may write into the pyramid it is
 * given, so expected pictures come from a second context or from a copy taken before the render.
 * Masks are half the frame's size, with 0 for the sharp subject and 255 for full blur.
 */
#include "refocus/pyramid_blur_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "refocus/filter/blend_by_mask.h"
#include "refocus/filter/box_filter.h"
#include "refocus/filter/gaussian_level_blur.h"
#include "refocus/filter/level_blend.h"
#include "refocus/frame_pyramid.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/refocus_context.h"
#include "refocus/resample/upscale.h"
#include "support/case_names.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// A smooth frame with detail: gradients and a checker of 3-pixel squares.
TestImage Frame(uint32_t format, int32_t w, int32_t h) {
  TestImage im(format, w, h);
  for (size_t p = 0; p < im.planes.size(); ++p) {
    testsupport::Plane& pl = im.planes[p];
    // Here x counts bytes, not pixels, so interleaved chroma gets a pattern across both its
    // channels. Luma at x = 3, y = 0 is 9 + 60 = 69, against 6 at x = 2: that jump is the edge of
    // a checker square. Chroma stays within 100 to 159.
    for (int32_t y = 0; y < pl.height; ++y)
      for (int32_t x = 0; x < pl.width * pl.channels; ++x)
        pl.bytes[static_cast<size_t>(y) * pl.pitch + x] =
            static_cast<uint8_t>(p == 0 ? (x * 3 + y * 2 + ((x / 3 + y / 3) % 2) * 60) % 256 : 100 + (x * 7 + y) % 60);
  }
  return im;
}

TestImage Flat(int32_t w, int32_t h, uint8_t v) {
  TestImage m(kPixelFormatGray, w, h);
  std::fill(m.planes[0].bytes.begin(), m.planes[0].bytes.end(), v);
  return m;
}

// A blur mask: a sharp disc of subject in the middle.
TestImage SubjectMask(int32_t w, int32_t h) {
  TestImage m(kPixelFormatGray, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // For a 48 x 32 mask r is 10: squared distances below 100 give 0, those from 100 to 199 give
      // the half-blended ring of 128, and the rest give 255. The ring makes the tests cover
      // partial blending as well as the two extremes.
      const int32_t dx = x - w / 2, dy = y - h / 2, r = std::min(w, h) / 3;
      m.planes[0].bytes[static_cast<size_t>(y) * m.planes[0].pitch + x] = dx * dx + dy * dy < r * r       ? 0
                                                                          : dx * dx + dy * dy < 2 * r * r ? 128
                                                                                                          : 255;
    }
  return m;
}

// Compares only the bytes that hold pixels, so two images with different pitches can still be
// equal. Every format other than I420 is read as luma plus one interleaved chroma plane, so a gray
// image must not be passed.
bool SamePixels(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.width != b.width || a.height != b.height || a.format != b.format) return false;
  const int32_t planes = a.format == kPixelFormatI420 ? 3 : 2;
  for (int32_t p = 0; p < planes; ++p) {
    // An interleaved chroma row holds width / 2 pairs, which is width bytes again; a separate I420
    // chroma row is only width / 2 bytes. Both have half the luma's rows.
    const int32_t rows = p ? a.height / 2 : a.height, bytes = p ? (planes == 3 ? a.width / 2 : a.width) : a.width;
    for (int32_t y = 0; y < rows; ++y)
      if (std::memcmp(a.plane[p] + static_cast<ptrdiff_t>(y) * a.pitch[p],
                      b.plane[p] + static_cast<ptrdiff_t>(y) * b.pitch[p], bytes) != 0)
        return false;
  }
  return true;
}

// An engine context holding a frame's pyramid, as mask preparation leaves it.
class PyramidContext {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed step
  // is recorded and construction goes on. Both network sides get the same value, which makes the
  // smaller side that Composed passes on equal to netSide.
  PyramidContext(const TestImage& frame, TaskPool* pool, int32_t netSide = 112) {
    ctx_.kernelPool = pool;
    ctx_.inputWidthA = ctx_.inputHeightA = netSide;
    const ImageDescriptor& f = frame.image;
    // The quarter frame is allocated before the build call, while the half frame and its blurred
    // partner go in as empty descriptors.
    EXPECT_EQ(CreateImage(nullptr, f.width / 4, f.height / 4, f.format, &ctx_.quarterFrame), 0);
    EXPECT_EQ(
        BuildHalfAndQuarterFrames(nullptr, pool, &f, &ctx_.halfFrame, &ctx_.quarterFrame, 0, &ctx_.halfFrameBlurred, 0),
        0);
    EXPECT_EQ(CreateImage(nullptr, f.width / 4, f.height / 4, kPixelFormatGray, &ctx_.quarterMask), 0);
  }
  // One test releases the quarter mask itself before this runs, so ReleaseImage has to accept a
  // descriptor that was already released.
  ~PyramidContext() {
    for (ImageDescriptor* im : {&ctx_.halfFrame, &ctx_.quarterFrame, &ctx_.halfFrameBlurred, &ctx_.quarterMask})
      ReleaseImage(nullptr, im);
  }
  RefocusContext* get() { return &ctx_; }
  RefocusContext* operator->() { return &ctx_; }

 private:
  RefocusContext ctx_{};
};

// The parameters come by value so that a test can write them as a braced temporary and there is
// still an object whose address can be passed.
int Render(RefocusContext* ctx, const TestImage& src, const TestImage& mask, PyramidParams params, TestImage* dst) {
  return RenderPyramidBlur(ctx, &src.image, &mask.image, &params, &dst->image);
}

// The aligned path, taken step by step with the building blocks: the Gaussian
// of level L (or the given half image), the blend, the doubling and the
// restore of the sharp luma.
TestImage Composed(RefocusContext* ctx, const TestImage& src, const TestImage& mask, int32_t level,
                   int32_t restoreMode) {
  const ImageDescriptor& f = src.image;
  // The blur writes to these local images, so the context's own half and quarter frames remain
  // usable as sources for the blend below.
  TestImage half(f.format, f.width / 2, f.height / 2), quarterOut(f.format, f.width / 4, f.height / 4);
  GaussianLevelJob job{};
  // The workspace only borrows this buffer, two bytes for each pixel of the full frame (12288 for
  // 96 x 64), so the vector must outlive the job's use of it.
  std::vector<uint8_t> scratch(static_cast<size_t>(f.width) * f.height * 2);
  job.workspace.scratch = scratch.data();
  job.halfSource = &ctx->halfFrame;
  job.halfOut = &half.image;
  job.quarterSource = &ctx->quarterFrame;
  job.quarterOut = &quarterOut.image;
  job.fillMask = &ctx->quarterMask;
  job.format = f.format;
  job.level = level;
  job.minNetSide = std::min(ctx->inputWidthA, ctx->inputHeightA);
  job.forceQuarter = static_cast<int32_t>(ctx->cfg800);
  EXPECT_EQ(GaussianLevelBlur(&job), 0);
  // The blend leaves its result in the half image, which is then doubled. The sharp luma can only
  // be restored after that, because it comes from the source at full size.
  EXPECT_EQ(BlendByMask(&job.workspace, 4, &ctx->halfFrame, &half.image, &mask.image, 0), 0);
  TestImage out(f.format, f.width, f.height);
  EXPECT_EQ(UpscaleImage2x(nullptr, nullptr, &half.image, &out.image), 0);
  LevelBlend(nullptr, 4, &src.image, &mask.image, 3, restoreMode, &out.image);
  // The pointer has to be cleared before the release, or the workspace would still refer to memory
  // that the vector frees on return.
  job.workspace.scratch = nullptr;  // the vector's
  BandWorkspaceRelease(&job.workspace);
  return out;
}

// One row of the level table: the parameters handed to the renderer and the Gaussian level that
// must give the same picture.
struct LevelCase {
  const char* name;
  int32_t level;
  uint32_t fastPath, doubleLevel;
  int32_t gaussianLevel;  // the level the blur runs at
};

// Which blur each level and flag combination runs.
TEST(PyramidBlurRender, LevelsChooseTheirBlur) {
  // The doubling flag turns 100 into 200. On the fast path a small level is multiplied by ten
  // instead, 25 to 250, and the doubling flag adds nothing to that. Level 4 is the lowest that is
  // rendered at all.
  const LevelCase cases[] = {
      {"plain", 100, 0, 0, 100},        {"doubled", 100, 0, 1, 200},
      {"fast small", 25, 1, 0, 250},    {"fast small doubled", 25, 1, 1, 250},
      {"weakest rendered", 4, 0, 0, 4},
  };
  // Small frames blur their half frame directly, configuration flag 0x800
  // sends them through the quarter frame.
  ScopedTaskPool pool;
  for (const uint32_t format : {kPixelFormatNv21, kPixelFormatI420}) {
    const TestImage src = Frame(format, 96, 64);
    const TestImage mask = SubjectMask(48, 32);
    for (const LevelCase& c : cases)
      for (const uint32_t quarterPath : {0u, 1u}) {
        SCOPED_TRACE(testsupport::PixelFormatName(format) + " " + c.name + (quarterPath ? " quarter" : " half"));
        PyramidContext ctx(src, pool.get());
        ctx->cfg800 = quarterPath;
        // 24 x 16 is the quarter size of a 96 x 64 frame. Both contexts get the same fill, since
        // the blur takes this mask as an input and the results could differ otherwise.
        std::fill(ctx->quarterMask.plane[0], ctx->quarterMask.plane[0] + 24 * 16, 200);
        TestImage dst(format, 96, 64);
        ASSERT_EQ(Render(ctx.get(), src, mask, PyramidParams{c.level, c.fastPath, 0, 0, c.doubleLevel}, &dst), 0);
        // The expected picture needs an untouched pyramid, because the render above may have
        // changed the first one. This one is built without a pool, so the comparison also requires
        // pooled and unpooled work to give identical bytes.
        PyramidContext fresh(src, nullptr);
        fresh->cfg800 = quarterPath;
        std::fill(fresh->quarterMask.plane[0], fresh->quarterMask.plane[0] + 24 * 16, 200);
        const TestImage want = Composed(fresh.get(), src, mask, c.gaussianLevel, 0);
        EXPECT_TRUE(SamePixels(dst.image, want.image));
      }
  }
}

TEST(PyramidBlurRender, WeakLevelsCopyTheFrame) {
  const TestImage src = Frame(kPixelFormatNv12, 64, 48);
  // A mask of all background would blur the whole frame, so an unchanged output shows that the
  // level alone decided on the copy.
  const TestImage mask = Flat(32, 24, 255);
  for (int32_t level : {-5, 0, 3}) {
    PyramidContext ctx(src, nullptr);
    TestImage dst(kPixelFormatNv12, 64, 48);
    ASSERT_EQ(Render(ctx.get(), src, mask, PyramidParams{level, 0, 0, 0, 0}, &dst), 0);
    EXPECT_TRUE(SamePixels(dst.image, src.image)) << level;
  }
  // Level 4 is one above the highest copied level and pins the threshold from the other side.
  PyramidContext ctx(src, nullptr);
  TestImage dst(kPixelFormatNv12, 64, 48);
  ASSERT_EQ(Render(ctx.get(), src, mask, PyramidParams{4, 0, 0, 0, 0}, &dst), 0);
  EXPECT_FALSE(SamePixels(dst.image, src.image));
}

// All subject: the luma is the source's, the chroma the doubled half frame's.
// All background: the doubled blurred half image, nothing restored.
TEST(PyramidBlurRender, MaskExtremes) {
  const TestImage src = Frame(kPixelFormatNv21, 64, 48);
  PyramidContext ctx(src, nullptr);
  TestImage dst(kPixelFormatNv21, 64, 48);
  ASSERT_EQ(Render(ctx.get(), src, Flat(32, 24, 0), PyramidParams{200, 0, 0, 0, 0}, &dst), 0);
  EXPECT_EQ(dst.planes[0].bytes, src.planes[0].bytes);
  // Only luma is restored from the full size source. Chroma under a sharp mask therefore comes
  // from the unblurred half frame and is expected to be its doubled version, not the source's
  // chroma.
  TestImage doubledHalf(kPixelFormatNv21, 64, 48);
  ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &ctx->halfFrame, &doubledHalf.image), 0);
  EXPECT_EQ(dst.planes[1].bytes, doubledHalf.planes[1].bytes);

  ASSERT_EQ(Render(ctx.get(), src, Flat(32, 24, 255), PyramidParams{200, 0, 0, 0, 0}, &dst), 0);
  TestImage doubledBlur(kPixelFormatNv21, 64, 48);
  // The expectation reads the blurred half image that the render has just left in the context, so
  // it has to be computed after the call.
  ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &ctx->halfFrameBlurred, &doubledBlur.image), 0);
  EXPECT_TRUE(SamePixels(dst.image, doubledBlur.image));
  EXPECT_FALSE(SamePixels(dst.image, src.image));
}

// The box path of strong fast levels, with the radius of the worked example:
// a quarter frame whose smaller half side is 90 has base 9, so radius 1 at
// level 26 and 9 at level 256; the quarter frame is blurred in place.
TEST(PyramidBlurRender, FastPathBoxFilters) {
  // Level 26 sits just above the 25 that the level table sends to the Gaussian, so the pair covers
  // the weak and the strong end of the box path.
  const struct { int32_t level, radius; } cases[] = {{26, 1}, {256, 9}};
  for (const uint32_t format : {kPixelFormatNv12, kPixelFormatI420}) {
    const TestImage src = Frame(format, 720, 768);  // quarter 180 x 192
    const TestImage mask = SubjectMask(360, 384);
    for (const auto& c : cases) {
      SCOPED_TRACE(testsupport::PixelFormatName(format) + " level " + std::to_string(c.level));
      PyramidContext ctx(src, nullptr);
      // The quarter frame box-filtered by hand: luma twice, each chroma once.
      TestImage quarter(format, 180, 192);
      // The copy must be taken before the render, which overwrites the context's quarter frame.
      ASSERT_EQ(CopyImage(&ctx->quarterFrame, &quarter.image), 0);
      // Source and destination are the same plane, so each call filters in place. The ASSERT
      // inside returns from the lambda only, and the test itself carries on after a failure.
      auto box = [&](uint8_t* plane, int32_t w, int32_t h, int32_t pitch) {
        ASSERT_EQ(BoxFilterCore(nullptr, nullptr, plane, w, h, pitch, plane, pitch, c.radius), 0);
      };
      box(quarter.planes[0].bytes.data(), 180, 192, quarter.image.pitch[0]);
      if (format == kPixelFormatI420) {
        for (size_t p = 1; p <= 2; ++p) box(quarter.planes[p].bytes.data(), 90, 96, quarter.image.pitch[p]);
      } else {
        // The box filter treats a plane as one channel, so filtering interleaved bytes directly
        // would mix the two chroma components. They are split, filtered separately and put back.
        TestImage u(kPixelFormatGray, 90, 96), v(kPixelFormatGray, 90, 96);
        for (int32_t y = 0; y < 96; ++y)
          for (int32_t x = 0; x < 90; ++x) {
            // At x = 5, y = 2 the pair sits at bytes 370 and 371 of the chroma plane and goes to
            // byte 185 of each split plane.
            u.planes[0].bytes[y * 90 + x] = quarter.planes[1].bytes[y * 180 + 2 * x];
            v.planes[0].bytes[y * 90 + x] = quarter.planes[1].bytes[y * 180 + 2 * x + 1];
          }
        box(u.planes[0].bytes.data(), 90, 96, 90);
        box(v.planes[0].bytes.data(), 90, 96, 90);
        for (int32_t y = 0; y < 96; ++y)
          for (int32_t x = 0; x < 90; ++x) {
            quarter.planes[1].bytes[y * 180 + 2 * x] = u.planes[0].bytes[y * 90 + x];
            quarter.planes[1].bytes[y * 180 + 2 * x + 1] = v.planes[0].bytes[y * 90 + x];
          }
      }
      // The second luma pass runs on the result of the first. Its place after the chroma work does
      // not matter, as the planes are independent.
      box(quarter.planes[0].bytes.data(), 180, 192, quarter.image.pitch[0]);
      TestImage dst(format, 720, 768);
      ASSERT_EQ(Render(ctx.get(), src, mask, PyramidParams{c.level, 1, 0, 0, 0}, &dst), 0);
      // Checking the quarter frame by itself separates an error in the box filter from one in the
      // later doubling and blending.
      EXPECT_TRUE(SamePixels(ctx->quarterFrame, quarter.image));
      TestImage half(format, 360, 384);
      ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &quarter.image, &half.image), 0);
      BandWorkspace ws{};
      ASSERT_EQ(BlendByMask(&ws, 4, &ctx->halfFrame, &half.image, &mask.image, 0), 0);
      BandWorkspaceRelease(&ws);
      TestImage want(format, 720, 768);
      ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, &half.image, &want.image), 0);
      LevelBlend(nullptr, 4, &src.image, &mask.image, 3, 0, &want.image);
      EXPECT_TRUE(SamePixels(dst.image, want.image));
    }
  }
}

// Sides that are not multiples of 8 render at the frame's own size; the
// sharp subject keeps the source's luma.
TEST(PyramidBlurRender, UnalignedFrames) {
  ScopedTaskPool pool;
  for (const uint32_t format : {kPixelFormatNv12, kPixelFormatNv21, kPixelFormatI420}) {
    SCOPED_TRACE(testsupport::PixelFormatName(format));
    const TestImage src = Frame(format, 100, 70);
    // The context holds no pyramid here, unlike in the aligned tests, so the renderer has to
    // manage with the source and the mask alone.
    RefocusContext ctx{};
    ctx.kernelPool = pool.get();
    TestImage allSharp(format, 100, 70), allBlurred(format, 100, 70);
    ASSERT_EQ(Render(&ctx, src, Flat(50, 35, 0), PyramidParams{256, 1, 0, 0, 0}, &allSharp), 0);
    EXPECT_EQ(allSharp.planes[0].bytes, src.planes[0].bytes);
    ASSERT_EQ(Render(&ctx, src, Flat(50, 35, 255), PyramidParams{256, 1, 0, 0, 0}, &allBlurred), 0);
    // Blurred: the checker's contrast is gone (the gradient stays).
    int64_t step = 0, stepSrc = 0;
    // Within a square neighbouring source pixels differ by 3, and at a square's edge by 57 or 63,
    // about 22 on average where the luma does not wrap past 255. The gradient alone would leave 3,
    // and five times that is still below 22. The margin of 10 pixels keeps the frame's borders out
    // of the sums.
    for (int32_t y = 10; y < 60; ++y)
      for (int32_t x = 10; x < 90; ++x) {
        step += std::abs(allBlurred.planes[0].bytes[y * 100 + x] - allBlurred.planes[0].bytes[y * 100 + x + 1]);
        stepSrc += std::abs(src.planes[0].bytes[y * 100 + x] - src.planes[0].bytes[y * 100 + x + 1]);
      }
    EXPECT_LT(step * 5, stepSrc);
  }
}

TEST(PyramidBlurRender, ImagesThatDoNotFitAreRefused) {
  const TestImage src = Frame(kPixelFormatNv12, 64, 48);
  // The small mask is wrong in width only, so a check of the height alone would let it through.
  const TestImage mask = Flat(32, 24, 255), smallMask = Flat(16, 24, 255);
  TestImage dst(kPixelFormatNv12, 64, 48), nv21(kPixelFormatNv21, 64, 48), gray(kPixelFormatGray, 64, 48);
  const PyramidParams params{100, 0, 0, 0, 0};
  PyramidContext ctx(src, nullptr);
  EXPECT_EQ(Render(ctx.get(), src, smallMask, params, &dst), 2);
  EXPECT_EQ(Render(ctx.get(), src, mask, params, &nv21), 2);
  // Source and destination agree in format and size here, so the refusal is due to the gray format
  // itself.
  EXPECT_EQ(RenderPyramidBlur(ctx.get(), &gray.image, &mask.image, &params, &gray.image), 2);
  EXPECT_EQ(RenderPyramidBlur(ctx.get(), &src.image, nullptr, &params, &dst.image), 2);
  EXPECT_EQ(RenderPyramidBlur(ctx.get(), &src.image, &mask.image, &params, nullptr), 2);
  // A pyramid of another frame size, or a missing quarter mask.
  const TestImage other = Frame(kPixelFormatNv12, 80, 48);
  // The other frame differs in width only, 80 against 64, which gives a pyramid that does not
  // belong to the source.
  PyramidContext wrong(other, nullptr);
  EXPECT_EQ(Render(wrong.get(), src, mask, params, &dst), 2);
  ReleaseImage(nullptr, &ctx->quarterMask);
  EXPECT_EQ(Render(ctx.get(), src, mask, params, &dst), 2);
  // The box path does not read it.
  EXPECT_EQ(Render(ctx.get(), src, mask, PyramidParams{100, 1, 0, 0, 0}, &dst), 0);
}

}  // namespace
