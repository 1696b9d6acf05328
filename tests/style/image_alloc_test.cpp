/*
 * Checks how ImageAlloc places all planes of a format in one block, and what it leaves alone.
 * Every record starts with marker values, so a field that was set, cleared or never touched can be
 * told apart. A table gives the expected size, pitches and plane offsets for each format. The
 * remaining tests separate refused arguments, which change nothing, from a failed allocation,
 * which clears plane 0, and show that freeing may be repeated.
 */
#include "style/image_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "style/style_result.h"

namespace {

// Only compared, never read through or freed.
uint8_t* const kSentinel = reinterpret_cast<uint8_t*>(uintptr_t{0x5A5A50});
constexpr int32_t kSentinelPitch = 77;

ImageDescriptor Sentinels() {
  ImageDescriptor d{};
  d.format = 0x999;
  d.width = d.height = -7;
  for (int p = 0; p < 4; ++p) {
    d.plane[p] = kSentinel;
    d.pitch[p] = kSentinelPitch;
  }
  return d;
}

struct LayoutCase {
  uint32_t format;
  // With even set, both sides are rounded down to even numbers before the layout: 5 x 3 becomes 4
  // x 2.
  int32_t width, height, even;
  int32_t outWidth, outHeight;
  int32_t pitch0;
  int64_t offset1;  // -1: no plane 1 (null, pitch 0); -2: kept
  int32_t pitch1;
  int64_t offset2;  // as offset1
  int32_t pitch2;
  // Bytes from the start of plane 0 to the end of the last plane.
  size_t blockBytes;
};

// Both are negative, so neither can be mistaken for a real offset.
constexpr int64_t kNone = -1, kKept = -2;

// A pitch is the row's byte count rounded up to a multiple of 4: 3 pixels of Int16 take 6 bytes
// and get 8. For I420, 7 x 5 is evened to 6 x 4: luma takes 8 * 4 = 32 bytes, and each chroma
// plane 4 * 2 = 8, placed at 32 and 40, which ends the block at 48.
const LayoutCase kLayouts[] = {
    {kPixelFormatGray, 5, 3, 1, 4, 2, 4, kNone, 0, kNone, 0, 8},
    {kPixelFormatGray, 6, 3, 0, 6, 3, 8, kNone, 0, kNone, 0, 24},
    {kPixelFormatGray, 1, 1, 0, 1, 1, 4, kNone, 0, kNone, 0, 4},
    {kPixelFormatI420, 7, 5, 1, 6, 4, 8, 32, 4, 40, 4, 48},
    {kPixelFormatI422, 6, 4, 0, 6, 4, 8, 32, 4, 48, 4, 64},
    {kPixelFormatNv21, 8, 6, 0, 8, 6, 8, 48, 8, kKept, 0, 72},
    {kPixelFormatNv12, 9, 7, 1, 8, 6, 8, 48, 8, kKept, 0, 72},
    {kPixelFormatNv16, 8, 6, 0, 8, 6, 8, 48, 8, kKept, 0, 96},
    {kPixelFormatNv61, 6, 2, 0, 6, 2, 8, 16, 8, kKept, 0, 32},
    {kStyleFormatInt32x3, 10, 2, 0, 10, 2, 120, kNone, 0, kNone, 0, 240},
    {kStyleFormatInt32, 3, 2, 0, 3, 2, 12, kNone, 0, kNone, 0, 24},
    {kStyleFormatInt16, 3, 2, 0, 3, 2, 8, kNone, 0, kNone, 0, 16},
    {kPixelFormatBgr, 5, 2, 0, 5, 2, 16, kNone, 0, kNone, 0, 32},
    {kStyleFormatRgba, 3, 2, 0, 3, 2, 12, kNone, 0, kNone, 0, 24},
    {kStyleFormatBgra, 3, 2, 0, 3, 2, 12, kNone, 0, kNone, 0, 24},
    {kPixelFormatYuyv, 3, 2, 0, 3, 2, 8, kKept, 0, kKept, 0, 16},
    {kPixelFormatUyvy, 4, 2, 0, 4, 2, 8, kKept, 0, kKept, 0, 16},
};

void ExpectPlane(const ImageDescriptor& d, int p, int64_t offset, int32_t pitch) {
  if (offset == kKept) {
    EXPECT_EQ(d.plane[p], kSentinel) << "plane " << p;
    EXPECT_EQ(d.pitch[p], kSentinelPitch) << "plane " << p;
  } else if (offset == kNone) {
    EXPECT_EQ(d.plane[p], nullptr) << "plane " << p;
    EXPECT_EQ(d.pitch[p], 0) << "plane " << p;
  } else {
    // The address of the block differs from run to run, so planes are measured from plane 0.
    EXPECT_EQ(d.plane[p] - d.plane[0], offset) << "plane " << p;
    EXPECT_EQ(d.pitch[p], pitch) << "plane " << p;
  }
}

TEST(ImageAlloc, LaysOutEveryFormatInOneBlock) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << std::dec << " " << c.width << "x"
                                    << c.height);
    ImageDescriptor d = Sentinels();
    ASSERT_EQ(ImageAlloc(nullptr, c.width, c.height, c.format, &d, c.even), kStyleOk);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.width, c.outWidth);
    EXPECT_EQ(d.height, c.outHeight);
    EXPECT_EQ(d.pitch[0], c.pitch0);
    ExpectPlane(d, 1, c.offset1, c.pitch1);
    ExpectPlane(d, 2, c.offset2, c.pitch2);
    EXPECT_EQ(d.plane[3], kSentinel);
    EXPECT_EQ(d.pitch[3], kSentinelPitch);
    // The whole layout is writable (the sanitizer build checks the block's end).
    std::memset(d.plane[0], 0x11, c.blockBytes);
    ImageFree(nullptr, &d);
    EXPECT_EQ(d.plane[0], nullptr);
    // Freeing clears the plane pointer but keeps the size.
    EXPECT_EQ(d.width, c.outWidth);
  }
}

TEST(ImageAlloc, RefusesWithoutTouchingTheRecord) {
  struct Case {
    int32_t width, height;
    uint32_t format;
    // With even set, a side of 1 rounds down to 0 and is refused, although a 1 x 1 gray picture is
    // accepted without it.
    int32_t even;
    int32_t result;
  } cases[] = {
      {0, 4, kPixelFormatGray, 0, kStyleBadArgument},   {4, -1, kPixelFormatGray, 0, kStyleBadArgument},
      {4, 4, kPixelFormatYv12, 0, kStyleUnsupported},   {4, 4, kPixelFormatRgb, 0, kStyleUnsupported},
      {4, 4, kPixelFormatGray16, 0, kStyleUnsupported}, {1, 4, kPixelFormatNv21, 1, kStyleBadArgument},
      {4, 1, kPixelFormatGray, 1, kStyleBadArgument},   {0, 0, 0x605, 1, kStyleBadArgument},
  };
  for (const Case& c : cases) {
    ImageDescriptor d = Sentinels();
    EXPECT_EQ(ImageAlloc(nullptr, c.width, c.height, c.format, &d, c.even), c.result) << c.width << "x" << c.height;
    // A refusal keeps even plane 0, so a record that already owns a block does not lose it.
    EXPECT_EQ(d.plane[0], kSentinel);
    EXPECT_EQ(d.width, -7);
  }
  EXPECT_EQ(ImageAlloc(nullptr, 4, 4, kPixelFormatGray, nullptr, 0), kStyleBadArgument);
}

TEST(ImageAlloc, OutOfMemoryLeavesOnlyPlaneZeroCleared) {
  ImageDescriptor d = Sentinels();
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(ImageAlloc(nullptr, 8, 6, kPixelFormatNv21, &d, 1), kStyleNoMemory);
  NuMemTestFailNth(nullptr, 0);
  // Plane 0 is cleared before the allocation result is known, and the other fields are written
  // only after it succeeds.
  EXPECT_EQ(d.plane[0], nullptr);
  EXPECT_EQ(d.plane[1], kSentinel);
  EXPECT_EQ(d.format, 0x999u);
  EXPECT_EQ(d.width, -7);
  // A size no address space holds is refused the same way.
  d = Sentinels();
  // One row would need 0x7FFFFFF0 * 12 = 25769803584 bytes, far beyond a 32-bit pitch. The size
  // must not wrap round to a small block.
  EXPECT_EQ(ImageAlloc(nullptr, 0x7FFFFFF0, 2, kStyleFormatInt32x3, &d, 0), kStyleNoMemory);
  EXPECT_EQ(d.plane[0], nullptr);
}

TEST(ImageAlloc, FreeingTwiceIsHarmless) {
  ImageDescriptor d{};
  ASSERT_EQ(ImageAlloc(nullptr, 16, 16, kPixelFormatGray, &d, 1), kStyleOk);
  ImageFree(nullptr, &d);
  ImageFree(nullptr, &d);
  // A null record is accepted as well.
  ImageFree(nullptr, nullptr);
  EXPECT_EQ(d.plane[0], nullptr);
  EXPECT_EQ(d.pitch[0], 16);
}

}  // namespace
