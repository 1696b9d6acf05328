/*
 * Checks how a frame is reduced for the network: the fitted size, the half and quarter levels, and
 * the BGR images made from them. The pyramid tests rebuild the expected luma with Box3 and Halve
 * and compare it with what BuildHalfAndQuarterFrames wrote, so a wrong order of steps shows up as
 * different bytes. The NetworkInputTest cases run PrepareNetworkInput on a bare context, and
 * ExpectFitFrom tells which level the fitted image came from. The frames are filled with random
 * bytes because flat ones would look alike from any level.
 */
#include "refocus/fitted_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "refocus/colour/resize_to_bgr.h"
#include "refocus/filter/box_filter.h"
#include "refocus/frame_pyramid.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus_flags.h"
#include "refocus/resample/image_resize.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"
#include "tests/support/scoped_task_pool.h"

namespace {

// The short side is brought down to `side` and the long side follows in proportion. A frame whose
// short side is already no longer than `side` keeps its size, with a return value of 0 and a scale
// of 1, so small frames are not enlarged.
TEST(FitSizeToSide, BringsTheShortSideToTheNetworkSide) {
  struct Case {
    int32_t width, height;
    float side;
    int32_t fitWidth, fitHeight, scaled;
    float scale;
  };
  // The expected long sides agree with rounding to the nearest integer and then up to an even
  // number: 1005 * 0.256 = 257.28 gives 257, then 258, and 1920 * 192 / 1088 = 338.8 gives 339,
  // then 340. 1920 * 288 / 1088 = 508.2 gives 508, which is even already.
  const Case cases[] = {
      {640, 480, 288, 384, 288, 1, 0.6f},
      {320, 240, 288, 320, 240, 0, 1.0f},
      {1005, 750, 192, 258, 192, 1, 0.256f},
      {1920, 1080, 112, 200, 112, 1, 112.0f / 1080.0f},
      {1920, 1088, 288, 508, 288, 1, 288.0f / 1088.0f},
      {1920, 1088, 192, 340, 192, 1, 192.0f / 1088.0f},
      {480, 640, 288, 288, 384, 1, 0.6f},
      {288, 288, 288, 288, 288, 0, 1.0f},
  };
  for (const Case& c : cases) {
    const int32_t rect[4] = {0, 0, c.width, c.height};
    int32_t w = 0, h = 0;
    float scale = 0.0f;
    EXPECT_EQ(FitSizeToSide(rect, c.side, &w, &h, &scale), c.scaled) << c.width << "x" << c.height;
    EXPECT_EQ(w, c.fitWidth) << c.width << "x" << c.height << " side " << c.side;
    EXPECT_EQ(h, c.fitHeight) << c.width << "x" << c.height << " side " << c.side;
    EXPECT_FLOAT_EQ(scale, c.scale);
  }
  // The rectangle holds edges, not sizes: 650 - 10 = 640 and 500 - 20 = 480, so the result must
  // equal that of the first case above.
  const int32_t offset[4] = {10, 20, 650, 500};
  int32_t w = 0, h = 0;
  float scale = 0.0f;
  FitSizeToSide(offset, 288, &w, &h, &scale);
  EXPECT_EQ(w, 384);
  EXPECT_EQ(h, 288);
}

// Reference pieces: the kernels themselves are tested on their own; these
// tests check that the pyramid feeds the right planes through them in the
// right order.
std::vector<uint8_t> Plane(const ImageDescriptor& image, int p, int32_t cols, int32_t rows) {
  // Rows are packed without the image's pitch, so planes with different row gaps can be compared
  // as plain vectors. `cols` counts bytes, which for interleaved chroma is twice the number of
  // pairs.
  std::vector<uint8_t> out(static_cast<size_t>(cols) * rows);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) out[y * cols + x] = PixelAt(image, p, x, y);
  return out;
}

std::vector<uint8_t> Box3(const std::vector<uint8_t>& plane, int32_t w, int32_t h) {
  std::vector<uint8_t> out(plane.size());
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // vector does not allow. Both pitches are w, matching the packed rows that Plane returns.
  EXPECT_EQ(BoxFilterCore(nullptr, nullptr, plane.data(), w, h, w, out.data(), w, 1), kRefocusOk);
  return out;
}

// Rounded means of the 2x2 blocks, in samples of `step` bytes (2 for pairs).
std::vector<uint8_t> Halve(const std::vector<uint8_t>& plane, int32_t w, int32_t h) {
  std::vector<uint8_t> out(static_cast<size_t>(w / 2) * (h / 2));
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      // Adding 2 before the shift rounds halves up: 1, 2, 2 and 1 sum to 6, and (6 + 2) >> 2 is 2,
      // while 6 >> 2 would be 1.
      const int sum = plane[2 * y * w + 2 * x] + plane[2 * y * w + 2 * x + 1] + plane[(2 * y + 1) * w + 2 * x] +
                      plane[(2 * y + 1) * w + 2 * x + 1];
      out[y * (w / 2) + x] = static_cast<uint8_t>((sum + 2) >> 2);
    }
  return out;
}

// `still` is handed on to BuildHalfAndQuarterFrames; when it is not 0, the luma is blurred once
// more, before the first halving.
struct PyramidCase {
  uint32_t format;
  int32_t still;
};

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const PyramidCase& c, std::ostream* out) {
  *out << "format 0x" << std::hex << c.format << std::dec << (c.still != 0 ? ", still" : ", preview");
}

class FramePyramidTest : public ::testing::TestWithParam<PyramidCase> {};

// A 48x32 frame gives a 24x16 half and a 12x8 quarter. Luma and chroma are checked apart because
// they take different routes: luma passes through the blurs, while chroma is picked or averaged
// straight from the full frame.
TEST_P(FramePyramidTest, LumaIsLowPassedHalvedAndChromaDecimated) {
  const PyramidCase c = GetParam();
  const int32_t W = 48, H = 32;
  ScopedImage frame(W, H, c.format);
  FillImageRandom(frame.get(), 21);
  ScopedImage quarter(W / 4, H / 4, c.format);
  // These two start out zeroed and are given their planes by the call, unlike the quarter, which
  // the caller must supply at the right size.
  ImageDescriptor half{};
  ImageDescriptor blurred{};
  ScopedTaskPool pool;
  ASSERT_EQ(BuildHalfAndQuarterFrames(nullptr, pool.get(), frame.get(), &half, quarter.get(), c.still, &blurred, 0),
            kRefocusOk);
  ASSERT_EQ(half.width, W / 2);
  ASSERT_EQ(blurred.format, c.format);

  const std::vector<uint8_t> luma = Plane(*frame, 0, W, H);
  // The references are chained like the levels themselves: the half comes from the full luma, the
  // blurred half from the half, and the quarter from the blurred half. An error in one level
  // therefore also shows in those after it.
  const std::vector<uint8_t> halfRef = Halve(c.still ? Box3(luma, W, H) : luma, W, H);
  const std::vector<uint8_t> blurredRef = Box3(halfRef, W / 2, H / 2);
  EXPECT_EQ(Plane(half, 0, W / 2, H / 2), halfRef);
  EXPECT_EQ(Plane(blurred, 0, W / 2, H / 2), blurredRef);
  EXPECT_EQ(Plane(*quarter, 0, W / 4, H / 4), Halve(blurredRef, W / 2, H / 2));

  const bool pairs = c.format != kPixelFormatI420;
  const int32_t step = pairs ? 2 : 1;
  // Interleaved formats have one chroma plane of two-byte pairs, I420 has two planes of single
  // bytes; `step` lets one loop serve both.
  for (int p = 1; p <= (pairs ? 1 : 2); ++p) {
    for (int32_t y = 0; y < H / 4; ++y)
      for (int32_t x = 0; x < W / 4 * step; ++x) {
        // The half takes every second chroma sample and keeps the byte's place within its pair.
        // With step 2, byte 3 is the second byte of pair 1 and comes from pair 2: 2 * 1 * 2 + 1 =
        // 5.
        const int32_t sx = 2 * (x / step) * step + x % step;
        ASSERT_EQ(PixelAt(half, p, x, y), PixelAt(*frame, p, sx, 2 * y));
        // The blur of the half applies to luma alone; its chroma is carried over unchanged.
        ASSERT_EQ(PixelAt(blurred, p, x, y), PixelAt(half, p, x, y));
      }
    for (int32_t y = 0; y < H / 8; ++y)
      for (int32_t x = 0; x < W / 8 * step; ++x) {
        // Each quarter chroma sample is the rounded mean of the middle 2x2 samples of a 4x4 block
        // in the full frame, not of the half's samples. For k = 1 these are columns 5 and 6 of the
        // block spanning 4 to 7.
        const int32_t k = x / step, b = x % step;
        const int sum = PixelAt(*frame, p, (4 * k + 1) * step + b, 4 * y + 1) +
                        PixelAt(*frame, p, (4 * k + 2) * step + b, 4 * y + 1) +
                        PixelAt(*frame, p, (4 * k + 1) * step + b, 4 * y + 2) +
                        PixelAt(*frame, p, (4 * k + 2) * step + b, 4 * y + 2);
        ASSERT_EQ(PixelAt(*quarter, p, x, y), (sum + 2) >> 2) << "plane " << p << " at " << x << ", " << y;
      }
  }
  // The planes of these two were made by the call and belong to no ScopedImage, so they have to be
  // released by hand.
  ReleaseImage(nullptr, &half);
  ReleaseImage(nullptr, &blurred);
}

INSTANTIATE_TEST_SUITE_P(Formats, FramePyramidTest,
                         ::testing::Values(PyramidCase{kPixelFormatNv21, 1}, PyramidCase{kPixelFormatNv12, 0},
                                           PyramidCase{kPixelFormatI420, 1}, PyramidCase{kPixelFormatI420, 0}),
                         [](const ::testing::TestParamInfo<PyramidCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, hence the format joined to the
                           // kind of frame.
                           const char* format = param.param.format == kPixelFormatI420   ? "I420"
                                                : param.param.format == kPixelFormatNv12 ? "NV12"
                                                                                         : "NV21";
                           return std::string(format) + (param.param.still ? "_still" : "_preview");
                         });

// The last argument, when 1, replaces the blur of the half by a copy, and the quarter is then the
// plain halving of the half. The blurred output may also be null.
TEST(FramePyramid, SkippedHalfBlurCopiesTheHalfAndATemporaryStandsInForTheBlurredHalf) {
  ScopedImage frame(32, 16, kPixelFormatNv12);
  FillImageRandom(frame.get(), 4);
  ScopedImage quarter(8, 4, kPixelFormatNv12);
  ScopedImage quarterOfCopy(8, 4, kPixelFormatNv12);
  ImageDescriptor half{}, blurred{};
  ASSERT_EQ(BuildHalfAndQuarterFrames(nullptr, nullptr, frame.get(), &half, quarter.get(), 0, &blurred, 1), kRefocusOk);
  EXPECT_EQ(Plane(blurred, 0, 16, 8), Plane(half, 0, 16, 8));
  EXPECT_EQ(Plane(*quarter, 0, 8, 4), Halve(Plane(half, 0, 16, 8), 16, 8));
  // With no place to put the blurred half, the quarter must still come out as if it had been
  // blurred, so the caller's choice of outputs does not change the quarter's pixels.
  ImageDescriptor half2{};
  ASSERT_EQ(BuildHalfAndQuarterFrames(nullptr, nullptr, frame.get(), &half2, quarterOfCopy.get(), 0, nullptr, 0),
            kRefocusOk);
  EXPECT_EQ(Plane(*quarterOfCopy, 0, 8, 4), Halve(Box3(Plane(half2, 0, 16, 8), 16, 8), 16, 8));
  ReleaseImage(nullptr, &half);
  ReleaseImage(nullptr, &half2);
  ReleaseImage(nullptr, &blurred);
}

// A frame in a packed format is unsupported, whereas a level of the wrong size is a bad argument:
// a 32x16 frame needs an 8x4 quarter and a 16x8 half.
TEST(FramePyramid, RefusesOtherFormatsAndMismatchedImages) {
  ScopedImage yuyv(32, 16, kPixelFormatYuyv);
  ScopedImage quarter(8, 4, kPixelFormatNv12);
  ScopedImage frame(32, 16, kPixelFormatNv12);
  ImageDescriptor half{};
  EXPECT_EQ(BuildHalfAndQuarterFrames(nullptr, nullptr, yuyv.get(), &half, quarter.get(), 1, nullptr, 0),
            kRefocusUnsupported);
  ScopedImage bigQuarter(16, 8, kPixelFormatNv12);
  EXPECT_EQ(BuildHalfAndQuarterFrames(nullptr, nullptr, frame.get(), &half, bigQuarter.get(), 1, nullptr, 0),
            kRefocusBadArgument);
  ScopedImage wrongHalf(8, 8, kPixelFormatNv12);
  EXPECT_EQ(DownscaleFrameHalf(nullptr, nullptr, frame.get(), wrongHalf.get()), kRefocusBadArgument);
  // Neither refused build may leave planes behind in `half`, since nothing here releases it.
  EXPECT_EQ(half.plane[0], nullptr);
}

// A context with only what the fitted-frame step reads.
class NetworkInputTest : public ::testing::Test {
 protected:
  // The context is a plain member that was not set up by RefocusInit, so the images that
  // PrepareNetworkInput creates in it are released here. Those a test did not use are still
  // zeroed.
  ~NetworkInputTest() override {
    for (ImageDescriptor* image : {&ctx_.fitBgr, &ctx_.fitFrame, &ctx_.netInput, &ctx_.halfFrame,
                                   &ctx_.halfFrameBlurred, &ctx_.quarterFrame, &ctx_.quarterBgr}) {
      ReleaseImage(nullptr, image);
    }
  }
  // fitBgr as ResizeToBgr makes it from `source`.
  void ExpectFitFrom(const ImageDescriptor* source) {
    ScopedImage expected(ctx_.fitBgr.width, ctx_.fitBgr.height, kPixelFormatBgr);
    // A failing ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_EQ(ResizeToBgr(nullptr, source, expected->plane[0], expected->width, expected->height, expected->pitch[0]),
              kRefocusOk);
    EXPECT_TRUE(SameImageBytes(*expected, ctx_.fitBgr));
  }

  // Zeroed before each test, because GoogleTest builds a new fixture object per test. The tests
  // then set just the fields they depend on.
  RefocusContext ctx_{};
};

// The quarter is 272 rows high. A fit of 288 rows is taller than that and has to use the 544-row
// half, while a fit of 192 rows can use the quarter.
TEST_F(NetworkInputTest, StillFrameFitsFromTheSmallestLevelTallerThanTheFit) {
  struct Case {
    int32_t side, fitWidth, fitHeight;
    bool fromQuarter;
  };
  // Both cases run on the same context, so the second call must also replace the 508x288 fit of
  // the first by one of 340x192.
  for (const Case& c : {Case{288, 508, 288, false}, Case{192, 340, 192, true}}) {
    ScopedImage frame(1920, 1088, kPixelFormatNv21);
    FillImageRandom(frame.get(), 8);
    ctx_.callFlags = kCallStillFrame;
    ctx_.inputWidthB = ctx_.inputHeightB = c.side;
    ASSERT_EQ(PrepareNetworkInput(&ctx_, frame.get(), c.side, c.side), kRefocusOk);
    EXPECT_EQ(ctx_.halfFrame.width, 960);
    EXPECT_EQ(ctx_.halfFrame.height, 544);
    EXPECT_EQ(ctx_.halfFrameBlurred.width, 960);
    EXPECT_EQ(ctx_.quarterFrame.width, 480);
    EXPECT_EQ(ctx_.quarterFrame.height, 272);
    EXPECT_EQ(ctx_.quarterBgr.width, 480);
    EXPECT_EQ(ctx_.quarterBgr.height, 272);
    EXPECT_EQ(ctx_.fitBgr.width, c.fitWidth);
    EXPECT_EQ(ctx_.fitBgr.height, c.fitHeight);
    ExpectFitFrom(c.fromQuarter ? &ctx_.quarterFrame : &ctx_.halfFrame);
    // The network input is the fitted image stretched to a square, so its proportions are not
    // kept: 508x288 becomes 288x288.
    ScopedImage net(c.side, c.side, kPixelFormatBgr);
    ASSERT_EQ(ResizeImage(nullptr, nullptr, &ctx_.fitBgr, net.get()), kRefocusOk);
    EXPECT_TRUE(SameImageBytes(*net, ctx_.netInput));
  }
}

// The 320x240 frame is fitted to 150x112: 320 * 112 / 240 = 149.3, rounded to 149 and then up to
// even. The fit is also kept in the frame's own format, and no quarter is built.
TEST_F(NetworkInputTest, AsynchronousPreviewFitsFromTheHalfFrameOrTheWholeFrame) {
  ScopedImage frame(320, 240, kPixelFormatNv12);
  FillImageRandom(frame.get(), 6);
  ctx_.callFlags = kCallPreviewFrame;
  ctx_.cfgAsyncPreview = 1;
  ctx_.inputWidthA = ctx_.inputHeightA = 112;
  ASSERT_EQ(PrepareNetworkInput(&ctx_, frame.get(), 112, 112), kRefocusOk);
  EXPECT_EQ(ctx_.fitFrame.width, 150);
  EXPECT_EQ(ctx_.fitFrame.height, 112);
  EXPECT_EQ(ctx_.fitFrame.format, kPixelFormatNv12);
  EXPECT_EQ(ctx_.quarterFrame.plane[0], nullptr);
  ScopedImage half(160, 120, kPixelFormatNv12);
  ASSERT_EQ(DownscaleFrameHalf(nullptr, nullptr, frame.get(), half.get()), kRefocusOk);
  EXPECT_TRUE(SameImageBytes(*half, ctx_.halfFrame));
  ExpectFitFrom(&ctx_.halfFrame);

  // The half is released first so that the null check below proves that the second call, with
  // directOutput set, did not build one.
  ReleaseImage(nullptr, &ctx_.halfFrame);
  ctx_.directOutput = 1;
  ASSERT_EQ(PrepareNetworkInput(&ctx_, frame.get(), 112, 112), kRefocusOk);
  EXPECT_EQ(ctx_.halfFrame.plane[0], nullptr);
  ExpectFitFrom(frame.get());
}

TEST_F(NetworkInputTest, FrameNoLargerThanTheNetworkKeepsItsSize) {
  ScopedImage frame(96, 64, kPixelFormatI420);
  FillImageRandom(frame.get(), 1);
  ctx_.callFlags = kCallPreviewFrame;
  ctx_.inputWidthA = ctx_.inputHeightA = 112;
  // A value other than 1, so that the check below shows that the call wrote the scale even though
  // nothing was scaled.
  ctx_.fitScale = 0.5f;
  ASSERT_EQ(PrepareNetworkInput(&ctx_, frame.get(), 112, 112), kRefocusOk);
  EXPECT_EQ(ctx_.fitBgr.width, 96);
  EXPECT_EQ(ctx_.fitBgr.height, 64);
  EXPECT_EQ(ctx_.fitScale, 1.0f);
  // The quarter frame (16 rows) is not taller than the fit: the half is the source.
  ExpectFitFrom(&ctx_.halfFrame);
  // The network input still has the full 112 columns: the 96x64 fit is enlarged only in this last
  // step.
  EXPECT_EQ(ctx_.netInput.width, 112);
  EXPECT_EQ(PrepareNetworkInput(nullptr, frame.get(), 112, 112), kRefocusBadArgument);
  EXPECT_EQ(PrepareNetworkInput(&ctx_, nullptr, 112, 112), kRefocusBadArgument);
}

}  // namespace
