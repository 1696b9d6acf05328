// The style renderer on the OpenCL device: its programs and kernels, the
// handle's modes, and whole pictures rendered in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "style/cl_environment.h"
#include "style/gpu_pass.h"
#include "style/kel_renderer.h"
#include "style/style_render.h"
#include "style/style_result.h"
#include "style/vur_renderer.h"
#include "style_pictures.h"

namespace {

using styletest::OwnedImage;

struct Handle {
  StyleRenderHandle* h = nullptr;
  Handle() {
    // A constructor cannot use gtest's ASSERT macros, so a handle that cannot be made ends the
    // whole test program.
    if (StyleRenderCreate(&h) != kStyleOk) std::abort();
  }
  ~Handle() { StyleRenderDestroy(&h); }
};

cl_uint ArgumentCount(cl_kernel kernel) {
  // If the query fails, count stays 0, so the caller's comparison fails along with the EXPECT
  // here.
  cl_uint count = 0;
  EXPECT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof count, &count, nullptr), CL_SUCCESS);
  return count;
}

TEST(StyleGpu, ProgramsBuildWithTheirKernelsArguments) {
  ClEnvironment env;
  ASSERT_EQ(ClEnvironmentInit(&env), CL_SUCCESS);
  EXPECT_NE(env.context, nullptr);
  EXPECT_NE(env.queue, nullptr);
  {
    // Both renderers live in this inner block and are destroyed at its end, while the environment
    // they were built on still exists.
    KelRenderer kel;
    ASSERT_EQ(BuildKelProgram(&kel, &env), kStyleOk);
    const cl_uint counts[] = {27, 29, 30, 32, 20};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(ArgumentCount(kel.kernels[k]), counts[k]) << k;
    VurRenderer vur;
    ASSERT_EQ(BuildVurProgram(&vur, &env), kStyleOk);
    const cl_uint vurCounts[] = {25, 28, 20};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ArgumentCount(vur.kernels[k]), vurCounts[k]) << k;
    // Starts null so that the check after the call shows that a failed lookup hands back no
    // kernel.
    cl_kernel kernel = nullptr;
    EXPECT_EQ(ClCreateKernelByName(&env, kel.program, "NoSuchKernel", &kernel), CL_INVALID_KERNEL_NAME);
    EXPECT_EQ(kernel, nullptr);
  }
  ClEnvironmentRelease(&env);
  EXPECT_EQ(env.context, nullptr);
  EXPECT_EQ(env.devices, nullptr);
}

TEST(StyleGpu, ModesKeepOrReplaceTheRenderer) {
  Handle handle;
  StyleRenderHandle* h = handle.h;
  ASSERT_EQ(StyleRenderSetMode(h, 1), kStyleOk);
  ASSERT_NE(h->env, nullptr);
  ClEnvironment* env = h->env;
  const int32_t words[5] = {10, 20, 30, 40, 5};
  ASSERT_EQ(StyleRenderSetParams(h, words), kStyleOk);
  StyleRenderer* first = h->renderer;
  // Choosing the mode already in force must keep the renderer object together with its settings;
  // params[3] still holds the 40 set above.
  EXPECT_EQ(StyleRenderSetMode(h, 1), kStyleOk);
  EXPECT_EQ(h->renderer, first);
  EXPECT_EQ(static_cast<KelRenderer*>(h->renderer)->params[3], 40);
  EXPECT_EQ(StyleRenderSetCorrection(h, -50), kStyleOk);
  EXPECT_EQ(StyleRenderSetPercent(h, 90), kStyleOk);
  ASSERT_EQ(StyleRenderSetMode(h, 2), kStyleOk);
  // A change of mode replaces the renderer but keeps the OpenCL environment. The renderer of mode
  // 2 refuses the two settings that mode 1 accepted just before.
  EXPECT_EQ(h->env, env);
  EXPECT_EQ(StyleRenderSetCorrection(h, -50), kStyleUnsupported);
  EXPECT_EQ(StyleRenderSetPercent(h, 90), kStyleUnsupported);
  ASSERT_EQ(StyleRenderSetMode(h, 1), kStyleOk);
  KelRenderer* kel = static_cast<KelRenderer*>(h->renderer);
  // The defaults, not the 10, 20, 30, 40, 5 set earlier, show that this renderer is a new one. Its
  // address would prove nothing, since an allocator may hand out the same one again.
  EXPECT_EQ(std::vector<int32_t>(kel->params, kel->params + 5), (std::vector<int32_t>{0, 0, 70, 30, 1}));
  EXPECT_EQ(kel->mode3Flag, 0);
  ASSERT_EQ(StyleRenderSetMode(h, 3), kStyleOk);
  // The pointer is fetched again after each change of mode, because the old object may be gone.
  // Mode 3 uses the same class as mode 1 and differs in its flag.
  kel = static_cast<KelRenderer*>(h->renderer);
  EXPECT_EQ(kel->mode3Flag, 1);
  // An exact comparison, so the constant must be the float 0.9f: the double 0.9 is a different
  // number and would not match.
  EXPECT_EQ(kel->rampStart, 0.9f);
  EXPECT_EQ(StyleRenderSetCorrection(h, 0), kStyleOk);
}

// The OpenCL start that cannot get its host memory fails, is not kept, and the
// next mode selection starts again.
TEST(StyleGpu, AFailedStartIsTriedAgain) {
  Handle handle;
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(StyleRenderSetMode(handle.h, 2), kStyleNoMemory);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(handle.h->env, nullptr);
  EXPECT_EQ(handle.h->renderer, nullptr);
  // With no renderer the call reports that first, even though the words pointer is null as well.
  EXPECT_EQ(StyleRenderSetParams(handle.h, nullptr), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetMode(handle.h, 2), kStyleOk);
  EXPECT_NE(handle.h->env, nullptr);
}

// The lens kernel's row differences, summed along each row, are exactly the
// gathers they stand for: every pixel's aperture (disc or hexagon, with its
// inner core) summed sample by sample, over a level map whose radii change
// from pixel to pixel.
struct LensCase {
  // Zero means a disc, anything else a hexagon. percent gives the inner core's radius as a share
  // of the outer one; only 1 to 99 adds a core.
  int32_t hexagonal, percent;
};

// Rounds 0.6 * level to the nearest integer: level 1 gives 2816 / 2560 = 1, level 5 gives 3 and
// level 10 gives 6. The test's levels run from 0 to 10, so its radii run from 0 to 6.
int32_t RadiusOfLevel(int32_t level) { return (1536 * level + 1280) / 2560; }  // radius 6, ratio 1, no ramp

// Half the width of the aperture's row at distance dy from its centre. A result of -1 means an
// empty row, since a loop from 1 to -1 does not run; 0 means the centre sample alone.
int32_t HalfWidth(int32_t r, int32_t dy, bool hexagonal) {
  dy = std::abs(dy);
  if (r < 0 || dy > r) return -1;
  // The hexagon reaches 0.866 r up and down and loses 0.577 of a sample per row on each side,
  // rounded. For r = 6, row 5 passes the test (5000 against 5196) and has half width 6 - 3 = 3,
  // while row 6 is empty.
  if (hexagonal) return dy * 1000 > r * 866 ? -1 : r - (dy * 577 + 500) / 1000;
  // Widest integer w with w * w + dy * dy <= r * r, found by stepping down from r: for r = 6 and
  // dy = 4 that is 4, as 16 + 16 fits in 36 and 25 + 16 does not.
  int32_t w = r;
  while (w > 0 && w * w + dy * dy > r * r) --w;
  return w;
}

TEST(StyleGpu, LensDifferencesSumToTheirGathers) {
  ClEnvironment env;
  ASSERT_EQ(ClEnvironmentInit(&env), CL_SUCCESS);
  KelRenderer kel;
  ASSERT_EQ(BuildKelProgram(&kel, &env), kStyleOk);
  // The height is odd, so the last luma row, 36, needs chroma row 18; the h / 2 + 1 = 19 chroma
  // rows allocated below provide it. The width is even, which keeps every chroma pair whole.
  const int32_t w = 62, h = 37;
  std::vector<uint8_t> luma(size_t(w) * h), chroma(size_t(w) * (h / 2 + 1)), highlight(size_t(w) * h),
      level(size_t(w) * h);
  std::mt19937 rng(11);
  for (uint8_t& v : luma) v = uint8_t(rng());
  for (uint8_t& v : chroma) v = uint8_t(rng());
  for (uint8_t& v : highlight) v = rng() % 8 == 0 ? uint8_t(1 + rng() % 30) : 1;
  // Levels in patches, so that radii stay put along runs and jump between them.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) level[size_t(y) * w + x] = uint8_t(((x / 7 + y / 5) * 3 + (x * y) % 2) % 11);
  // One sample's share in a gather: c = 0 is its weight, 1 the weighted luma, 2 and 3 the two
  // weighted chroma bytes. Samples outside the picture add nothing. The weight is highlight *
  // level / 10 rounded, so with a highlight of 1 levels below 5 weigh 0 and levels 5 to 10 weigh
  // 1.
  const auto sample = [&](int32_t x, int32_t y, int c) -> int64_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const int32_t L = level[size_t(y) * w + x], wt = (highlight[size_t(y) * w + x] * L + 5) / 10;
    if (c == 0) return wt;
    if (c == 1) return int64_t{wt} * luma[size_t(y) * w + x];
    // Four pixels share a chroma pair: x = 13, y = 9 reads row 4, columns 12 and 13.
    return int64_t{wt} * chroma[size_t(y / 2) * w + (x & ~1) + (c - 2)];
  };
  for (const LensCase lc : {LensCase{0, 0}, LensCase{0, 60}, LensCase{1, 0}, LensCase{1, 60}}) {
    PassBuffers b(&env);
    cl_int err = CL_SUCCESS;
    // Colour takes three 32-bit integers per pixel and weight takes one, hence 12 and 4 bytes here
    // and the pitches 12 * w and 4 * w among the arguments.
    const int lumaB = b.Create(luma.size(), &err), chromaB = b.Create(chroma.size(), &err),
              hlB = b.Create(highlight.size(), &err), maskB = b.Create(1, &err), levelB = b.Create(level.size(), &err),
              colourB = b.Create(size_t(12) * w * h, &err), weightB = b.Create(size_t(4) * w * h, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    b.Write(lumaB, luma.data());
    b.Write(chromaB, chroma.data());
    b.Write(hlB, highlight.data());
    b.Write(levelB, level.data());
    cl_kernel k = kel.kernels[KelRenderer::kDoKel];
    // These values and the constants in RadiusOfLevel and `sample` describe one and the same lens,
    // so a change on either side needs the matching change on the other.
    ASSERT_EQ(SetKernelArgs(k, 0,
                            {KernelArgBuffer(b[lumaB]),
                             KernelArgBuffer(b[chromaB]),
                             KernelArgBuffer(b[hlB]),
                             KernelArgBuffer(b[maskB]),
                             KernelArgBuffer(b[levelB]),
                             KernelArgBuffer(b[colourB]),
                             KernelArgBuffer(b[weightB]),
                             KernelArgInt(w),
                             KernelArgInt(w),
                             KernelArgInt(w),
                             KernelArgInt(1),
                             KernelArgInt(w),
                             KernelArgInt(12 * w),
                             KernelArgInt(4 * w),
                             KernelArgInt(w),
                             KernelArgInt(h),
                             KernelArgInt(0),
                             KernelArgInt(0),
                             KernelArgInt(1),
                             KernelArgFloat(1.0f),
                             KernelArgInt(6),
                             KernelArgInt(10),
                             KernelArgFloat(0.0f),
                             KernelArgFloat(1.0f),
                             KernelArgInt(0),
                             KernelArgInt(lc.hexagonal),
                             KernelArgInt(lc.percent)}),
              CL_SUCCESS);
    ASSERT_EQ(LaunchAndFinish(&env, k, PictureLaunch(env.vendorKind, w, h)), CL_SUCCESS);
    std::vector<int32_t> colour(size_t(3) * w * h), weight(size_t(w) * h);
    ASSERT_EQ(b.Read(colourB, colour.data()), CL_SUCCESS);
    ASSERT_EQ(b.Read(weightB, weight.data()), CL_SUCCESS);
    for (int32_t y = 0; y < h; ++y) {
      // Running sums that restart on every row. The kernel stores differences, so gathers of 5, 8
      // and 6 would lie in the buffer as 5, 3 and -2, and adding up to x gives the gather of pixel
      // x.
      int64_t sums[4] = {};
      for (int32_t x = 0; x < w; ++x) {
        sums[0] += weight[size_t(y) * w + x];
        for (int c = 0; c < 3; ++c) sums[c + 1] += colour[3 * (size_t(y) * w + x) + c];
        const int32_t r = RadiusOfLevel(level[size_t(y) * w + x]);
        // For percent 60 an outer radius of 6 has a core of (360 + 50) / 100 = 4. A radius of 0
        // keeps a core of 0, which is the centre sample itself; -1 means no core, and the loop
        // below then has no rows.
        const int32_t inner = lc.percent > 0 && lc.percent < 100 ? (r * lc.percent + 50) / 100 : -1;
        int64_t expected[4] = {};
        // The core is summed on top of the whole aperture, so the samples inside it count twice.
        for (int32_t radius : {r, inner}) {
          for (int32_t dy = -radius; dy <= radius; ++dy) {
            const int32_t hw = HalfWidth(radius, dy, lc.hexagonal != 0);
            for (int32_t dx = -hw; dx <= hw; ++dx)
              for (int c = 0; c < 4; ++c) expected[c] += sample(x + dx, y + dy, c);
          }
        }
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(sums[c], expected[c])
              << "term " << c << " at " << x << "," << y << " hexagonal " << lc.hexagonal << " percent " << lc.percent;
        }
      }
    }
  }
  ClEnvironmentRelease(&env);
}

// One picture through the still-image object's call order.
struct Render {
  OwnedImage picture, mask, out;
  // The mask has half the picture's width and height, while the ellipse is laid out in full
  // picture coordinates.
  Render(int32_t w, int32_t h)
      : picture(w, h, kPixelFormatNv21), mask(w / 2, h / 2, kPixelFormatGray), out(w, h, kPixelFormatNv21) {
    styletest::LoadNv21("astronaut.png", &picture);
    styletest::EllipseMask(&mask, w, h);
  }
  // The mode comes first because it creates the renderer that the later calls work on; mask and
  // strength must be set before the picture is processed. Returns the first error of the checked
  // steps.
  int32_t Run(StyleRenderHandle* h, int32_t mode) {
    int32_t err = StyleRenderSetMode(h, mode);
    if (err != kStyleOk) return err;
    const int32_t adjust[4] = {0, 0, 0, 0};
    // The results of these three calls are not checked: mode 2 answers the correction and the
    // percentage with kStyleUnsupported, and the run goes on regardless.
    StyleRenderSetAdjust(h, adjust);
    StyleRenderSetCorrection(h, -50);
    StyleRenderSetPercent(h, 90);
    const int32_t w = picture.get()->width, ht = picture.get()->height;
    // Mode 3 skips StyleRenderSetParams but still takes its strength, 70, from params[2]; mode 2
    // uses 100.
    const int32_t params[7] = {w / 2, ht / 2, mode == 2 ? 100 : 70, 30, mode == 2 ? 10 : 1, 20, 20};
    if (mode != 3 && (err = StyleRenderSetParams(h, params)) != kStyleOk) return err;
    if ((err = StyleRenderSetMask(h, picture.get(), nullptr, mask.get())) != kStyleOk) return err;
    if ((err = StyleRenderSetStrength(h, params[2])) != kStyleOk) return err;
    return StyleRenderProcess(h, picture.get(), out.get());
  }
};

// The source as the blend by mask brings it back: scaled by 255 / 256.
uint8_t Biased(uint8_t s) { return uint8_t((255 * s + 128) >> 8); }

// Mean absolute luma difference from the source over the pixels that `pick` chooses.
template <typename Pick>
double MeanChange(const Render& r, Pick pick, int* count) {
  const ImageDescriptor* p = r.picture.get();
  double sum = 0;
  *count = 0;
  for (int32_t y = 0; y < p->height; ++y) {
    for (int32_t x = 0; x < p->width; ++x) {
      if (!pick(x, y)) continue;
      sum += std::abs(int(r.out.Row(0, y)[x]) - int(r.picture.Row(0, y)[x]));
      ++*count;
    }
  }
  // Picking no pixel gives 0 instead of a division by zero.
  return *count ? sum / *count : 0;
}

void ExpectSubjectKeptBackgroundChanged(const Render& r, int32_t mode) {
  const int32_t w = r.picture.get()->width, h = r.picture.get()->height;
  // Well inside the subject (the ellipse shrunk by a tenth): the source, biased.
  int32_t wrong = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Stretching the offset from the centre by 1 / 0.9 before the test equals shrinking the
      // ellipse. At width 1000 its edge lies near x = 667: on the middle row x = 640 maps to 656
      // and counts, while 655 maps to 672 and is skipped.
      const double cx = w * 0.5 + (x - w * 0.5) / 0.9, cy = h * 0.55 + (y - h * 0.55) / 0.9;
      if (!styletest::InSubject(cx, cy, w, h)) continue;
      // Wrong pixels are counted, so a bad picture gives one message and not one for each pixel.
      wrong += r.out.Row(0, y)[x] != Biased(r.picture.Row(0, y)[x]);
    }
  }
  EXPECT_EQ(wrong, 0) << "mode " << mode;
  int n = 0;
  // The outer fifths and the top eighth stay well clear of the subject: at 1000 x 750 the ellipse
  // spans columns 333 to 667 and starts near row 187, while the picked areas end at column 200,
  // row 93 and begin again at column 800.
  const double change = MeanChange(
      r, [&](int32_t x, int32_t y) { return x < w / 5 || x >= w - w / 5 || y < h / 8; }, &n);
  EXPECT_GT(change, 1.5) << "mode " << mode << " over " << n << " background pixels";
}

// The host code a 12 MP picture runs is the same in every mode, and the
// kernels that differ are not instrumented: the sanitizer build renders it in
// mode 1 only.
#if QV_STYLE_ALL_LARGE_RUNS
constexpr int32_t kLargeModes = 3;
#else
constexpr int32_t kLargeModes = 1;
#endif

TEST(StyleGpu, EveryModeBlursTheBackgroundOnlyAndRepeatsItself) {
  for (auto [w, h] : {std::pair{1000, 750}, std::pair{4000, 3000}}) {
    for (int32_t mode : {1, 2, 3}) {
      if (w == 4000 && mode > kLargeModes) continue;
      Handle handle;
      Render r(w, h);
      ASSERT_EQ(r.Run(handle.h, mode), kStyleOk) << w << "x" << h << " mode " << mode;
      ExpectSubjectKeptBackgroundChanged(r, mode);
      // Copied out before the second call, which renders into the same image. Nothing is set again
      // in between, so processing must leave the prepared state as it was.
      const std::vector<uint8_t> first = r.out.Bytes();
      ASSERT_EQ(StyleRenderProcess(handle.h, r.picture.get(), r.out.get()), kStyleOk);
      EXPECT_EQ(r.out.Bytes(), first) << w << "x" << h << " mode " << mode;
    }
  }
}

TEST(StyleGpu, AnAllSubjectMaskReturnsTheSource) {
  for (int32_t mode : {1, 2, 3}) {
    Handle handle;
    Render r(1000, 750);
    std::fill(r.mask.get()->plane[0], r.mask.get()->plane[0] + 500 * 375, uint8_t{0});
    ASSERT_EQ(r.Run(handle.h, mode), kStyleOk);
    std::vector<uint8_t> expected = r.picture.Bytes();
    // Bytes() returns luma and chroma, and both planes are expected to carry the same bias; a
    // neutral chroma value of 128 is unaffected by it.
    for (uint8_t& b : expected) b = Biased(b);
    EXPECT_EQ(r.out.Bytes(), expected) << "mode " << mode;
  }
}

TEST(StyleGpu, ProcessNeedsThePreparedPictureSize) {
  Handle handle;
  Render r(1000, 750);
  ASSERT_EQ(r.Run(handle.h, 1), kStyleOk);
  OwnedImage other(1000, 752, kPixelFormatNv21), otherOut(1000, 752, kPixelFormatNv21);
  // Source and output agree with each other here but are two rows taller than the prepared
  // picture. The next call has the right source and only the output too tall.
  EXPECT_EQ(StyleRenderProcess(handle.h, other.get(), otherOut.get()), kStyleBadArgument);
  EXPECT_EQ(StyleRenderProcess(handle.h, r.picture.get(), otherOut.get()), kStyleBadArgument);
}

// Depth mode (not reachable through the handle): a depth map rising from left
// to right, the near left third kept sharp.
TEST(StyleGpu, DepthModeBlursTheFarSide) {
  for (int32_t mode : {1, 2}) {
    Handle handle;
    Render r(1000, 750);
    ASSERT_EQ(StyleRenderSetMode(handle.h, mode), kStyleOk);
    OwnedImage depth(1000, 750, kPixelFormatGray);
    for (int32_t y = 0; y < 750; ++y)
      for (int32_t x = 0; x < 1000; ++x) depth.Row(0, y)[x] = uint8_t(x * 255 / 1000);
    // Called on the renderer directly, after the mode has created it. The map reaches the value 80
    // at x = 314, so the columns compared below, depths 0 to 50 and 204 to 254, lie well to either
    // side.
    ASSERT_EQ(handle.h->renderer->SetDepth(r.picture.get(), depth.get(), 80), kStyleOk);
    ASSERT_EQ(StyleRenderProcess(handle.h, r.picture.get(), r.out.get()), kStyleOk);
    int n = 0;
    const double nearChange = MeanChange(
        r, [](int32_t x, int32_t) { return x < 200; }, &n);
    const double farChange = MeanChange(
        r, [](int32_t x, int32_t) { return x >= 800; }, &n);
    EXPECT_LT(nearChange, 1.0) << "mode " << mode;
    EXPECT_GT(farChange, 1.5) << "mode " << mode;
    const std::vector<uint8_t> first = r.out.Bytes();
    ASSERT_EQ(StyleRenderProcess(handle.h, r.picture.get(), r.out.get()), kStyleOk);
    EXPECT_EQ(r.out.Bytes(), first) << "mode " << mode;
  }
}

}  // namespace
