// The engine from RefocusSetInput to RefocusRender on real photographs with
// the built-in networks on the OpenCL device: every still path and quality
// mode and the preview renderers, in every caller format, at sizes that are
// multiples of 8 and at sizes that are not. The person (where the refined
// mask says subject) must come out as in the photograph and the background
// must lose most of its fine detail. Every result is written as a PNG under
// the build tree for looking at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "refocus/colour/colour_convert.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "segnet/seg_models.h"
#include "support/case_names.h"
#include "support/photo.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/support/engine_images.h"
#include "tests/support/image_bytes.h"

namespace {

using enginetest::Faces;
using enginetest::RenderParam;

#if QV_RENDER_PHOTO_SMALL
// Under the sanitizers the photographs are halved.
constexpr int32_t kShrink = 2;
#else
constexpr int32_t kShrink = 1;
#endif

constexpr uint32_t kStillHost = 0x58000000;
constexpr uint32_t kNoWait = 0x18000;

struct Photo {
  const char* file;
  FaceRect face;  // in the photograph's own pixels
};

const Photo kAstronaut = {"astronaut.png", {170, 60, 270, 190}};
const Photo kHopper = {"grace_hopper.jpg", {170, 138, 375, 343}};
const Photo kCamera = {"camera.png", {160, 70, 260, 200}};

enum class Kind { kStill, kPreview, kAsyncPreview };

struct PhotoCase {
  const Photo* photo;
  uint32_t format;
  int32_t width, height;  // cropped from the top-left, before shrinking
  Kind kind;
  uint32_t callFlags;  // without the frame kind
  int32_t qualityMode;
};

std::string CaseName(const PhotoCase& c) {
  std::string photo = c.photo->file;
  photo = photo.substr(0, photo.find('.'));
  const char* kinds[] = {"Still", "Preview", "AsyncPreview"};
  return photo + "_" + testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height) + "_" +
         kinds[static_cast<int>(c.kind)] + "_Flags" + std::to_string(c.callFlags >> 24) + "_Mode" +
         std::to_string(c.qualityMode);
}
void PrintTo(const PhotoCase& c, std::ostream* out) { *out << CaseName(c); }

// The photograph's top-left width x height (shrunk) as packed BGR.
std::vector<uint8_t> PhotoBgr(const PhotoCase& c, int32_t* w, int32_t* h) {
  testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath(c.photo->file));
  if (kShrink > 1) photo = testsupport::ResizeArea(photo, photo.width / kShrink, photo.height / kShrink);
  *w = std::min(c.width / kShrink, photo.width) & ~1;
  *h = std::min(c.height / kShrink, photo.height) & ~1;
  const std::vector<uint8_t> all = testsupport::ToBgr(photo);
  std::vector<uint8_t> bgr(static_cast<size_t>(*w) * *h * 3);
  for (int32_t y = 0; y < *h; ++y)
    std::copy_n(&all[static_cast<size_t>(y) * photo.width * 3], *w * 3, &bgr[static_cast<size_t>(y) * *w * 3]);
  return bgr;
}

// Packed BGR into a frame of any caller format.
void FromBgr(std::vector<uint8_t>& bgr, ImageDescriptor* frame) {
  const ImageDescriptor source =
      DescribePlane(kPixelFormatBgr, frame->width, frame->height, bgr.data(), 3 * frame->width);
  if (frame->format == kPixelFormatYuyv) {
    ScopedImage nv12(frame->width, frame->height, kPixelFormatNv12);
    ASSERT_EQ(ConvertBgrToYuv(&source, nv12.get()), kRefocusOk);
    ASSERT_EQ(ConvertNv12ToYuyv(nv12.get(), frame), kRefocusOk);
  } else if (frame->format == kPixelFormatYv12) {
    ImageDescriptor view{};
    ASSERT_EQ(ViewYv12AsI420(frame, &view), kRefocusOk);
    ASSERT_EQ(ConvertBgrToYuv(&source, &view), kRefocusOk);
  } else {
    ASSERT_EQ(ConvertBgrToYuv(&source, frame), kRefocusOk);
  }
}

void SavePng(const ImageDescriptor& frame, const std::string& name) {
  ScopedImage bgr(frame.width, frame.height, kPixelFormatBgr);
  if (frame.format == kPixelFormatYuyv) {
    ScopedImage nv12(frame.width, frame.height, kPixelFormatNv12);
    ASSERT_EQ(ConvertYuyvToNv12(&frame, nv12.get()), kRefocusOk);
    ASSERT_EQ(ConvertYuvToBgr(nv12.get(), bgr.get()), kRefocusOk);
  } else if (frame.format == kPixelFormatYv12) {
    ImageDescriptor view{};
    ASSERT_EQ(ViewYv12AsI420(&frame, &view), kRefocusOk);
    ASSERT_EQ(ConvertYuvToBgr(&view, bgr.get()), kRefocusOk);
  } else {
    ASSERT_EQ(ConvertYuvToBgr(&frame, bgr.get()), kRefocusOk);
  }
  photo::RgbImage rgb;
  rgb.width = frame.width;
  rgb.height = frame.height;
  rgb.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  for (int32_t y = 0; y < frame.height; ++y)
    for (int32_t x = 0; x < frame.width; ++x)
      for (int32_t k = 0; k < 3; ++k)
        rgb.rgb[(static_cast<size_t>(y) * frame.width + x) * 3 + k] = PixelAt(*bgr, 0, 3 * x + 2 - k, y);
  mkdir(QV_RENDER_PHOTO_DIR, 0755);
  photo::SaveRgbPng(rgb, std::string(QV_RENDER_PHOTO_DIR) + "/" + name + ".png");
}

int32_t Luma(const ImageDescriptor& image, int32_t x, int32_t y) {
  return image.format == kPixelFormatYuyv ? PixelAt(image, 0, 2 * x, y) : PixelAt(image, 0, x, y);
}

// Pixels whose whole (2r+1) square of the mask satisfies `inside`.
template <typename Inside>
std::vector<uint8_t> Eroded(const ImageDescriptor& mask, int32_t w, int32_t h, int32_t r, Inside inside) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int32_t y = r; y < h - r; ++y)
    for (int32_t x = r; x < w - r; ++x) {
      bool all = true;
      for (int32_t dy = -r; dy <= r && all; ++dy)
        for (int32_t dx = -r; dx <= r && all; ++dx) all = inside(PixelAt(mask, 0, x + dx, y + dy));
      out[static_cast<size_t>(y) * w + x] = all;
    }
  return out;
}

// The squared Laplacian of the luma, summed over the region.
double FineDetail(const ImageDescriptor& image, const std::vector<uint8_t>& region, int32_t w, int32_t h) {
  double sum = 0;
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      if (!region[static_cast<size_t>(y) * w + x]) continue;
      const int32_t l = 4 * Luma(image, x, y) - Luma(image, x - 1, y) - Luma(image, x + 1, y) - Luma(image, x, y - 1) -
                        Luma(image, x, y + 1);
      sum += static_cast<double>(l) * l;
    }
  return sum;
}

class RenderPhoto : public testing::TestWithParam<PhotoCase> {};

TEST_P(RenderPhoto, PersonStaysBackgroundBlurs) {
  const PhotoCase c = GetParam();
  int32_t w = 0, h = 0;
  std::vector<uint8_t> bgr = PhotoBgr(c, &w, &h);
  ScopedImage frame(w, h, c.format), dst(w, h, c.format);
  FromBgr(bgr, frame.get());
  const FaceRect f = c.photo->face;
  Faces faces(1, {f.left / kShrink, f.top / kShrink, f.right / kShrink, f.bottom / kShrink});

  const bool still = c.kind == Kind::kStill;
  uint32_t flags = kNoWait;
  if (c.kind == Kind::kAsyncPreview) flags |= kConfigAsyncPreview;
  const RefocusConfig config = still ? enginetest::StillConfig(5, GetSegNetSetup288(), flags)
                                     : enginetest::PreviewConfig(3, GetSegNetSetupMaskGuided(), flags);
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(nullptr, &config, &ctx), kRefocusOk);
  BokehParam bokeh{2, 24, 0.0f, nullptr, 0};
  RefocusParam param = RenderParam(1.0f);
  param.qualityMode = c.qualityMode;
  param.blurParam.pBokehParam = &bokeh;
  param.highlightMethod = still ? 1 : 0;
  param.restoreSharp = 1;
  const uint32_t callFlags = c.callFlags | (still ? kCallStillFrame : kCallPreviewFrame);
  ImageDescriptor maskOut{};
  // Preview frames wait for the worker's first mask.
  for (int frames = 0;; ++frames) {
    ASSERT_EQ(RefocusSetInput(ctx, callFlags, frame.get(), &param, dst.get()), kRefocusOk);
    ASSERT_EQ(RefocusPrepareMask(ctx, callFlags, faces.get(), &param, nullptr), kRefocusOk);
    // Asynchronous preview renders with whatever mask it has, none at first.
    if (ctx->maskReady && (still || ctx->subjectFraction > 0.0f)) break;
    ASSERT_FALSE(still);
    ASSERT_LT(frames, 2000);
    ASSERT_EQ(RefocusRefineMask(ctx, callFlags, faces.get(), &param, nullptr), kRefocusOk);
    ASSERT_EQ(RefocusRender(ctx, callFlags, frame.get(), &param, dst.get()), kRefocusOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(RefocusRefineMask(ctx, callFlags, faces.get(), &param, &maskOut), kRefocusOk);
  ASSERT_EQ(RefocusRender(ctx, callFlags, frame.get(), &param, dst.get()), kRefocusOk);
  SavePng(*dst, CaseName(c));
  if (c.kind == Kind::kStill && c.callFlags == kStillHost) SavePng(*frame, CaseName(c) + "_source");

  // The refined mask says where the person is; its edge band is left out.
  ASSERT_GE(maskOut.width, w);
  const std::vector<uint8_t> person = Eroded(maskOut, w, h, 4, [](uint8_t m) { return m >= 250; });
  const std::vector<uint8_t> background = Eroded(maskOut, w, h, 8, [](uint8_t m) { return m <= 5; });
  int64_t personPixels = 0, error = 0, backgroundPixels = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (person[static_cast<size_t>(y) * w + x]) {
        ++personPixels;
        error += std::abs(Luma(*dst, x, y) - Luma(*frame, x, y));
      }
      backgroundPixels += background[static_cast<size_t>(y) * w + x];
    }
  ASSERT_GT(personPixels, w * h / 20);
  ASSERT_GT(backgroundPixels, w * h / 20);
  const double meanError = static_cast<double>(error) / personPixels;
  const double detailRatio = FineDetail(*frame, background, w, h) / FineDetail(*dst, background, w, h);
  RecordProperty("person_mean_error", std::to_string(meanError));
  RecordProperty("background_detail_ratio", std::to_string(detailRatio));
  EXPECT_LT(meanError, 1.0);
  EXPECT_GT(detailRatio, 8.0);
  ReleaseImage(ctx->memMgr, &maskOut);
  RefocusUninit(&ctx);
}

const PhotoCase kCases[] = {
    // The still host's path (highlights, half-size mask, Simple path) in each
    // format and quality mode, then the other still paths.
    {&kAstronaut, kPixelFormatNv21, 512, 512, Kind::kStill, kStillHost, 3},
    {&kHopper, kPixelFormatNv21, 512, 600, Kind::kStill, kStillHost, 5},
    {&kCamera, kPixelFormatNv12, 512, 512, Kind::kStill, kStillHost, 2},
    {&kHopper, kPixelFormatI420, 510, 594, Kind::kStill, kStillHost, 4},
    {&kAstronaut, kPixelFormatYv12, 512, 512, Kind::kStill, kStillHost, 0},
    {&kCamera, kPixelFormatYuyv, 506, 498, Kind::kStill, kStillHost, 1},
    {&kAstronaut, kPixelFormatNv12, 506, 498, Kind::kStill, 0, 2},
    {&kHopper, kPixelFormatYuyv, 512, 600, Kind::kStill, kCallStillHighlights, 3},
    {&kAstronaut, kPixelFormatI420, 512, 512, Kind::kStill, kCallRenderPathSelect, 5},
    {&kCamera, kPixelFormatYv12, 512, 512, Kind::kStill, kCallRenderPathSelect | kCallStillHighlights, 3},
    {&kAstronaut, kPixelFormatYv12, 512, 512, Kind::kStill, kCallScatterRender | kCallStillHighlights, 3},
    {&kCamera, kPixelFormatNv21, 506, 506, Kind::kStill, kCallScatterRender | kCallHalfSizeMask | kCallStillHighlights,
     5},
    {&kHopper, kPixelFormatNv12, 512, 600, Kind::kStill, kCallScatterRender | kCallHalfSizeMask, 3},
    // Preview frames: the pyramid renderer (its fast path too) and the
    // asynchronous scatter preview.
    {&kAstronaut, kPixelFormatNv21, 512, 512, Kind::kPreview, 0, 3},
    {&kHopper, kPixelFormatYuyv, 512, 600, Kind::kPreview, kCallPlaceholderRender, 3},
    {&kCamera, kPixelFormatI420, 508, 500, Kind::kPreview, 0, 3},
    {&kCamera, kPixelFormatNv12, 512, 512, Kind::kAsyncPreview, 0, 3},
    {&kHopper, kPixelFormatNv21, 512, 600, Kind::kAsyncPreview, 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Photographs, RenderPhoto, testing::ValuesIn(kCases), testsupport::NamedBy(&CaseName));

}  // namespace
