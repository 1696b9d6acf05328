/*
 * Checks how image planes are laid out, allocated, freed and copied. A format is mapped to a pixel
 * kind, the kind and width give the pitches, these give the block size, and the plane pointers are
 * then set into one block. AllocImagePlanes answers the block's size in bytes, or 0 on failure,
 * while SetPlanePointers and CopyImagePlanes answer 0 on success and 2 or 3 on refusal. The copy
 * tests use guarded buffers of the exact plane size, so a write past the end faults.
 */
#include "interface/image_planes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/nu_mem.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace {

// Frees the planes when the test ends, also after a failed ASSERT. It may run after a failed
// allocation or an earlier FreeImagePlanes, because both leave plane 0 null.
struct ImageOwner {
  ImageDescriptor image{};
  ImageOwner(uint32_t format, int32_t width, int32_t height) {
    image.format = format;
    image.width = width;
    image.height = height;
  }
  ~ImageOwner() { FreeImagePlanes(&image); }
};

// The format, size and alignment go in, and the rest is the expected layout. An alignment of 0
// leaves rows packed, as the shape's pitch of 142 shows.
struct LayoutCase {
  const char* name;
  uint32_t format;
  int32_t width, height;
  int32_t align;
  int32_t pitch[4];
  uint32_t size;
  size_t planeOffset[3];  // of planes 1 and 2 (and 3), 0 where absent
};

class AllocLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(AllocLayout, PitchesSizeAndPlanes) {
  const LayoutCase& c = GetParam();
  ImageOwner owner(c.format, c.width, c.height);
  ASSERT_EQ(AllocImagePlanes(&owner.image, static_cast<uint32_t>(c.align)), c.size);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(owner.image.pitch[i], c.pitch[i]) << "pitch " << i;
  ASSERT_NE(owner.image.plane[0], nullptr);
  for (int i = 1; i < 4; ++i) {
    // An offset of 0 can stand for an absent plane because a later plane cannot start where the
    // first one does.
    if (c.planeOffset[i - 1] == 0) {
      EXPECT_EQ(owner.image.plane[i], nullptr) << "plane " << i;
    } else {
      EXPECT_EQ(static_cast<size_t>(owner.image.plane[i] - owner.image.plane[0]), c.planeOffset[i - 1])
          << "plane " << i;
    }
  }
}

// The aligned rows round up: 101 BGR pixels take 303 bytes, so the pitch is 304 and three rows
// make 912; 10 YUYV pixels take 20 bytes, which become 32. For full HD NV21 the chroma starts
// after 1920 * 1080 = 2073600 bytes and adds 1920 * 540, for 3110400 in all.
INSTANTIATE_TEST_SUITE_P(
    Formats, AllocLayout,
    testing::Values(LayoutCase{"Shape", 0x701, 142, 142, 0, {142, 0, 0, 0}, 20164, {0, 0, 0}},
                    LayoutCase{"Nv21FullHd", 0x802, 1920, 1080, 0, {1920, 1920, 0, 0}, 3110400, {2073600, 0, 0}},
                    // Chroma of an odd height: 540 rows each.
                    LayoutCase{"I420OddHeight",
                               0x601,
                               64,
                               1081,
                               0,
                               {64, 32, 32, 0},
                               64 * 1081 + 2 * 32 * 540,
                               {64 * 1081, 64 * 1081 + 32 * 540, 0}},
                    LayoutCase{"BgrAligned", 0x201, 101, 3, 4, {304, 0, 0, 0}, 912, {0, 0, 0}},
                    LayoutCase{"YuyvAligned", 0x501, 10, 2, 16, {32, 0, 0, 0}, 64, {0, 0, 0}},
                    LayoutCase{"I422FullChroma", 0x603, 8, 4, 0, {8, 4, 4, 0}, 64, {32, 48, 0}},
                    LayoutCase{"Gray16", 0xC02, 5, 2, 0, {10, 0, 0, 0}, 20, {0, 0, 0}},
                    LayoutCase{"Depth16", 0xD0A, 5, 2, 0, {10, 0, 0, 0}, 20, {0, 0, 0}}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// Formats map to kinds and kinds to bits per pixel. Planar kinds such as 1 and 3 have 0 bits, as
// no single number describes their rows, and the unknown format 0x123 gives kind 0.
TEST(ImagePlanes, KindsAndBits) {
  const struct {
    uint32_t format;
    int32_t kind, bits;
  } cases[] = {{0x802, 1, 0},    {0x801, 2, 0},    {0x601, 3, 0},    {0x605, 4, 0},    {0x501, 5, 0},
               {0x603, 6, 0},    {0x602, 7, 0},    {0x604, 8, 0},    {0x805, 9, 0},    {0x302, 128, 32},
               {0x304, 129, 32}, {0x201, 130, 24}, {0x204, 131, 24}, {0x101, 132, 16}, {0x105, 133, 16},
               {0x701, 134, 8},  {0xC02, 135, 16}, {0xD01, 136, 0},  {0xD08, 143, 0},  {0xD09, 144, 16},
               {0xD0C, 147, 16}, {0x305, 148, 32}, {0xE01, 149, 0},  {0xE81, 150, 16}, {0x123, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatToPixelKind(c.format), c.kind) << std::hex << c.format;
    EXPECT_EQ(PixelKindBits(c.kind), c.bits) << c.kind;
  }
}

TEST(ImagePlanes, PitchRules) {
  // Starts at 7 so that a zero found later was written by the call and is not left from the start.
  int32_t pitch[4] = {7, 7, 7, 7};
  ComputePitches(101, FormatToPixelKind(0x201), pitch, 4, 1);
  EXPECT_EQ(pitch[0], 304);
  // A negative alignment is refused by zeroing the pitches, which also clears the 304 from the
  // call before.
  ComputePitches(100, FormatToPixelKind(0x601), pitch, -1, 1);
  EXPECT_EQ(pitch[0], 0);
  EXPECT_EQ(pitch[1], 0);
  // This kind has no bits per pixel, so no pitch can be worked out and it stays 0.
  ComputePitches(100, FormatToPixelKind(0xD01), pitch, 0, 1);
  EXPECT_EQ(pitch[0], 0);
  EXPECT_EQ(ImageBufferSize(100, 10, FormatToPixelKind(0xE01), pitch), 0u);
  // A block beyond 32 bits is no block.
  const int32_t huge[4] = {1 << 30, 0, 0, 0};
  // Rows of 2^30 bytes times 8 make 2^33, more than the uint32_t result can hold.
  EXPECT_EQ(ImageBufferSize(1 << 30, 8, FormatToPixelKind(0x701), huge), 0u);
}

TEST(ImagePlanes, SetPlanePointersResults) {
  uint8_t block[64];
  uint8_t* planes[4];
  // Kind 1 is NV21: four luma rows of 8 bytes fill the first 32, so the chroma plane starts at
  // block + 32.
  const int32_t pitch[4] = {8, 8, 0, 0};
  EXPECT_EQ(SetPlanePointers(8, 4, 1, nullptr, pitch, planes), 2);
  // The kind has no plane layout here, and the pointers are nulled so that no stale address
  // remains.
  EXPECT_EQ(SetPlanePointers(8, 4, 136, block, pitch, planes), 3);
  EXPECT_EQ(planes[0], nullptr);
  ASSERT_EQ(SetPlanePointers(8, 4, 1, block, pitch, planes), 0);
  EXPECT_EQ(planes[1], block + 32);
}

TEST(ImagePlanes, CallerPitchesAreKeptAndChecked) {
  ImageOwner owner(0x802, 16, 4);
  owner.image.pitch[0] = 32;
  owner.image.pitch[1] = 24;
  // Pitches that are already set are used instead of computed ones: four luma rows of 32 and two
  // chroma rows of 24 make 176 bytes, with the chroma at 128.
  ASSERT_EQ(AllocImagePlanes(&owner.image, 0), 32u * 4 + 24u * 2);
  EXPECT_EQ(owner.image.plane[1] - owner.image.plane[0], 128);
  // A pitch shorter than its row is refused, not allocated short.
  ImageOwner shortRows(0x802, 16, 4);
  shortRows.image.pitch[0] = 16;
  // An NV21 chroma row is as wide as the luma row, so it needs 16 bytes and 8 is too short.
  shortRows.image.pitch[1] = 8;
  EXPECT_EQ(AllocImagePlanes(&shortRows.image, 0), 0u);
  EXPECT_EQ(shortRows.image.plane[0], nullptr);
  EXPECT_EQ(shortRows.image.width, 16);
  EXPECT_EQ(AllocImagePlanes(nullptr, 0), 0u);
}

TEST(ImagePlanes, AllocationFailureKeepsTheDescriptor) {
  ImageOwner owner(0x701, 142, 142);
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(AllocImagePlanes(&owner.image, 0), 0u);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(owner.image.plane[0], nullptr);
  // The format and size survive the failure, so the caller can try again with the same descriptor.
  EXPECT_EQ(owner.image.format, 0x701u);
  EXPECT_EQ(owner.image.width, 142);
}

TEST(ImagePlanes, FreeClearsTheDescriptor) {
  ImageDescriptor empty{};
  empty.format = 0x701;
  empty.width = 3;
  // No planes are attached, yet the whole descriptor is cleared, format and size included.
  FreeImagePlanes(&empty);
  EXPECT_EQ(empty.format, 0u);
  EXPECT_EQ(empty.width, 0);
  FreeImagePlanes(nullptr);
  ImageOwner owner(0x802, 8, 8);
  ASSERT_GT(AllocImagePlanes(&owner.image, 0), 0u);
  FreeImagePlanes(&owner.image);
  EXPECT_EQ(owner.image.plane[0], nullptr);
  EXPECT_EQ(owner.image.pitch[0], 0);
}

// An NV21 picture over guarded planes of exactly rows x pitch bytes.
struct GuardedNv21 {
  // The buffers come first because the image points into them. Both are filled with 0xAA, which
  // makes bytes that a copy did not touch recognisable.
  GuardedBuffer luma, chroma;
  ImageDescriptor image;
  GuardedNv21(int32_t width, int32_t height, int32_t pitch)
      : luma(static_cast<size_t>(pitch) * height), chroma(static_cast<size_t>(pitch) * (height / 2)) {
    image = ImageDescriptor{0x802, width, height, {luma.data(), chroma.data(), nullptr, nullptr}, {pitch, pitch, 0, 0}};
    std::memset(luma.data(), 0xAA, luma.size());
    std::memset(chroma.data(), 0xAA, chroma.size());
  }
};

TEST(CopyImagePlanes, RowsGoToEachSidesOwnPitch) {
  // The image is 30 pixels wide in each; the source keeps rows 32 apart. Copying 32 bytes a row
  // would run past the end of the narrow destination, whose rows are exactly 30.
  GuardedNv21 src(30, 6, 32), wide(30, 6, 48), narrow(30, 6, 30);
  FillRandomBytes(src.luma.data(), src.luma.size(), 1);
  FillRandomBytes(src.chroma.data(), src.chroma.size(), 2);
  // Wider and narrower pitches than the source's: rows land where the
  // destination's own pitch puts them, and nothing past its planes is written
  // (the guard pages would fault).
  for (GuardedNv21* dst : {&wide, &narrow}) {
    const ImageDescriptor before = dst->image;
    ASSERT_EQ(CopyImagePlanes(&src.image, &dst->image, 0), 0);
    // Copying fills pixels only: the destination keeps its own pitches and pointers, byte for
    // byte.
    EXPECT_EQ(std::memcmp(&before, &dst->image, sizeof before), 0) << "the destination's record changed";
    for (int32_t y = 0; y < 6; ++y) {
      ASSERT_EQ(std::memcmp(dst->luma.data() + y * dst->image.pitch[0], src.luma.data() + y * 32, 30), 0) << y;
    }
    for (int32_t y = 0; y < 3; ++y) {
      ASSERT_EQ(std::memcmp(dst->chroma.data() + y * dst->image.pitch[1], src.chroma.data() + y * 32, 30), 0) << y;
    }
  }
  // The padding of the wide destination is untouched.
  EXPECT_EQ(wide.luma.data()[40], 0xAA);
}

TEST(CopyImagePlanes, RefusalsWriteNothing) {
  GuardedNv21 src(16, 4, 16), dst(16, 4, 16);
  FillRandomBytes(src.luma.data(), src.luma.size(), 3);
  const std::vector<uint8_t> before(dst.luma.data(), dst.luma.data() + dst.luma.size());

  ImageDescriptor otherFormat = dst.image;
  otherFormat.format = 0x801;
  ImageDescriptor otherSize = dst.image;
  otherSize.width = 14;
  ImageDescriptor shortPitch = dst.image;
  shortPitch.pitch[0] = 8;
  ImageDescriptor noChroma = dst.image;
  noChroma.plane[1] = nullptr;
  ImageDescriptor noLuma = dst.image;
  noLuma.plane[0] = nullptr;
  // Each descriptor is the good destination with one thing wrong. They still point at its planes,
  // so pixels written before a refusal would show in the comparison at the end.
  for (ImageDescriptor* d : {&otherFormat, &otherSize, &shortPitch, &noChroma, &noLuma}) {
    const ImageDescriptor record = *d;
    EXPECT_EQ(CopyImagePlanes(&src.image, d, 0), 2);
    EXPECT_EQ(std::memcmp(&record, d, sizeof record), 0);
  }
  EXPECT_EQ(CopyImagePlanes(nullptr, &dst.image, 0), 2);
  EXPECT_EQ(CopyImagePlanes(&src.image, nullptr, 0), 2);
  ImageDescriptor depth = src.image, depthDst = dst.image;
  // Both sides get the same format so that they match, and the refusal is 3 for the format itself,
  // not 2 for a mismatch.
  depth.format = depthDst.format = 0xD01;
  EXPECT_EQ(CopyImagePlanes(&depth, &depthDst, 0), 3);
  EXPECT_EQ(std::vector<uint8_t>(dst.luma.data(), dst.luma.data() + dst.luma.size()), before);
}

TEST(CopyImagePlanes, WholeBlockOfTwoImagesMadeHere) {
  ImageOwner a(0x601, 8, 6), b(0x601, 8, 6);
  const uint32_t size = AllocImagePlanes(&a.image, 0);
  ASSERT_EQ(AllocImagePlanes(&b.image, 0), size);
  FillRandomBytes(a.image.plane[0], size, 4);
  // With 1 as the last argument the copy takes the whole block. That suits these two because each
  // was allocated as one block with equal pitches: 48 luma bytes and twice 12 of chroma, 72 in
  // all.
  ASSERT_EQ(CopyImagePlanes(&a.image, &b.image, 1), 0);
  EXPECT_EQ(std::memcmp(a.image.plane[0], b.image.plane[0], size), 0);
}

}  // namespace
