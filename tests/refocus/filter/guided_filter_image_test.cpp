// The guided-filter adapter against the image library's filters called
// directly, its argument checks and its region-of-interest check.
#include "refocus/filter/guided_filter_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvx/edge_aware_filter.h"
#include "qvx/error.h"
#include "qvx/mat.h"
#include "qvx/recording_allocator.h"
#include "qvx/types.h"
#include "refocus/image/refocus_result.h"
#include "support/log_capture.h"
#include "support/qvx_failure.h"
#include "support/qvx_images.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 40;
// An odd padding makes the pitch differ from the row length and from any multiple of the channels:
// 64 + 7 = 71 bytes for gray, 192 + 7 = 199 for BGR.
constexpr int kPadding = 7;
constexpr uint8_t kPaddingMark = 0xA5;

// An engine image over its own bytes; every row is followed by marked padding
// that nothing may touch.
class PaddedImage {
 public:
  PaddedImage(uint32_t format, int width, int height, int channels, uint32_t seed)
      : channels_(channels), pitch_(width * channels + kPadding) {
    // The whole buffer is marked first and the pixels are copied over it row by row, which leaves
    // the mark in the last kPadding bytes of each row.
    bytes_.assign(static_cast<size_t>(pitch_) * height, kPaddingMark);
    const qvx::Mat content = qvxtest::structuredImage(height, width, QVX_MAKETYPE(QVX_8U, channels), seed);
    for (int y = 0; y < height; ++y) {
      std::copy(content.ptr(y), content.ptr(y) + width * channels, bytes_.data() + static_cast<size_t>(y) * pitch_);
    }
    image_.format = format;
    image_.width = width;
    image_.height = height;
    // The descriptor points into bytes_. A copy of this object would still point at the buffer of
    // the original, whereas a move takes the buffer along and keeps the pointer valid.
    image_.plane[0] = bytes_.data();
    image_.pitch[0] = pitch_;
  }

  ImageDescriptor* get() { return &image_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The pixels as a header over the image's own rows.
  qvx::Mat pixels() {
    // Shares memory with the image, so it shows the current pixels and not a snapshot; copy() is
    // the one to use for a state that has to be kept.
    return qvx::Mat(image_.height, image_.width, QVX_MAKETYPE(QVX_8U, channels_), bytes_.data(), pitch_);
  }
  // A packed copy of the pixels in library memory.
  qvx::Mat copy() {
    qvx::Mat out;
    pixels().copyTo(out);
    return out;
  }
  bool paddingIntact() const {
    for (int y = 0; y < image_.height; ++y) {
      for (int x = image_.width * channels_; x < pitch_; ++x) {
        if (bytes_[static_cast<size_t>(y) * pitch_ + x] != kPaddingMark) return false;
      }
    }
    return true;
  }

 private:
  int channels_;
  int pitch_;
  std::vector<uint8_t> bytes_;
  ImageDescriptor image_{};
};

PaddedImage GrayGuide() { return PaddedImage(kPixelFormatGray, kWidth, kHeight, 1, 11); }
PaddedImage BgrGuide() { return PaddedImage(kPixelFormatBgr, kWidth, kHeight, 3, 12); }
PaddedImage Mask() { return PaddedImage(kPixelFormatGray, kWidth, kHeight, 1, 13); }

// The mask filtered by the library itself, on copies of both images.
qvx::Mat LibraryFiltered(const qvx::Mat& guide, qvx::Mat mask, int radius, int scale) {
  // Scale 1 uses the exact filter, and other scales the fast one. Both get 65.025, so the
  // comparison holds only while the adapter passes the library the same value.
  qvx::RefPtr<qvx::EdgeAwareFilter> filter;
  if (scale == 1) {
    qvx::createGuidedFilter(&filter, guide, radius, 65.025);
  } else {
    qvx::createFastGuidedFilter(&filter, guide, radius, 65.025, scale);
  }
  // Filters in place, as the adapter does. The mask parameter is only a header, so callers pass
  // copy() to keep their own image out of it.
  filter->filter(mask, mask, -1);
  return mask;
}

struct FilterCase {
  bool bgrGuide;
  int radius;
  int scale;
  // The radius rounded up to a multiple of the scale: radius 5 at scale 2 runs as 6, radius 7 at
  // scale 5 as 10, and radius 8 at scale 8 stays 8.
  int libraryRadius;  // the radius the library is expected to run with
};

std::string CaseName(const testing::TestParamInfo<FilterCase>& info) {
  const FilterCase& c = info.param;
  return std::string(c.bgrGuide ? "Bgr" : "Gray") + "Radius" + std::to_string(c.radius) + "Scale" +
         std::to_string(c.scale);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << (c.bgrGuide ? "BGR" : "gray") << " guide, radius " << c.radius << ", scale " << c.scale << ", library radius "
       << c.libraryRadius;
}

class GuidedFilterImageMatchesLibrary : public testing::TestWithParam<FilterCase> {};

TEST_P(GuidedFilterImageMatchesLibrary, FiltersTheMaskInPlace) {
  const FilterCase& c = GetParam();
  PaddedImage guide = c.bgrGuide ? BgrGuide() : GrayGuide();
  PaddedImage mask = Mask();
  const std::vector<uint8_t> guideBefore = guide.bytes();
  const qvx::Mat maskBefore = mask.copy();
  // Computed before the adapter runs, because the call below overwrites the mask that both results
  // start from.
  const qvx::Mat expected = LibraryFiltered(guide.copy(), mask.copy(), c.libraryRadius, c.scale);

  EXPECT_EQ(GuidedFilterImage(nullptr, guide.get(), mask.get(), nullptr, c.radius, 0, c.scale), kRefocusOk);

  EXPECT_TRUE(qvxtest::matEqual(mask.pixels(), expected));
  // Without this check, a call that does nothing would pass wherever the library's own result
  // equals its input.
  EXPECT_FALSE(qvxtest::matEqual(mask.pixels(), maskBefore)) << "the mask was not filtered";
  EXPECT_TRUE(mask.paddingIntact());
  // Compares the guide's whole buffer, so its pixels and its row padding must both be unchanged.
  EXPECT_EQ(guide.bytes(), guideBefore);
}

INSTANTIATE_TEST_SUITE_P(Radii, GuidedFilterImageMatchesLibrary,
                         testing::Values(FilterCase{false, 1, 1, 1}, FilterCase{false, 4, 1, 4},
                                         FilterCase{false, 5, 2, 6}, FilterCase{false, 1, 2, 2},
                                         FilterCase{false, 3, 2, 4}, FilterCase{false, 8, 8, 8},
                                         FilterCase{false, 7, 5, 10}, FilterCase{false, 2, 4, 4},
                                         FilterCase{true, 1, 1, 1}, FilterCase{true, 3, 1, 3},
                                         FilterCase{true, 5, 2, 6}, FilterCase{true, 8, 8, 8},
                                         FilterCase{true, 1, 4, 4}),
                         CaseName);

// The arguments of one call, with everything valid until a case spoils it.
struct Call {
  ImageDescriptor guide;
  ImageDescriptor target;
  // Kept apart from the descriptors so that a case can pass a null argument as well as a
  // descriptor with one bad field. The test points them at this object's own members before the
  // case is applied.
  const ImageDescriptor* guideArg;
  ImageDescriptor* targetArg;
  int32_t radius = 2;
  int32_t scale = 2;
};

struct BadArgumentCase {
  const char* name;
  std::function<void(Call&)> spoil;
};

// Each entry spoils one argument of a call that is otherwise valid at radius 2 and scale 2.
// NegativeRadiusExact also sets scale 1, so that the exact filter sees a negative radius too. With
// the largest radius, 2147483647, the next multiple of 2 is 2147483648, which no longer fits in 32
// bits.
const BadArgumentCase kBadArguments[] = {
    {"NullGuide", [](Call& c) { c.guideArg = nullptr; }},
    {"NullTarget", [](Call& c) { c.targetArg = nullptr; }},
    {"NullGuidePlane", [](Call& c) { c.guide.plane[0] = nullptr; }},
    {"NullTargetPlane", [](Call& c) { c.target.plane[0] = nullptr; }},
    {"GuideNarrower", [](Call& c) { c.guide.width -= 2; }},
    {"GuideShorter", [](Call& c) { c.guide.height -= 2; }},
    {"GuideNv12", [](Call& c) { c.guide.format = kPixelFormatNv12; }},
    {"GuideYv12", [](Call& c) { c.guide.format = kPixelFormatYv12; }},
    {"GuideFourChannels", [](Call& c) { c.guide.format = 0x302; }},
    {"TargetNv12", [](Call& c) { c.target.format = kPixelFormatNv12; }},
    {"TargetNv21", [](Call& c) { c.target.format = kPixelFormatNv21; }},
    {"TargetYv12", [](Call& c) { c.target.format = kPixelFormatYv12; }},
    {"TargetGray16", [](Call& c) { c.target.format = kPixelFormatGray16; }},
    {"TargetBgr", [](Call& c) { c.target.format = kPixelFormatBgr; }},
    {"ScaleZero", [](Call& c) { c.scale = 0; }},
    {"ScaleThree", [](Call& c) { c.scale = 3; }},
    {"ScaleSix", [](Call& c) { c.scale = 6; }},
    {"ScaleSeven", [](Call& c) { c.scale = 7; }},
    {"ScaleMinusOne", [](Call& c) { c.scale = -1; }},
    {"ScaleMinusTwo", [](Call& c) { c.scale = -2; }},
    {"ScaleLowest", [](Call& c) { c.scale = INT32_MIN; }},
    {"NegativeRadiusExact", [](Call& c) { c.radius = -1, c.scale = 1; }},
    {"NegativeRadiusFast", [](Call& c) { c.radius = -1; }},
    {"RadiusBeyondAnyMultiple", [](Call& c) { c.radius = INT32_MAX; }},
};

TEST(GuidedFilterImageArguments, BadArgumentsReturnTwoAndChangeNothing) {
  for (const BadArgumentCase& bad : kBadArguments) {
    SCOPED_TRACE(bad.name);
    PaddedImage guide = GrayGuide();
    PaddedImage mask = Mask();
    const std::vector<uint8_t> before = mask.bytes();
    // The descriptors are copies, so spoiling a field leaves the two images intact, while the
    // pixel pointers still lead to the real mask that is compared afterwards.
    Call call{*guide.get(), *mask.get(), nullptr, nullptr};
    call.guideArg = &call.guide;
    call.targetArg = &call.target;
    bad.spoil(call);

    LogCapture log;
    // Starts at a value that is not the expected result, so a call that throws before assigning
    // also fails the comparison below.
    int result = -1;
    EXPECT_NO_THROW(result =
                        GuidedFilterImage(nullptr, call.guideArg, call.targetArg, nullptr, call.radius, 0, call.scale));
    EXPECT_EQ(result, kRefocusBadArgument);
    EXPECT_EQ(mask.bytes(), before);
    // An empty log shows that the adapter refused the call by itself, before any library check
    // could report an error.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(GuidedFilterImageArguments, ScaleFivePassesTheScaleCheck) {
  PaddedImage guide = GrayGuide();
  PaddedImage mask = Mask();
  // Scale 5 is the one accepted scale in these tests that is not a power of two; 3, 6 and 7 are
  // refused. Radius 1 rounds up to 5 here.
  EXPECT_EQ(GuidedFilterImage(nullptr, guide.get(), mask.get(), nullptr, 1, 0, 5), kRefocusOk);
}

TEST(GuidedFilterImageRegion, ARegionIsReportedAsAFailedCheckAndChangesNothing) {
  PaddedImage guide = BgrGuide();
  PaddedImage mask = Mask();
  const std::vector<uint8_t> before = mask.bytes();
  // The rectangle covers the whole image, so it is the presence of a region that is refused,
  // whatever its extent.
  const int32_t rect[4] = {0, 0, kWidth, kHeight};
  for (int scale : {1, 2}) {
    EXPECT_TRUE(
        qvxAsserts([&] { GuidedFilterImage(nullptr, guide.get(), mask.get(), rect, 1, 0, scale); }, 38, "prtRoi == 0"));
    EXPECT_EQ(mask.bytes(), before);
  }
}

TEST(GuidedFilterImageRegion, ArgumentsAreCheckedBeforeTheRegion) {
  PaddedImage guide = GrayGuide();
  PaddedImage mask = Mask();
  const int32_t rect[4] = {0, 0, kWidth, kHeight};
  LogCapture log;
  int result = -1;
  // Both the region and scale 3 are wrong. The scale has to be noticed first, giving a plain
  // result code, where the region would raise the library's failed check.
  EXPECT_NO_THROW(result = GuidedFilterImage(nullptr, guide.get(), mask.get(), rect, 1, 0, 3));
  EXPECT_EQ(result, kRefocusBadArgument);
  EXPECT_TRUE(log.lines().empty());
}

TEST(GuidedFilterImageLibraryFailures, AnEmptyImageIsReportedByTheLibrary) {
  PaddedImage guide = GrayGuide();
  PaddedImage mask = Mask();
  // Both heights are set to 0 so that the sizes still agree and the planes are still set. The
  // adapter's own checks pass, and the error comes from the library as an exception.
  guide.get()->height = 0;
  mask.get()->height = 0;
  LogCapture log;
  try {
    GuidedFilterImage(nullptr, guide.get(), mask.get(), nullptr, 1, 0, 1);
    ADD_FAILURE() << "nothing was thrown";
  } catch (qvx::ErrorCode code) {
    EXPECT_EQ(code, qvx::ErrorCode::AssertionFailed);
  }
  EXPECT_EQ(log.lines().size(), 3u);
}

class GuidedFilterImageMemory : public QvxStateTest {};

// Every allocation of the library failing in turn: its error passes through
// and every block it had taken is returned.
TEST_F(GuidedFilterImageMemory, AFailedAllocationLeavesNothingBehind) {
  for (bool bgr : {false, true}) {
    for (int scale : {1, 2}) {
      int failures = 0;
      bool succeeded = false;
      // Moves the failure one allocation further each time, until the call needs fewer than n
      // allocations and succeeds. The limit of 1000 only keeps a call that never succeeds from
      // looping forever.
      for (int n = 1; n <= 1000 && !succeeded; ++n) {
        // New images for every attempt, because a run that fails halfway may already have changed
        // the mask. They are built before the allocator is installed, so their own allocations are
        // not among those counted.
        PaddedImage guide = bgr ? BgrGuide() : GrayGuide();
        PaddedImage mask = Mask();
        RecordingAllocator allocator;
        allocator.install();
        allocator.failNth(n);
        LogCapture log;
        try {
          EXPECT_EQ(GuidedFilterImage(nullptr, guide.get(), mask.get(), nullptr, 2, 0, scale), kRefocusOk);
          succeeded = true;
        } catch (qvx::ErrorCode code) {
          EXPECT_EQ(code, qvx::ErrorCode::InsufficientMemory) << "allocation " << n;
          ++failures;
        }
        // The counts are read after the reset, while the allocator is still in scope. No block may
        // be live then, and none may have been freed that the allocator did not hand out.
        resetQvx();
        EXPECT_EQ(allocator.liveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(allocator.unknownFrees(), 0) << "allocation " << n;
      }
      EXPECT_TRUE(succeeded);
      // At least one attempt must have failed; otherwise the first one succeeded and the hook
      // never took effect.
      EXPECT_GT(failures, 0);
    }
  }
}

}  // namespace
