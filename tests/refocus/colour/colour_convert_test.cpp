/*
 * Checks the conversions between whole image descriptors against the plane-level converters, or
 * against samples rearranged by hand. A test typically fills a source with seeded random bytes,
 * converts it, and compares Snapshot copies of the planes, so row padding takes part in the
 * comparison as well as pixels. Refusals go through ExpectRefused, which applies the cases
 * assembled by WithCases to fresh descriptor copies and relies on the position of the first two.
 * The last test follows a YV12 image through ViewYv12AsI420, whose result points at the same
 * pixels as its source.
 */
#include "refocus/colour/colour_convert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/refocus_result.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"

namespace {

// The bytes of every plane of an image made by CreateImage (chroma planes of
// the 4:2:0 formats have ceil(height / 2) rows).
size_t PlaneSize(const ImageDescriptor& image, int p) {
  // Plane 0 has full height and later planes half, rounded up: a height of 5 gives 3 chroma rows
  // and a height of 1 still gives one.
  const bool halfRows = p > 0;
  return size_t(image.pitch[p]) * (halfRows ? (image.height + 1) / 2 : image.height);
}

// Copies whole rows up to the pitch, padding included, so two snapshots are equal only if the
// images have equal pitches and equal padding bytes too. A result is therefore compared with an
// image of the same size and format.
std::vector<std::vector<uint8_t>> Snapshot(const ImageDescriptor& image) {
  std::vector<std::vector<uint8_t>> planes;
  // Stops at the first null plane, so a one-plane format yields one vector and the comparison also
  // covers the number of planes.
  for (int p = 0; p < 3 && image.plane[p]; ++p) {
    planes.emplace_back(image.plane[p], image.plane[p] + PlaneSize(image, p));
  }
  return planes;
}

// Each plane gets its own seed, which makes a mix-up between planes show as different bytes. The
// same seed gives the same contents on every run.
void FillRandom(ImageDescriptor* image, uint32_t seed) {
  for (int p = 0; p < 3 && image->plane[p]; ++p) FillRandomBytes(image->plane[p], PlaneSize(*image, p), seed + p);
}

// Odd sizes have padded pitches in every plane.
const std::pair<int32_t, int32_t> kSizes[] = {{6, 4}, {7, 5}, {1, 1}, {18, 3}};

TEST(ConvertBgrToYuv, WritesEachDestinationLayout) {
  uint32_t seed = 500;
  for (const auto& [width, height] : kSizes) {
    // One source per size serves the three formats, so a failure in just one of them points to the
    // layout and not to the input.
    ScopedImage bgr(width, height, kPixelFormatBgr);
    FillRandom(bgr.get(), seed++);
    for (const uint32_t format : {kPixelFormatNv21, kPixelFormatNv12, kPixelFormatI420}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << width << "x" << height);
      ScopedImage dst(width, height, format);
      // Same size and format as dst, so that pitches and padding match when the snapshots are
      // compared.
      ScopedImage expected(width, height, format);
      ASSERT_EQ(ConvertBgrToYuv(bgr.get(), dst.get()), kRefocusOk);
      const ImageDescriptor& e = *expected;
      // The plane-level converter for the format writes the reference directly into the planes of
      // the expected image. The final else stands for I420, so a format added to the loop above
      // needs a branch of its own.
      if (format == kPixelFormatNv21) {
        ConvertBgrToNv21(bgr->plane[0], width, height, bgr->pitch[0], e.plane[0], e.pitch[0], e.plane[1], e.pitch[1]);
      } else if (format == kPixelFormatNv12) {
        ConvertBgrToNv12(bgr->plane[0], width, height, bgr->pitch[0], e.plane[0], e.pitch[0], e.plane[1], e.pitch[1]);
      } else {
        ConvertBgrToI420(bgr->plane[0], width, height, bgr->pitch[0], e.plane[0], e.pitch[0], e.plane[1], e.pitch[1],
                         e.plane[2], e.pitch[2]);
      }
      EXPECT_EQ(Snapshot(*dst), Snapshot(e));
    }
  }
}

// NV12 and NV21 differ only in the order of each pair; I420 holds the same
// samples in two planes.
TEST(ConvertBgrToYuv, LayoutsHoldTheSameSamples) {
  // Both sides are even, so the chroma is exactly 5 pairs by 3 rows, the bounds of the second loop
  // nest below.
  ScopedImage bgr(10, 6, kPixelFormatBgr);
  FillRandom(bgr.get(), 9);
  ScopedImage nv12(10, 6, kPixelFormatNv12), nv21(10, 6, kPixelFormatNv21), i420(10, 6, kPixelFormatI420);
  ASSERT_EQ(ConvertBgrToYuv(bgr.get(), nv12.get()), kRefocusOk);
  ASSERT_EQ(ConvertBgrToYuv(bgr.get(), nv21.get()), kRefocusOk);
  ASSERT_EQ(ConvertBgrToYuv(bgr.get(), i420.get()), kRefocusOk);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t x = 0; x < 10; ++x) {
      // Each image is indexed with its own pitch, because the layouts need not pad their rows
      // alike.
      ASSERT_EQ(nv21->plane[0][r * nv21->pitch[0] + x], nv12->plane[0][r * nv12->pitch[0] + x]);
      ASSERT_EQ(i420->plane[0][r * i420->pitch[0] + x], nv12->plane[0][r * nv12->pitch[0] + x]);
    }
  }
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 5; ++i) {
      // In NV12 byte 2i of a chroma row is U and byte 2i + 1 is V. The same pair must appear
      // swapped in NV21, and at index i of planes 1 (U) and 2 (V) in I420.
      const uint8_t u = nv12->plane[1][j * nv12->pitch[1] + 2 * i];
      const uint8_t v = nv12->plane[1][j * nv12->pitch[1] + 2 * i + 1];
      EXPECT_EQ(nv21->plane[1][j * nv21->pitch[1] + 2 * i], v);
      EXPECT_EQ(nv21->plane[1][j * nv21->pitch[1] + 2 * i + 1], u);
      EXPECT_EQ(i420->plane[1][j * i420->pitch[1] + i], u);
      EXPECT_EQ(i420->plane[2][j * i420->pitch[2] + i], v);
    }
  }
}

// Random samples are made once, as NV12, and rearranged by hand into the other two layouts. All
// three must then convert to the one BGR image that the plane-level NV12 converter gives.
TEST(ConvertYuvToBgr, ReadsEachSourceLayout) {
  uint32_t seed = 600;
  for (const auto& [width, height] : kSizes) {
    // One set of samples in the three layouts.
    ScopedImage nv12(width, height, kPixelFormatNv12), nv21(width, height, kPixelFormatNv21),
        i420(width, height, kPixelFormatI420);
    FillRandom(nv12.get(), seed++);
    // Copies just the visible width and leaves the padding of the two copies as it was created,
    // since padding is no part of the picture.
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = 0; x < width; ++x) {
        nv21->plane[0][r * nv21->pitch[0] + x] = i420->plane[0][r * i420->pitch[0] + x] =
            nv12->plane[0][r * nv12->pitch[0] + x];
      }
    }
    // Rounding up keeps the pair of an odd last column or row: 7 x 5 has 4 pairs in 3 rows, and 1
    // x 1 has one pair.
    for (int32_t j = 0; j < (height + 1) / 2; ++j) {
      for (int32_t i = 0; i < (width + 1) / 2; ++i) {
        const uint8_t u = nv12->plane[1][j * nv12->pitch[1] + 2 * i];
        const uint8_t v = nv12->plane[1][j * nv12->pitch[1] + 2 * i + 1];
        nv21->plane[1][j * nv21->pitch[1] + 2 * i] = v;
        nv21->plane[1][j * nv21->pitch[1] + 2 * i + 1] = u;
        i420->plane[1][j * i420->pitch[1] + i] = u;
        i420->plane[2][j * i420->pitch[2] + i] = v;
      }
    }
    ScopedImage expected(width, height, kPixelFormatBgr);
    // The reference comes from the NV12 planes alone, so the NV21 and I420 passes below also prove
    // that U and V are picked in the right order.
    ConvertNv12ToBgr(nv12->plane[0], nv12->pitch[0], nv12->plane[1], nv12->pitch[1], width, height, expected->plane[0],
                     expected->pitch[0]);
    for (ScopedImage* yuv : {&nv12, &nv21, &i420}) {
      ScopedImage bgr(width, height, kPixelFormatBgr);
      ASSERT_EQ(ConvertYuvToBgr(yuv->get(), bgr.get()), kRefocusOk);
      EXPECT_EQ(Snapshot(*bgr), Snapshot(*expected))
          << std::hex << (*yuv)->format << std::dec << " " << width << "x" << height;
    }
  }
}

// The other side's format decides nothing; a format that is not converted
// gives 0 and leaves the destination as it was.
TEST(ColourConvert, LeavesFormatsItDoesNotConvertAlone) {
  // Formats that are passed over return the same code as a completed conversion, so the result
  // alone cannot tell a caller that nothing was written. The snapshots taken before and after the
  // call carry that part of the check.
  ScopedImage bgr(6, 4, kPixelFormatBgr);
  FillRandom(bgr.get(), 1);
  for (const uint32_t format : {kPixelFormatGray, kPixelFormatYv12, kPixelFormatYuyv, kPixelFormatBgr}) {
    ScopedImage dst(6, 4, format);
    // Random contents make even a partial write, or a clearing of the destination, visible.
    FillRandom(dst.get(), 2);
    const auto before = Snapshot(*dst);
    EXPECT_EQ(ConvertBgrToYuv(bgr.get(), dst.get()), kRefocusOk) << std::hex << format;
    EXPECT_EQ(Snapshot(*dst), before) << std::hex << format;
  }
  // I422 is planar like I420 but is not converted either.
  for (const uint32_t format : {kPixelFormatYv12, kPixelFormatYuyv, kPixelFormatGray, kPixelFormatI422}) {
    ScopedImage src(6, 4, format);
    FillRandom(src.get(), 3);
    ScopedImage out(6, 4, kPixelFormatBgr);
    const auto before = Snapshot(*out);
    EXPECT_EQ(ConvertYuvToBgr(src.get(), out.get()), kRefocusOk) << std::hex << format;
    EXPECT_EQ(Snapshot(*out), before) << std::hex << format;
  }
  // A source labelled gray is still read as BGR; a destination labelled gray
  // still receives BGR.
  ImageDescriptor bgrAsGray = *bgr;
  // The copied descriptor still points at the pixels of bgr; only its label differs, so both
  // conversions below read the same bytes.
  bgrAsGray.format = kPixelFormatGray;
  ScopedImage nv12(6, 4, kPixelFormatNv12), reference(6, 4, kPixelFormatNv12);
  ASSERT_EQ(ConvertBgrToYuv(&bgrAsGray, nv12.get()), kRefocusOk);
  ASSERT_EQ(ConvertBgrToYuv(bgr.get(), reference.get()), kRefocusOk);
  EXPECT_EQ(Snapshot(*nv12), Snapshot(*reference));
  ScopedImage back(6, 4, kPixelFormatBgr), backReference(6, 4, kPixelFormatBgr);
  ImageDescriptor backAsGray = *back;
  // Writes through this descriptor land in the planes of back, which is why the final comparison
  // takes its snapshot from back.
  backAsGray.format = kPixelFormatGray;
  ASSERT_EQ(ConvertYuvToBgr(nv12.get(), &backAsGray), kRefocusOk);
  ASSERT_EQ(ConvertYuvToBgr(nv12.get(), backReference.get()), kRefocusOk);
  EXPECT_EQ(Snapshot(*back), Snapshot(*backReference));
}

// Each case spoils one argument of a call that would otherwise succeed, and
// must give 2 with nothing written.
struct BadCall {
  const char* name;
  // Edits copies of the two descriptors: it may null a plane pointer or change a size or format,
  // but must leave the pixels alone, because those still belong to the caller's images.
  std::function<void(ImageDescriptor* src, ImageDescriptor* dst)> spoil;
};

// The first two entries do nothing, because ExpectRefused recognises them by index and passes null
// itself; they must stay in places 0 and 1. The size cases take off 2 so that the sides stay even
// (6 becomes 4, 4 becomes 2) and the mismatch between source and destination is the only thing
// wrong.
const BadCall kBadYuvCalls[] = {
    {"source null", [](ImageDescriptor*, ImageDescriptor*) {}},
    {"destination null", [](ImageDescriptor*, ImageDescriptor*) {}},
    {"source plane 0", [](ImageDescriptor* s, ImageDescriptor*) { s->plane[0] = nullptr; }},
    {"destination plane 0", [](ImageDescriptor*, ImageDescriptor* d) { d->plane[0] = nullptr; }},
    {"width", [](ImageDescriptor*, ImageDescriptor* d) { d->width -= 2; }},
    {"height", [](ImageDescriptor* s, ImageDescriptor*) { s->height -= 2; }},
};

// Calls `convert` with copies of the two descriptors, spoilt by each case; the
// first two cases pass a null pointer instead.
void ExpectRefused(const std::function<int(ImageDescriptor*, ImageDescriptor*)>& convert, ImageDescriptor* src,
                   ImageDescriptor* dst, const std::vector<BadCall>& cases) {
  // Taken through the unspoilt descriptor, so the real planes can still be checked after a case
  // has nulled a pointer in its copy.
  const auto before = Snapshot(*dst);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Fresh copies for each case, so that one fault does not carry over into the next and hide
    // which argument was refused.
    ImageDescriptor s = *src, d = *dst;
    cases[i].spoil(&s, &d);
    const int result = convert(i == 0 ? nullptr : &s, i == 1 ? nullptr : &d);
    EXPECT_EQ(result, kRefocusBadArgument) << cases[i].name;
    EXPECT_EQ(Snapshot(*dst), before) << cases[i].name;
  }
}

// Appends the extra cases after the shared ones; putting them in front would move the two
// null-pointer cases away from the indexes ExpectRefused tests for.
std::vector<BadCall> WithCases(std::vector<BadCall> extra) {
  std::vector<BadCall> all(std::begin(kBadYuvCalls), std::end(kBadYuvCalls));
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

TEST(ColourConvert, RefusesBadArgumentsToTheBgrConversions) {
  ScopedImage bgr(6, 4, kPixelFormatBgr);
  FillRandom(bgr.get(), 4);
  // A missing chroma plane is refused rather than written through or read.
  const auto dropChroma = [](bool onSource, bool last) {
    // The flags are captured by value, because the returned function runs after this call has
    // ended.
    return [onSource, last](ImageDescriptor* s, ImageDescriptor* d) {
      ImageDescriptor* image = onSource ? s : d;
      // The condition groups as (last and I420), so plane 2 is dropped only for I420. For the
      // two-plane formats both cases null plane 1, which is their last chroma plane as well.
      image->plane[last && image->format == kPixelFormatI420 ? 2 : 1] = nullptr;
    };
  };
  for (const uint32_t format : {kPixelFormatNv21, kPixelFormatNv12, kPixelFormatI420}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    ScopedImage yuv(6, 4, format);
    ExpectRefused(
        ConvertBgrToYuv, bgr.get(), yuv.get(),
        WithCases({{"chroma plane 1", dropChroma(false, false)}, {"last chroma plane", dropChroma(false, true)}}));
    // The same image now becomes the source, so it gets random samples; up to here it was a
    // destination that had to stay unwritten.
    FillRandom(yuv.get(), 5);
    ScopedImage out(6, 4, kPixelFormatBgr);
    ExpectRefused(ConvertYuvToBgr, yuv.get(), out.get(),
                  WithCases({{"source chroma plane 1", dropChroma(true, false)},
                             {"last source chroma plane", dropChroma(true, true)}}));
  }
}

TEST(ColourConvert, ConvertsYuyvFramesBothWays) {
  ScopedImage nv12(20, 6, kPixelFormatNv12), yuyv(20, 6, kPixelFormatYuyv), back(20, 6, kPixelFormatNv12);
  FillRandom(nv12.get(), 6);
  ASSERT_EQ(ConvertNv12ToYuyv(nv12.get(), yuyv.get()), kRefocusOk);
  for (int32_t x = 0; x < 10; ++x) {
    // Row 3 takes chroma row 3 / 2 = 1, hence one NV12 pitch on the right. Byte 4x + 1 of a YUYV
    // row is the U of pair x, found at byte 2x in NV12.
    EXPECT_EQ(yuyv->plane[0][yuyv->pitch[0] * 3 + 4 * x + 1], nv12->plane[1][nv12->pitch[1] + 2 * x]);
  }
  // The way back must restore the first image exactly: both rows of a pair carry the same chroma,
  // and the mean of two equal values is that value.
  ASSERT_EQ(ConvertYuyvToNv12(yuyv.get(), back.get()), kRefocusOk);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(back->plane[0][r * back->pitch[0] + x], nv12->plane[0][r * nv12->pitch[0] + x]);
    }
  }
  for (int32_t j = 0; j < 3; ++j) {
    // 20 bytes are the 10 interleaved pairs of one chroma row.
    for (int32_t b = 0; b < 20; ++b) {
      ASSERT_EQ(back->plane[1][j * back->pitch[1] + b], nv12->plane[1][j * nv12->pitch[1] + b]);
    }
  }
}

TEST(ColourConvert, RefusesBadArgumentsToTheYuyvConversions) {
  ScopedImage nv12(8, 4, kPixelFormatNv12), yuyv(8, 4, kPixelFormatYuyv);
  FillRandom(nv12.get(), 7);
  FillRandom(yuyv.get(), 8);
  // Relabels one side without touching its planes. Unlike the BGR conversions, which disregard the
  // label of the BGR side, these two require the exact format on both sides.
  const auto setFormat = [](uint32_t format, bool onSource) {
    return [format, onSource](ImageDescriptor* s, ImageDescriptor* d) { (onSource ? s : d)->format = format; };
  };
  ExpectRefused(ConvertYuyvToNv12, yuyv.get(), nv12.get(),
                WithCases({{"YUYV format", setFormat(kPixelFormatUyvy, true)},
                           {"NV12 format", setFormat(kPixelFormatNv21, false)},
                           {"NV12 plane 1", [](ImageDescriptor*, ImageDescriptor* d) { d->plane[1] = nullptr; }}}));
  // The roles are reversed from the call above, so the flag that selects the source is flipped in
  // both format cases, and the missing chroma plane is now on the source.
  ExpectRefused(ConvertNv12ToYuyv, nv12.get(), yuyv.get(),
                WithCases({{"YUYV format", setFormat(kPixelFormatUyvy, false)},
                           {"NV12 format", setFormat(kPixelFormatNv21, true)},
                           {"NV12 plane 1", [](ImageDescriptor* s, ImageDescriptor*) { s->plane[1] = nullptr; }}}));
}

// YV12 stores V before U, so the I420 view has to exchange planes 1 and 2 together with their
// pitches. The pixels stay where they are and must outlive the view.
TEST(ViewYv12AsI420, RelabelsWithoutCopying) {
  ScopedImage yv12(6, 4, kPixelFormatYv12);
  FillRandom(yv12.get(), 10);
  const auto pixels = Snapshot(*yv12);
  ImageDescriptor view{};
  ASSERT_EQ(ViewYv12AsI420(yv12.get(), &view), kRefocusOk);
  EXPECT_EQ(view.format, kPixelFormatI420);
  EXPECT_EQ(view.width, 6);
  EXPECT_EQ(view.height, 4);
  EXPECT_EQ(view.plane[0], yv12->plane[0]);
  EXPECT_EQ(view.plane[1], yv12->plane[2]);
  EXPECT_EQ(view.plane[2], yv12->plane[1]);
  EXPECT_EQ(view.plane[3], nullptr);
  EXPECT_EQ(view.pitch[0], yv12->pitch[0]);
  EXPECT_EQ(view.pitch[1], yv12->pitch[2]);
  EXPECT_EQ(view.pitch[2], yv12->pitch[1]);
  EXPECT_EQ(Snapshot(*yv12), pixels);

  // Converting the view reads U from the YV12 image's plane 2, V from plane 1.
  ScopedImage bgr(6, 4, kPixelFormatBgr), expected(6, 4, kPixelFormatBgr);
  ASSERT_EQ(ConvertYuvToBgr(&view, bgr.get()), kRefocusOk);
  ConvertI420ToBgr(yv12->plane[0], yv12->pitch[0], yv12->plane[2], yv12->pitch[2], yv12->plane[1], yv12->pitch[1], 6, 4,
                   expected->plane[0], expected->pitch[0]);
  EXPECT_EQ(Snapshot(*bgr), Snapshot(*expected));

  // The view may replace the record it was made from.
  ImageDescriptor same = *yv12;
  // Source and result are one record here, so both chroma entries have to be read before either is
  // overwritten.
  ASSERT_EQ(ViewYv12AsI420(&same, &same), kRefocusOk);
  EXPECT_EQ(same.plane[1], yv12->plane[2]);
  EXPECT_EQ(same.pitch[1], yv12->pitch[2]);

  // Starts zeroed, so a plane pointer that is still null at the end shows that the refused calls
  // stored nothing in it.
  ImageDescriptor untouched{};
  EXPECT_EQ(ViewYv12AsI420(nullptr, &untouched), kRefocusBadArgument);
  EXPECT_EQ(ViewYv12AsI420(yv12.get(), nullptr), kRefocusBadArgument);
  EXPECT_EQ(ViewYv12AsI420(&view, &untouched), kRefocusBadArgument) << "an I420 image is not relabelled";
  EXPECT_EQ(untouched.plane[0], nullptr);
}

}  // namespace
