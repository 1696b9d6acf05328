// The renderers and the handle where no OpenCL device takes part: parameters,
// clamps, modes, version, launch sizes, depth parts and the refusals of
// Process.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "style/cl_environment.h"
#include "style/gpu_pass.h"
#include "style/kel_renderer.h"
#include "style/mask_pass.h"
#include "style/style_render.h"
#include "style/style_result.h"
#include "style/vur_renderer.h"
#include "style_pictures.h"

namespace {

using styletest::OwnedImage;

// Copies the first n parameters into a vector, which GoogleTest can compare and print whole. n
// must not exceed the length of params.
std::vector<int32_t> Words(const GpuRenderer& r, int n) { return std::vector<int32_t>(r.params, r.params + n); }

TEST(KelRenderer, ParametersAreLimited) {
  KelRenderer r;
  EXPECT_EQ(Words(r, 5), (std::vector<int32_t>{0, 0, 70, 30, 1}));
  const int32_t params[5] = {10, 20, 150, -5, 60};
  ASSERT_EQ(r.SetParams(params), kStyleOk);
  // 150 is cut to 100, -5 is raised to 0 and 60 is cut to 50, so the fifth value has a lower
  // ceiling than the third.
  EXPECT_EQ(Words(r, 5), (std::vector<int32_t>{10, 20, 100, 0, 50}));
  // SetStrength writes the same slot as the third value of SetParams, with the same floor of 0.
  EXPECT_EQ(r.SetStrength(-3), kStyleOk);
  EXPECT_EQ(r.params[2], 0);
  EXPECT_EQ(r.SetCorrection(-250), kStyleOk);
  EXPECT_EQ(r.correction, -100);
  EXPECT_EQ(r.SetPercent(101), kStyleOk);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.SetParams(nullptr), kStyleBadArgument);
  EXPECT_EQ(r.rampStart, 0.95f);
  EXPECT_EQ(r.rampEnd, 0.5f);
  // Mode 3 replaces the ramp factors checked just above, so the order of these steps matters.
  r.ApplyMode3(1);
  EXPECT_EQ(r.mode3Flag, 1);
  EXPECT_EQ(r.rampStart, 0.9f);
  EXPECT_EQ(r.rampEnd, 0.4f);
  EXPECT_EQ(r.rampStart2, 0.3f);
}

TEST(VurRenderer, ParametersSetTheRampFactors) {
  VurRenderer r;
  EXPECT_EQ(Words(r, 7), (std::vector<int32_t>{0, 0, 100, 30, 10, 20, 20}));
  // The expected factors fit 1 - value / 200, with params[5] giving rampStart and params[6] giving
  // rampEnd: 20 gives 0.9, 0 gives 1.0 and 100 gives 0.5.
  EXPECT_EQ(r.rampStart, 0.9f);
  EXPECT_EQ(r.rampEnd, 0.9f);
  const int32_t a[7] = {0, 0, 80, 40, 20, 0, 100};
  ASSERT_EQ(r.SetParams(a), kStyleOk);
  EXPECT_EQ(Words(r, 7), (std::vector<int32_t>(a, a + 7)));
  EXPECT_EQ(r.rampStart, 1.0f);
  EXPECT_EQ(r.rampEnd, 0.5f);
  // Out-of-range input: 60 is cut to 50 and 150 to 100, and -1 counts as 0, which is why rampEnd
  // becomes 1.0. The ramps must come from the limited values, not the raw ones.
  const int32_t b[7] = {0, 0, 80, 40, 60, 150, -1};
  ASSERT_EQ(r.SetParams(b), kStyleOk);
  EXPECT_EQ(r.params[4], 50);
  EXPECT_EQ(r.params[5], 100);
  EXPECT_EQ(r.rampStart, 0.5f);
  EXPECT_EQ(r.rampEnd, 1.0f);
  EXPECT_EQ(r.SetCorrection(10), kStyleUnsupported);
  EXPECT_EQ(r.SetPercent(10), kStyleUnsupported);
}

// A GpuRenderer whose program text the decoder rejects, used to reach the build failure without a
// device. The overrides do nothing because the test never gets as far as a pass.
class MalformedProgramRenderer : public GpuRenderer {
 public:
  MalformedProgramRenderer() : GpuRenderer("0123", kNames, 1, kDefaults, 5) {}

 protected:
  int32_t RunPass(const ImageDescriptor*, const ImageDescriptor*, const ImageDescriptor*, const ImageDescriptor*,
                  int32_t, int32_t, int32_t, int32_t, float, int32_t, ImageDescriptor*) override {
    return kStyleOk;
  }
  void FinalAdjust(ImageDescriptor*) override {}

 private:
  // Static arrays, so the pointers handed to the base constructor stay valid for as long as the
  // renderer lives.
  static constexpr const char* kNames[1] = {"DoKel"};
  static constexpr int32_t kDefaults[5] = {0, 0, 70, 30, 1};
};

TEST(GpuRenderer, BuildStatusOfMissingEnvironmentsAndUndecodablePrograms) {
  KelRenderer kel;
  // The call reports the bad argument, but buildStatus still says that there is no program.
  EXPECT_EQ(BuildKelProgram(&kel, nullptr), kStyleBadArgument);
  EXPECT_EQ(kel.buildStatus, kStyleNoProgram);
  // A stored text that fails the decoder's tests never reaches the driver.
  MalformedProgramRenderer bad;
  // An environment without a device is enough, since the text is refused before the driver is
  // needed.
  ClEnvironment empty;
  EXPECT_EQ(bad.BuildProgram(&empty), kStyleBadProgramText);
  EXPECT_EQ(bad.buildStatus, kStyleBadProgramText);
  EXPECT_EQ(bad.program, nullptr);
}

TEST(GpuRenderer, ProcessRefusesPicturesItWasNotPreparedFor) {
  KelRenderer r;
  // The other picture differs by just two rows, so the size check has to compare heights as well
  // as widths.
  OwnedImage picture(640, 480, kPixelFormatNv21), other(640, 482, kPixelFormatNv21), out(640, 480, kPixelFormatNv21);
  OwnedImage mask(320, 240, kPixelFormatGray);
  styletest::LoadNv21("astronaut.png", &picture);
  styletest::EllipseMask(&mask, 640, 480);
  // Nothing prepared yet.
  EXPECT_EQ(r.Process(picture.get(), out.get()), kStyleBadArgument);
  ASSERT_EQ(r.SetMask(picture.get(), nullptr, mask.get()), kStyleOk);
  // Source and destination agree with each other here, but not with the 640 x 480 picture that
  // SetMask prepared for.
  EXPECT_EQ(r.Process(other.get(), other.get()), kStyleBadArgument);
  EXPECT_EQ(r.Process(picture.get(), other.get()), kStyleBadArgument);
  // A copy of the descriptor with the same planes and size, so the format alone can cause the
  // refusal.
  ImageDescriptor i420 = *picture.get();
  i420.format = kPixelFormatI420;
  EXPECT_EQ(r.Process(&i420, out.get()), kStyleUnsupported);
  EXPECT_EQ(r.SetMask(&i420, nullptr, mask.get()), kStyleUnsupported);
  EXPECT_EQ(r.SetMask(picture.get(), nullptr, nullptr), kStyleBadArgument);
  // Prepared but without a program: the pass reports it and dst stays.
  ASSERT_EQ(r.SetMask(picture.get(), nullptr, mask.get()), kStyleOk);
  // Fills the luma plane with a known value, so that a write by the refused Process would show.
  std::fill(out.get()->plane[0], out.get()->plane[0] + 640 * 480, uint8_t{0xEE});
  EXPECT_EQ(r.Process(picture.get(), out.get()), kStyleNoProgram);
  EXPECT_EQ(out.get()->plane[0][1000], 0xEE);
  // A mask too flat for the picture would be read past its last row.
  OwnedImage flat(320, 100, kPixelFormatGray);
  // A 320-wide mask with the shape of a 640 x 480 picture has 240 rows, and this one has 100.
  EXPECT_EQ(r.SetMask(picture.get(), nullptr, flat.get()), kStyleBadArgument);
}

TEST(GpuRenderer, SetMaskReportsWorkImagesThatCannotBeHad) {
  OwnedImage picture(640, 480, kPixelFormatNv21), mask(320, 240, kPixelFormatGray);
  styletest::LoadNv21("astronaut.png", &picture);
  styletest::EllipseMask(&mask, 640, 480);
  int reported = 0;
  // Each round fails a different allocation. Rounds past the last allocation of SetMask simply
  // succeed, so kStyleOk is accepted too.
  for (long n = 1; n <= 12; ++n) {
    // A new renderer per round starts without work images, so SetMask has to allocate them again.
    // It is built before the failure is armed, which keeps its own allocations out of the count.
    KelRenderer r;
    NuMemTestFailNth(nullptr, n);
    const int32_t result = r.SetMask(picture.get(), nullptr, mask.get());
    NuMemTestFailNth(nullptr, 0);
    EXPECT_TRUE(result == kStyleOk || result == kStyleNoMemory) << "allocation " << n << ": " << result;
    reported += result == kStyleNoMemory;
  }
  // Without this lower bound the test would also pass if SetMask hid its failed allocations behind
  // kStyleOk.
  EXPECT_GE(reported, 6);
}

TEST(GpuRenderer, LargePicturesInDepthModeWorkAtAQuarter) {
  // The cases sit on both sides of the step: 4000 x 2500 is 10,000,000 pixels and works at a
  // quarter, 3998 x 2500 is 9,995,000 and works at a half.
  struct Case {
    int32_t w, h, factor;
    uint32_t format;
  } cases[] = {{4000, 2500, 4, kPixelFormatNv21}, {4000, 2500, 4, kPixelFormatNv12}, {3998, 2500, 2, kPixelFormatNv21}};
  for (const Case& c : cases) {
    VurRenderer r;
    OwnedImage picture(c.w, c.h, c.format), depth(c.w / 4, c.h / 4, kPixelFormatGray);
    // One fill covers luma and chroma, which relies on the planes lying back to back without row
    // gaps: 4000 * 2500 * 3 / 2 = 15,000,000 bytes.
    std::fill(picture.get()->plane[0], picture.get()->plane[0] + size_t(c.w) * c.h * 3 / 2, uint8_t{100});
    for (int32_t y = 0; y < depth.get()->height; ++y)
      for (int32_t x = 0; x < depth.get()->width; ++x) depth.Row(0, y)[x] = uint8_t(x * 255 / depth.get()->width);
    ASSERT_EQ(r.SetDepth(picture.get(), depth.get(), 120), kStyleOk);
    EXPECT_EQ(r.scaleFactor, c.factor) << c.w;
    EXPECT_EQ(r.depthMode, 1);
    const ImageDescriptor& small = r.work[kWorkDownscaled];
    // The reduced width is rounded down to even for the chroma pairs: 3998 / 2 = 1999 becomes
    // 1998.
    EXPECT_EQ(small.width, (c.w / c.factor) & ~1);
    // Downscaled from the picture whatever its pair order, not left as allocated.
    EXPECT_EQ(small.format, c.format);
    // A flat picture stays at 100 when it is reduced, so sampling one column in every 97th row is
    // enough.
    for (int32_t y = 0; y < small.height; y += 97) EXPECT_EQ(small.plane[0][size_t(y) * small.pitch[0] + 5], 100) << y;
    EXPECT_EQ(r.work[kWorkDepth].plane[0], nullptr);  // freed again
    // The depth ramp ends at 254: with 1000 columns the last one holds 999 * 255 / 1000 = 254,
    // rounded down.
    EXPECT_EQ(r.bandHi, 254);
    OwnedImage mask(c.w / 2, c.h / 2, kPixelFormatGray);
    // A mask after a depth map turns depth mode off again, while the scale factor stays as it was.
    ASSERT_EQ(r.SetMask(picture.get(), nullptr, mask.get()), kStyleOk);
    EXPECT_EQ(r.depthMode, 0);
    EXPECT_EQ(r.scaleFactor, c.factor);
  }
}

TEST(GpuPass, LaunchSizesDivideTheirGlobalSizes) {
  struct Case {
    int32_t kind, w, h;
    // Where this is false, lw and lh are placeholders and are not compared.
    bool hasLocal;
    size_t lw, lh;
  } pictures[] = {
      {kClVendorArm, 1000, 750, true, 8, 2},    {kClVendorArm, 2000, 1500, true, 16, 4},
      {kClVendorArm, 999, 751, true, 1, 1},     {kClVendorOther, 2048, 1536, true, 16, 8},
      {kClVendorOther, 1000, 750, false, 0, 0}, {kClVendorOther, 2000, 1500, false, 0, 0},
  };
  // A local size must divide its global size. On ARM 1000 x 750 gets 8 x 2, because 750 / 4 is not
  // whole. On other devices 2000 x 1500 gets no local size, because 1500 / 8 is not whole.
  for (const Case& c : pictures) {
    const LaunchSize s = PictureLaunch(c.kind, c.w, c.h);
    EXPECT_EQ(s.global[0], size_t(c.w));
    EXPECT_EQ(s.global[1], size_t(c.h));
    EXPECT_EQ(s.hasLocal, c.hasLocal) << c.w << "x" << c.h;
    if (c.hasLocal) {
      EXPECT_EQ(s.local[0], c.lw) << c.w;
      EXPECT_EQ(s.local[1], c.lh) << c.h;
    }
  }
  // Row launches follow the same rule: 750 rows divide by 2 but not by 4, and 1536 is 24 * 64,
  // while 750 is no multiple of 64.
  EXPECT_EQ(RowLaunch(kClVendorArm, 750).local[0], 2u);
  EXPECT_EQ(RowLaunch(kClVendorArm, 1504).local[0], 8u);
  EXPECT_EQ(RowLaunch(kClVendorOther, 1536).local[0], 64u);
  EXPECT_FALSE(RowLaunch(kClVendorOther, 750).hasLocal);
}

TEST(GpuPass, DepthPartsOverlapAcrossTheValueBand) {
  // Columns are from, start, end and to. The band 40..200 splits into four parts of 40, each
  // widened by 10 on both sides. Part 1 is 80..120 and reaches from 70 to 130, while the outer
  // ends stay at 40 and 200.
  const int32_t expected[4][4] = {{40, 40, 80, 90}, {70, 80, 120, 130}, {110, 120, 160, 170}, {150, 160, 200, 200}};
  for (int32_t i = 0; i < 4; ++i) {
    const DepthPart p = DepthPartOf(40, 200, i);
    EXPECT_EQ((std::vector<int32_t>{p.from, p.start, p.end, p.to}),
              (std::vector<int32_t>(expected[i], expected[i] + 4)));
    EXPECT_EQ(p.overlap, 10);
    // An empty band has to give four empty parts with no overlap.
    const DepthPart flat = DepthPartOf(90, 90, i);
    EXPECT_EQ((std::vector<int32_t>{flat.from, flat.start, flat.end, flat.to, flat.overlap}),
              (std::vector<int32_t>{90, 90, 90, 90, 0}));
  }
}

TEST(ClEnvironment, VendorKindAndNullArguments) {
  EXPECT_EQ(ClVendorKindOf("ARM"), kClVendorArm);
  // The vendor name has to match as a whole; a name that merely begins with ARM counts as another
  // vendor.
  EXPECT_EQ(ClVendorKindOf("ARMv8"), kClVendorOther);
  EXPECT_EQ(ClVendorKindOf(""), kClVendorOther);
  ClEnvironment env;
  cl_program program = nullptr;
  EXPECT_EQ(ClBuildProgramFromSource(&env, nullptr, &program), -1);
  EXPECT_EQ(ClBuildProgramFromSource(&env, "kernel void k() {}", nullptr), -1);
  cl_kernel kernel = nullptr;
  EXPECT_EQ(ClCreateKernelByName(&env, nullptr, "k", &kernel), -1);
  EXPECT_EQ(kernel, nullptr);
  // Releasing an environment that was never filled, or none at all, has to return normally.
  ClEnvironmentRelease(&env);
  ClEnvironmentRelease(nullptr);
}

TEST(StyleRenderHandle, NullAndEmptyHandles) {
  const int32_t words[7] = {};
  OwnedImage image(64, 64, kPixelFormatNv21);
  EXPECT_EQ(StyleRenderSetMode(nullptr, 1), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetAdjust(nullptr, words), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetParams(nullptr, words), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetMask(nullptr, image.get(), nullptr, image.get()), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetStrength(nullptr, 1), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetCorrection(nullptr, 1), kStyleBadArgument);
  EXPECT_EQ(StyleRenderSetPercent(nullptr, 1), kStyleBadArgument);
  EXPECT_EQ(StyleRenderProcess(nullptr, image.get(), image.get()), kStyleBadArgument);
  // Destroy takes the address of the handle, and both a null address and a null handle count as
  // success.
  EXPECT_EQ(StyleRenderDestroy(nullptr), kStyleOk);
  StyleRenderHandle* none = nullptr;
  EXPECT_EQ(StyleRenderDestroy(&none), kStyleOk);

  StyleRenderHandle* h = nullptr;
  ASSERT_EQ(StyleRenderCreate(&h), kStyleOk);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mode, -1);
  // A handle without a renderer answers kStyleNoRenderer, which callers can tell from the
  // kStyleBadArgument of a null handle.
  EXPECT_EQ(StyleRenderSetAdjust(h, words), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetParams(h, words), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetMask(h, image.get(), nullptr, image.get()), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetStrength(h, 1), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetCorrection(h, 1), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderSetPercent(h, 1), kStyleNoRenderer);
  EXPECT_EQ(StyleRenderProcess(h, image.get(), image.get()), kStyleNoRenderer);
  // A mode without a renderer is refused but still recorded, so h->mode alone does not show that a
  // renderer exists.
  for (int32_t mode : {0, 4, -1}) {
    EXPECT_EQ(StyleRenderSetMode(h, mode), kStyleUnsupported);
    EXPECT_EQ(h->mode, mode);
    EXPECT_EQ(h->renderer, nullptr);
    EXPECT_EQ(StyleRenderSetParams(h, words), kStyleNoRenderer);
  }
  EXPECT_EQ(StyleRenderDestroy(&h), kStyleOk);
  // Unlike the setters, Create accepts a null argument and reports success.
  EXPECT_EQ(StyleRenderCreate(nullptr), kStyleOk);
}

TEST(StyleRenderHandle, VersionRecord) {
  ModuleVersion v{};
  StyleRenderGetVersion(&v);
  EXPECT_EQ((std::vector<int32_t>{v.major, v.minor, v.build, v.revision}), (std::vector<int32_t>{1, 0, 120213003, 22}));
  // The text ends in the same four numbers as the record, joined by dots, so both must change
  // together.
  EXPECT_STREQ(v.versionText, "Veltrum_Lunavel_1.0.120213003.22");
  EXPECT_STREQ(v.buildDate, "08/20/2019");
  ASSERT_NE(v.legalNotice, nullptr);
  EXPECT_GT(std::string(v.legalNotice).size(), 10u);
  StyleRenderGetVersion(nullptr);
}

}  // namespace
