// RefocusRender on frames whose masks the scripted network paints (a square
// of subject in the middle): the levels, every still path and the preview
// renderers in every caller format, the frame delay, frames without a mask,
// the mask blend and its outline, and what is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "refocus/colour/colour_convert.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/time_ms.h"
#include "refocus/refocus_flags.h"
#include "refocus/render_core.h"
#include "tests/refocus/scripted_engine.h"
#include "tests/support/case_names.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_image.h"

namespace {

using enginetest::Faces;
using enginetest::RenderParam;
using enginetest::ScriptedEngineTest;

constexpr uint32_t kNoWait = 0x18000;
constexpr uint32_t kStillHost = 0x58000000;

TEST(RenderLevels, FromStrength) {
  const struct {
    float strength;
    int32_t level, q8;
  } cases[] = {
      {1.0f, 58, 256}, {0.5f, 29, 128},    {2.0f, 58, 512},       {0.0f, 0, 0},
      {-3.0f, 0, 0},   {100.0f, 58, 4096}, {std::nanf(""), 0, 0}, {std::numeric_limits<float>::infinity(), 58, 4096},
      {0.01f, 0, 3},
  };
  for (const auto& c : cases) {
    RefocusParam param = RenderParam(c.strength);
    const float s = RenderStrength(&param);
    EXPECT_EQ(BlurLevelOf(s), c.level) << c.strength;
    EXPECT_EQ(StrengthQ8Of(s), c.q8) << c.strength;
  }
}

TEST(RenderLevels, ScatterAndHighlightSizes) {
  // A 1000 x 750 quarter mask at strength 1.0.
  EXPECT_EQ(StillScatterMaxLevel(1000, 750, 256), 16);
  EXPECT_EQ(StillScatterMaxLevel(2000, 1500, 256), 33);
  EXPECT_EQ(StillScatterMaxLevel(4000, 3000, 4096), 58);
  EXPECT_EQ(StillScatterMaxLevel(2000, 1500, 0), 0);
  EXPECT_EQ(StillHighlightRadius(2000, 1500, 256), 18);
  EXPECT_EQ(StillHighlightRadius(1000, 750, 128), 4);
}

TEST(FaceSizeHistory, SmoothsTheLevel) {
  const FaceRect one[1] = {{0, 0, 50, 100}};
  const FaceRect two[2] = {{0, 0, 50, 100}, {0, 0, 150, 300}};
  const FaceRect flat[2] = {{0, 10, 50, 10}, {0, 20, 50, 20}};
  const struct {
    const char* name;
    float value;
    int32_t level, faceCount;
    const FaceRect* faces;
    int32_t want;
  } cases[] = {
      {"one face, fraction 0.2", 0.2f * 1.5f, 58, 1, one, 17}, {"fraction 0.5 clamps", 0.5f * 1.5f, 58, 1, one, 29},
      {"largest of two faces", 0.6f, 58, 2, two, 26},  // 0.6 x 300 / 400
      {"faces without height", 0.3f, 58, 2, flat, 17},         {"no level", 0.3f, 0, 1, one, 0},
      {"not a number", std::nanf(""), 58, 1, one, 0},          {"below zero", -1.0f, 58, 1, one, 0},
  };
  for (const auto& c : cases) {
    float history[kFaceSizeHistoryLength] = {};
    int32_t count = 0;
    EXPECT_EQ(FaceSizeHistory(history, &count, c.value, c.level, c.faceCount, c.faces), c.want) << c.name;
    EXPECT_EQ(count, 1) << c.name;
  }
  // Thirty values at most: the oldest goes first.
  float history[kFaceSizeHistoryLength] = {};
  int32_t count = 0;
  for (int i = 0; i < 30; ++i) FaceSizeHistory(history, &count, 0.5f, 58, 1, one);
  EXPECT_EQ(count, 30);
  EXPECT_EQ(FaceSizeHistory(history, &count, 0.0f, 58, 1, one), 28);  // 29 x 0.5 / 30 x 58
  EXPECT_EQ(count, 30);
  EXPECT_EQ(history[29], 0.0f);
  EXPECT_EQ(history[0], 0.5f);
}

TEST(MaskTransitionBand, PaintsTheEdgeBand) {
  const int32_t w = 16, h = 8;
  for (const uint32_t format : {kPixelFormatNv21, kPixelFormatNv12, kPixelFormatI420}) {
    SCOPED_TRACE(testsupport::PixelFormatName(format));
    ScopedImage image(w, h, format), mask(w, h, kPixelFormatGray), dst(w, h, format);
    enginetest::FillFlat(image.get(), 90);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) PixelAt(*mask, 0, x, y) = x < 8 ? 255 : 0;
    const uint8_t red[3] = {0, 0, 255};  // V of pure red is past 255 before the clamp
    ASSERT_EQ(MaskTransitionBand(nullptr, image.get(), mask.get(), red, 1, dst.get()), kRefocusOk);
    for (int32_t x = 0; x < w; ++x) {
      const bool band = x == 7 || x == 8;
      EXPECT_EQ(PixelAt(*dst, 0, x, 3), band ? 76 : 90) << x;
    }
    if (format == kPixelFormatI420) {
      EXPECT_EQ(PixelAt(*dst, 1, 4, 1), 85);  // U of red
      EXPECT_EQ(PixelAt(*dst, 2, 4, 1), 255);
      EXPECT_EQ(PixelAt(*dst, 1, 3, 1), 128);
    } else {
      // Byte x of the chroma row: V at even x for NV21, U for NV12.
      EXPECT_EQ(PixelAt(*dst, 1, 8, 1), format == kPixelFormatNv21 ? 255 : 85);
      EXPECT_EQ(PixelAt(*dst, 1, 7, 1), format == kPixelFormatNv21 ? 85 : 255);
      EXPECT_EQ(PixelAt(*dst, 1, 6, 1), 128);
    }
  }
}

TEST(MaskTransitionBand, WidthIsLimitedToTheImageAndFormatsAreChecked) {
  ScopedImage image(16, 8, kPixelFormatNv12), mask(16, 8, kPixelFormatGray), gray(16, 8, kPixelFormatGray);
  ScopedImage small(8, 8, kPixelFormatGray);
  const uint8_t colour[3] = {10, 200, 30};
  EXPECT_EQ(
      MaskTransitionBand(nullptr, image.get(), mask.get(), colour, std::numeric_limits<int32_t>::max(), image.get()),
      kRefocusOk);
  EXPECT_EQ(MaskTransitionBand(nullptr, gray.get(), mask.get(), colour, 2, gray.get()), kRefocusBadArgument);
  EXPECT_EQ(MaskTransitionBand(nullptr, image.get(), small.get(), colour, 2, image.get()), kRefocusBadArgument);
}

// A frame of fine texture with bright dots, the engine's textures for blur.
void PaintTexture(ImageDescriptor* nv12) {
  for (int32_t y = 0; y < nv12->height; ++y)
    for (int32_t x = 0; x < nv12->width; ++x) {
      uint8_t v = ((x / 2 + y / 2) % 2) ? 170 : 60;
      if (x % 24 == 12 && y % 24 == 12) v = 255;
      PixelAt(*nv12, 0, x, y) = v;
    }
  for (int32_t y = 0; y < nv12->height / 2; ++y)
    for (int32_t x = 0; x < nv12->width; ++x) PixelAt(*nv12, 1, x, y) = static_cast<uint8_t>(100 + (x + y) % 50);
}

// The frame in `format`, from an NV12 painting.
void PaintIn(ImageDescriptor* frame) {
  ScopedImage nv12(frame->width, frame->height, kPixelFormatNv12);
  PaintTexture(nv12.get());
  ScopedImage bgr(frame->width, frame->height, kPixelFormatBgr);
  ASSERT_EQ(ConvertYuvToBgr(nv12.get(), bgr.get()), kRefocusOk);
  if (frame->format == kPixelFormatYuyv) {
    ASSERT_EQ(ConvertNv12ToYuyv(nv12.get(), frame), kRefocusOk);
  } else if (frame->format == kPixelFormatYv12) {
    ImageDescriptor view{};
    ASSERT_EQ(ViewYv12AsI420(frame, &view), kRefocusOk);
    ASSERT_EQ(ConvertBgrToYuv(bgr.get(), &view), kRefocusOk);
  } else {
    ASSERT_EQ(ConvertBgrToYuv(bgr.get(), frame), kRefocusOk);
  }
}

// Luma of a caller's frame (YUYV keeps it at even bytes).
uint8_t LumaAt(const ImageDescriptor& image, int32_t x, int32_t y) {
  return image.format == kPixelFormatYuyv ? PixelAt(image, 0, 2 * x, y) : PixelAt(image, 0, x, y);
}

int64_t Detail(const ImageDescriptor& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      sum += std::abs(LumaAt(image, x + 1, y) - LumaAt(image, x, y)) +
             std::abs(LumaAt(image, x, y + 1) - LumaAt(image, x, y));
  return sum;
}

// The pixels of two caller frames of one format and size agree (the row
// padding is not compared).
bool SamePixels(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
  struct Rows {
    int32_t bytes, rows;
  } planes[3] = {{a.width, a.height}, {0, 0}, {0, 0}};
  switch (a.format) {
    case kPixelFormatYuyv:
      planes[0].bytes = 2 * a.width;
      break;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      planes[1] = {a.width, a.height / 2};
      break;
    default:
      planes[1] = planes[2] = {a.width / 2, a.height / 2};
      break;
  }
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < planes[p].rows; ++y)
      for (int32_t x = 0; x < planes[p].bytes; ++x)
        if (PixelAt(a, p, x, y) != PixelAt(b, p, x, y)) return false;
  return true;
}

class RenderTest : public ScriptedEngineTest {
 protected:
  // The four operations of a frame; the first failing result.
  int RunFrame(uint32_t callFlags, ImageDescriptor* frame, ImageDescriptor* dst, RefocusFaceInfo* faces,
               const RefocusParam& param) {
    int r = RefocusSetInput(ctx_, callFlags, frame, &param, dst);
    if (r == kRefocusOk) r = RefocusPrepareMask(ctx_, callFlags, faces, &param, nullptr);
    if (r == kRefocusOk) r = RefocusRefineMask(ctx_, callFlags, faces, &param, nullptr);
    if (r == kRefocusOk) r = RefocusRender(ctx_, callFlags, frame, &param, dst);
    return r;
  }

  // The subject square's middle keeps the source's luma, the background's
  // detail is mostly gone.
  static void ExpectRefocused(const ImageDescriptor& frame, const ImageDescriptor& dst) {
    const int32_t w = frame.width, h = frame.height;
    int32_t differing = 0;
    for (int32_t y = h * 3 / 8; y < h * 5 / 8; ++y)
      for (int32_t x = w * 3 / 8; x < w * 5 / 8; ++x) differing += LumaAt(dst, x, y) != LumaAt(frame, x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_LT(Detail(dst, 2, 2, w / 6, h / 6) * 3, Detail(frame, 2, 2, w / 6, h / 6));
  }
};

struct StillCase {
  uint32_t format;
  int32_t w, h;
  uint32_t pathFlags;  // with the still bit
  int32_t highlightMethod;
};

std::string StillCaseName(const StillCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.w, c.h) + "_Flags" +
         std::to_string(c.pathFlags >> 24) + "_Method" + std::to_string(c.highlightMethod);
}
void PrintTo(const StillCase& c, std::ostream* out) { *out << StillCaseName(c); }

class StillRender : public RenderTest, public testing::WithParamInterface<StillCase> {};

TEST_P(StillRender, SharpSubjectBlurredBackgroundInTheCallersFormat) {
  const StillCase c = GetParam();
  StartEngine(kNoWait | kConfigTileGrain);
  ScopedImage frame(c.w, c.h, c.format), dst(c.w, c.h, c.format);
  PaintIn(frame.get());
  Faces faces(1, {c.w * 2 / 5, c.h * 2 / 5, c.w * 3 / 5, c.h * 3 / 5});
  BokehParam bokeh{2, 24, 0.3f, nullptr, 0};
  RefocusParam param = RenderParam(1.0f);
  param.blurParam.pBokehParam = &bokeh;
  param.highlightMethod = c.highlightMethod;
  param.restoreSharp = 1;
  ASSERT_EQ(RunFrame(kCallStillFrame | c.pathFlags, frame.get(), dst.get(), faces.get(), param), kRefocusOk);
  ExpectRefocused(*frame, *dst);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillRender,
    testing::Values(
        StillCase{kPixelFormatNv21, 640, 480, kStillHost, 1},  // the still host's path
        StillCase{kPixelFormatNv21, 640, 480, kStillHost, 0}, StillCase{kPixelFormatNv12, 640, 480, 0, 0},  // Yuv path
        StillCase{kPixelFormatI420, 640, 480, kCallStillHighlights, 1},
        StillCase{kPixelFormatNv21, 640, 480, kCallRenderPathSelect, 0},  // Full path
        StillCase{kPixelFormatI420, 640, 480, kCallRenderPathSelect | kCallStillHighlights, 0},
        StillCase{kPixelFormatNv12, 640, 480, kCallScatterRender | kCallStillHighlights, 0},
        StillCase{kPixelFormatI420, 640, 480, kCallScatterRender | kCallHalfSizeMask | kCallStillHighlights, 1},
        StillCase{kPixelFormatNv21, 640, 480, kCallScatterRender | kCallHalfSizeMask, 0},
        StillCase{kPixelFormatNv21, 640, 480, kCallHalfSizeMask, 0},  // Simple path, no highlights
        StillCase{kPixelFormatYv12, 640, 480, kStillHost, 1}, StillCase{kPixelFormatYuyv, 640, 480, kStillHost, 1},
        // Sizes that are not multiples of 8: padded work images.
        StillCase{kPixelFormatNv21, 636, 474, kStillHost, 1},
        StillCase{kPixelFormatYv12, 644, 482, kCallScatterRender, 0}, StillCase{kPixelFormatYuyv, 628, 470, 0, 0}),
    testsupport::NamedBy(&StillCaseName));

// Preview frames through the pyramid renderer in each caller format.
TEST_F(RenderTest, PreviewFramesRenderWithTheWorkersMask) {
  for (const uint32_t format : {kPixelFormatNv21, kPixelFormatI420, kPixelFormatYuyv}) {
    SCOPED_TRACE(testsupport::PixelFormatName(format));
    StartEngine(kNoWait, 1);
    ScopedImage frame(320, 240, format), dst(320, 240, format);
    PaintIn(frame.get());
    Faces faces(1, {130, 100, 190, 140});
    const RefocusParam param = RenderParam(1.0f);
    for (int i = 0; i < 200 && !ctx_->maskReady; ++i) {
      ASSERT_EQ(RunFrame(kCallPreviewFrame, frame.get(), dst.get(), faces.get(), param), kRefocusOk);
      if (!ctx_->maskReady) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ctx_->maskReady, 1);
    ExpectRefocused(*frame, *dst);
    RefocusUninit(&ctx_);
  }
}

// Without a mask and without the placeholder flag a preview frame comes out
// as it came in, in the caller's format and at padded sizes too.
TEST_F(RenderTest, PreviewFramesWithoutAMaskAreCopied) {
  for (const uint32_t format : {kPixelFormatNv12, kPixelFormatYuyv, kPixelFormatYv12}) {
    for (const int32_t w : {64, 70}) {
      SCOPED_TRACE(testsupport::PixelFormatName(format) + " " + std::to_string(w));
      StartEngine(kNoWait);
      ScopedImage frame(w, 48, format), dst(w, 48, format);
      FillImageRandom(frame.get(), 3);
      Faces none(0);
      ASSERT_EQ(RunFrame(kCallPreviewFrame, frame.get(), dst.get(), none.get(), RenderParam()), kRefocusOk);
      EXPECT_TRUE(SamePixels(*frame, *dst));
      RefocusUninit(&ctx_);
    }
  }
}

// The placeholder: everything counts as background on the first frame and
// every later one without a mask.
TEST_F(RenderTest, PlaceholderRenderBlursEverything) {
  StartEngine(kNoWait);
  ScopedImage frame(320, 240, kPixelFormatNv21), dst(320, 240, kPixelFormatNv21);
  PaintIn(frame.get());
  Faces none(0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        RunFrame(kCallPreviewFrame | kCallPlaceholderRender, frame.get(), dst.get(), none.get(), RenderParam(1.0f)),
        kRefocusOk);
    ASSERT_EQ(ctx_->halfMask.width, 160);
    for (int32_t y = 0; y < 120; ++y)
      for (int32_t x = 0; x < 160; ++x) ASSERT_EQ(PixelAt(ctx_->halfMask, 0, x, y), 255);
    EXPECT_LT(Detail(*dst, 10, 10, 310, 230) * 3, Detail(*frame, 10, 10, 310, 230));
  }
}

// Frames 20 ms apart render one frame late with that frame's faces; a frame
// after a pause renders itself. (Frames without faces come out as their
// work source, which shows which frame was rendered.)
TEST_F(RenderTest, FrameDelayTimeline) {
  StartEngine(kNoWait | kConfigFrameDelay);
  ScopedImage frames[3] = {{64, 48, kPixelFormatNv21}, {64, 48, kPixelFormatNv21}, {64, 48, kPixelFormatNv21}};
  for (int i = 0; i < 3; ++i) FillImageRandom(frames[i].get(), 10 + i);
  ScopedImage dst(64, 48, kPixelFormatNv21);
  Faces none(0);
  const RefocusParam param = RenderParam();
  auto render = [&](int i, int64_t msSinceLast) {
    if (ctx_->lastFrameTimeMs != 0) ctx_->lastFrameTimeMs = GetMonotonicTimeMs() - msSinceLast;
    ctx_->faceCount = i + 1;  // stands for the faces the frame's mask came with
    ctx_->faceRectNet[0] = FaceRect{i, i, i + 10, i + 10};
    return RunFrame(kCallPreviewFrame, frames[i].get(), dst.get(), none.get(), param);
  };
  ASSERT_EQ(render(0, 0), kRefocusOk);
  EXPECT_TRUE(SamePixels(*dst, *frames[0]));
  ASSERT_EQ(render(1, 20), kRefocusOk);
  EXPECT_TRUE(SamePixels(*dst, *frames[0]));
  EXPECT_EQ(ctx_->faceCount, 1);
  EXPECT_EQ(ctx_->faceRectNet[0].left, 0);
  ASSERT_EQ(render(2, 20), kRefocusOk);
  EXPECT_TRUE(SamePixels(*dst, *frames[1]));
  ASSERT_EQ(render(0, 100), kRefocusOk);
  EXPECT_TRUE(SamePixels(*dst, *frames[0]));
  // The stores keep the first frame's size.
  ScopedImage larger(72, 48, kPixelFormatNv21), largerDst(72, 48, kPixelFormatNv21);
  ctx_->lastFrameTimeMs = GetMonotonicTimeMs() - 20;
  EXPECT_EQ(RunFrame(kCallPreviewFrame, larger.get(), largerDst.get(), none.get(), param), kRefocusBadArgument);
}

// Asynchronous preview at level 1 (strength 1/58 and a little) copies.
TEST_F(RenderTest, AsyncPreviewAtTheLowestLevelCopies) {
  StartEngine(kNoWait | kConfigAsyncPreview);
  ScopedImage frame(64, 48, kPixelFormatNv12), dst(64, 48, kPixelFormatNv12);
  FillImageRandom(frame.get(), 4);
  Faces faces(1, {24, 16, 40, 32});
  RefocusParam param = RenderParam(1.5f / 58);
  BokehParam bokeh{2, 24, 0.0f, nullptr, 0};
  param.blurParam.pBokehParam = &bokeh;
  ASSERT_EQ(RefocusSetInput(ctx_, kCallPreviewFrame, frame.get(), &param, dst.get()), kRefocusOk);
  ctx_->maskReady = 1;
  ASSERT_EQ(RefocusRender(ctx_, kCallPreviewFrame, frame.get(), &param, dst.get()), kRefocusOk);
  EXPECT_EQ(ctx_->blurLevel, 1);
  EXPECT_TRUE(SamePixels(*frame, *dst));
}

// refocusType 2: the subject from the frame onto the caller's render, with
// an outline.
TEST_F(RenderTest, MaskBlendPastesTheSubjectAndOutlinesIt) {
  StartEngine(kNoWait);
  ScopedImage frame(256, 192, kPixelFormatNv21), rendered(256, 192, kPixelFormatNv21), dst(256, 192, kPixelFormatNv21);
  PaintIn(frame.get());
  enginetest::FillFlat(rendered.get(), 30);
  Faces faces(1, {100, 70, 150, 120});
  const uint8_t green[3] = {0, 255, 0};
  RefocusParam param = enginetest::BlendParam(rendered.get());
  param.blendParam.outlineColour = green;
  param.restoreSharp = 4;
  ASSERT_EQ(RunFrame(kCallStillFrame, frame.get(), dst.get(), faces.get(), param), kRefocusOk);
  EXPECT_EQ(PixelAt(*dst, 0, 128, 96), PixelAt(*frame, 0, 128, 96));
  EXPECT_EQ(PixelAt(*dst, 0, 10, 10), 30);
  int32_t outline = 0;
  for (int32_t x = 0; x < 256; ++x) outline += PixelAt(*dst, 0, x, 96) == 150;  // the luma of pure green
  EXPECT_GE(outline, 4);
}

TEST_F(RenderTest, RefusesWhatItCannotRender) {
  StartEngine(kNoWait | kConfigExternalMask);
  ScopedImage frame(256, 192, kPixelFormatNv21), dst(256, 192, kPixelFormatNv21);
  PaintIn(frame.get());
  Faces faces(1, {100, 70, 150, 120});
  RefocusParam param = RenderParam();
  EXPECT_EQ(RefocusRender(ctx_, kCallStillFrame, frame.get(), nullptr, dst.get()), kRefocusBadArgument);
  EXPECT_EQ(RefocusRender(nullptr, kCallStillFrame, frame.get(), &param, dst.get()), kRefocusBadArgument);
  // No input prepared for this frame.
  EXPECT_EQ(RefocusRender(ctx_, kCallStillFrame, frame.get(), &param, dst.get()), kRefocusBadArgument);
  // Highlights without bokeh parameters.
  EXPECT_EQ(RunFrame(kCallStillFrame | kStillHost, frame.get(), dst.get(), faces.get(), param), kRefocusBadArgument);
  // A caller's level map for the scatter path that is not a gray image of
  // the render's size.
  ScopedImage wide(64, 48, kPixelFormatGray16), small(16, 16, kPixelFormatGray), fits(64, 48, kPixelFormatGray);
  const uint32_t flags = kCallStillFrame | kCallScatterRender;
  ASSERT_EQ(RunFrame(flags, frame.get(), dst.get(), faces.get(), param), kRefocusOk);
  for (ImageDescriptor* map : {wide.get(), small.get(), fits.get()}) {
    const RefocusPriorRecord prior{{0, 0}, map};
    RefocusParam withMap = param;
    withMap.prior = &prior;
    EXPECT_EQ(RefocusRender(ctx_, flags, frame.get(), &withMap, dst.get()),
              map == fits.get() ? kRefocusOk : kRefocusBadArgument);
  }
}

}  // namespace
