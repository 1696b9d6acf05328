#include "refine/mask/merge_masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "refocus/image/refocus_result.h"
#include "support/random_bytes.h"
#include "support/test_image.h"

namespace {

// A gray plane of its own, with a pitch wider than the row.
struct GrayImage : testsupport::TestImage {
  GrayImage(int32_t w, int32_t h, uint8_t fill = 0) : TestImage(kPixelFormatGray, w, h, 3, fill) {}
  uint8_t& at(int32_t x, int32_t y) { return planes[0].at(x, y); }
  std::vector<uint8_t>& pixels() { return planes[0].bytes; }
};

struct MergeCase {
  int a, b, c;  // c < 0: no third mask
  int expected;
};

TEST(MergeMasks, ScreenIsKeptWithinTheBandAroundTheFirstMask) {
  const MergeCase cases[] = {
      {0, 0, -1, 0},         // screen 1, limited to 2A = 0: dark areas stay dark
      {0, 255, -1, 0},       // even under a white second estimate
      {255, 0, -1, 255},     // bright areas stay bright
      {100, 200, -1, 200},   // screen 222, limited to 2A
      {200, 10, -1, 203},    // screen 255 - (55 * 245 >> 8), inside the band
      {128, 128, -1, 192},   // the division is by 256, not 255
      {10, 0, -1, 11},       // screen 11, inside [-235, 20]
      {100, 200, 150, 233},  // A = c: screen 255 - (105 * 55 >> 8), band [45, 300]
      {150, 200, 100, 233},  // a brighter than c: A = a
      {0, 0, 255, 255},      // c lifts both the screen and the band
  };
  for (const MergeCase& m : cases) {
    GrayImage a(1, 1, uint8_t(m.a)), b(1, 1, uint8_t(m.b)), c(1, 1, uint8_t(m.c)), out(1, 1);
    ASSERT_EQ(MergeMasks(&a.image, &b.image, &out.image, m.c >= 0 ? &c.image : nullptr), kRefocusOk);
    EXPECT_EQ(out.at(0, 0), m.expected) << m.a << " " << m.b << " " << m.c;
  }
}

// Every pixel of padded planes, in place into a, with and without c.
TEST(MergeMasks, MergesEveryPixelInPlaceAndLeavesThePaddingAlone) {
  const int32_t w = 37, h = 11;
  for (bool withC : {false, true}) {
    GrayImage a(w, h), b(w, h), c(w, h);
    FillRandomBytes(a.pixels().data(), a.pixels().size(), 1);
    FillRandomBytes(b.pixels().data(), b.pixels().size(), 2);
    FillRandomBytes(c.pixels().data(), c.pixels().size(), 3);
    GrayImage expected = a;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        int32_t A = a.at(x, y);
        if (withC && c.at(x, y) > A) A = c.at(x, y);
        const int32_t t = 255 - (((255 - A) * (255 - b.at(x, y))) >> 8);
        expected.at(x, y) = uint8_t(t > 2 * A ? 2 * A : t);
      }
    }
    ASSERT_EQ(MergeMasks(&a.image, &b.image, &a.image, withC ? &c.image : nullptr), kRefocusOk);
    EXPECT_EQ(a.pixels(), expected.pixels()) << withC;
  }
}

TEST(MergeMasks, RefusedCallsWriteNothing) {
  GrayImage a(8, 4, 10), b(8, 4, 20), c(8, 4, 30), out(8, 4, 77);
  GrayImage narrow(7, 4), short_(8, 3);
  ImageDescriptor bgr = b.image;
  bgr.format = kPixelFormatBgr;
  ImageDescriptor noPlane = b.image;
  noPlane.plane[0] = nullptr;
  struct Call {
    const ImageDescriptor *a, *b;
    ImageDescriptor* dst;
    const ImageDescriptor* c;
  };
  const Call calls[] = {
      {nullptr, &b.image, &out.image, nullptr},     {&a.image, nullptr, &out.image, nullptr},
      {&a.image, &b.image, nullptr, nullptr},       {&a.image, &narrow.image, &out.image, nullptr},
      {&a.image, &b.image, &short_.image, nullptr}, {&a.image, &b.image, &out.image, &narrow.image},
      {&a.image, &bgr, &out.image, nullptr},        {&bgr, &a.image, &out.image, nullptr},
      {&a.image, &noPlane, &out.image, nullptr},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(MergeMasks(call.a, call.b, call.dst, call.c), kRefocusBadArgument);
  }
  EXPECT_EQ(out.pixels(), std::vector<uint8_t>(out.pixels().size(), 77));

  // The formats of dst and c are not checked.
  ImageDescriptor dstOther = out.image, cOther = c.image;
  dstOther.format = kPixelFormatNv12;
  cOther.format = kPixelFormatBgr;
  EXPECT_EQ(MergeMasks(&a.image, &b.image, &dstOther, &cOther), kRefocusOk);
}

}  // namespace
