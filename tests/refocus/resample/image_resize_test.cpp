/*
 * Checks whole-image resizing plane by plane against reference filters, for several pixel formats,
 * with and without a task pool. Images are built over padded planes: sources are filled at random,
 * while destinations start from a known fill value so that untouched planes can be recognised.
 * Equal sizes must copy, including formats that are refused once the sizes differ. The remaining
 * tests cover refused descriptors and allocations that fail partway through an image, where the
 * planes already finished must be right and the later ones unchanged.
 */
#include "refocus/resample/image_resize.h"

#include <gtest/gtest.h>

#include <string>

#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/engine_resize_reference.h"
#include "support/test_image.h"
#include "taskpool/task_pool.h"

namespace {

using resizeref::Plane;
using testsupport::TestImage;

constexpr uint8_t kUnwritten = 0xA5;

// An image over padded planes of its own, random unless `seed` is 0.
TestImage MakeImage(uint32_t format, int32_t w, int32_t h, uint32_t seed) {
  // The 3 is the row padding. Tests that check for an untouched plane rebuild it with the same 3
  // and fill value, so these must change together.
  TestImage image(format, w, h, 3, kUnwritten);
  if (seed) image.fillRandom(seed);
  return image;
}

// Only pixels are compared, not padding. A mismatch ends this helper at the first wrong sample,
// but the calling test goes on.
void ExpectPixels(const Plane& d, const Plane& want, const std::string& what) {
  for (int32_t y = 0; y < want.height; ++y) {
    for (int32_t x = 0; x < want.width; ++x) {
      for (int32_t c = 0; c < want.channels; ++c) {
        ASSERT_EQ(d.at(x, y, c), want.at(x, y, c)) << what << " at (" << x << ", " << y << ") channel " << c;
      }
    }
  }
}

// What each plane of the resize holds: one-channel exact doublings take the
// replicate-and-average filter, YUYV its own, the rest bilinear.
Plane Expected(uint32_t format, const Plane& s, int32_t dw, int32_t dh) {
  // YUYV is decided first, so an exact doubling of it does not reach the one-channel rule. For
  // NV12 going from 10x6 to 20x12, the luma plane takes the doubling filter while the two-channel
  // chroma plane stays bilinear.
  if (format == kPixelFormatYuyv) return resizeref::Yuyv(s, dw, dh);
  if (s.channels == 1 && dw == 2 * s.width && dh == 2 * s.height) return resizeref::Upscale2x(s);
  return resizeref::Bilinear(s, dw, dh);
}

class ImageResize : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = TaskPoolCreate(nullptr, 4);
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override { TaskPoolDestroy(pool_); }
  TaskPool* pool_ = nullptr;
};

struct Sizes {
  int32_t sw, sh, dw, dh;
};

TEST_F(ImageResize, ResizesEveryPlaneOfEachFormat) {
  const uint32_t formats[] = {kPixelFormatBgr,  kPixelFormatGray, kPixelFormatNv12,
                              kPixelFormatNv21, kPixelFormatI420, kPixelFormatYuyv};
  // In order: a shrink, an exact doubling, an uneven enlargement, and a narrower but taller
  // result. Every side is even because the 4:2:0 formats refuse odd widths.
  const Sizes sizes[] = {{24, 16, 10, 6}, {10, 6, 20, 12}, {14, 10, 30, 22}, {8, 8, 2, 34}};
  uint32_t seed = 1;
  for (const uint32_t format : formats) {
    for (const Sizes& z : sizes) {
      for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
        // The seed starts at 1 and only grows, so it is never 0 and the source is always random.
        const TestImage src = MakeImage(format, z.sw, z.sh, seed += 4);
        TestImage dst = MakeImage(format, z.dw, z.dh, 0);
        ASSERT_EQ(ResizeImage(nullptr, pool, &src.image, &dst.image), kRefocusOk);
        for (size_t p = 0; p < src.planes.size(); ++p) {
          const Plane& s = src.planes[p];
          const std::string what = "format " + std::to_string(format) + " " + std::to_string(z.sw) + "x" +
                                   std::to_string(z.sh) + " -> " + std::to_string(z.dw) + "x" + std::to_string(z.dh) +
                                   " plane " + std::to_string(p) + (pool ? " pool" : " serial");
          // The size comes from the destination plane rather than the image, so subsampled chroma
          // is checked at its own size.
          ExpectPixels(dst.planes[p], Expected(format, s, dst.planes[p].width, dst.planes[p].height), what);
        }
      }
    }
  }
}

// Doubling an I420 image keeps every source sample at the even positions of
// all three planes; the NV12 chroma pairs go through the bilinear weights.
TEST_F(ImageResize, DoublingKeepsSourceSamplesWhereTheFilterReplicates) {
  const TestImage src = MakeImage(kPixelFormatI420, 12, 8, 77);
  TestImage dst = MakeImage(kPixelFormatI420, 24, 16, 0);
  ASSERT_EQ(ResizeImage(nullptr, pool_, &src.image, &dst.image), kRefocusOk);
  for (size_t p = 0; p < 3; ++p) {
    const Plane& s = src.planes[p];
    for (int32_t y = 0; y < s.height; ++y) {
      // Even columns of even rows must equal the source exactly; the samples between them are not
      // looked at here.
      for (int32_t x = 0; x < s.width; ++x) ASSERT_EQ(dst.planes[p].at(2 * x, 2 * y, 0), s.at(x, y, 0)) << p;
    }
  }
  TestImage nv12 = MakeImage(kPixelFormatNv12, 4, 2, 0);
  TestImage big = MakeImage(kPixelFormatNv12, 8, 4, 0);
  // The 4x2 image has a single row of two chroma pairs, whose first channel goes from 0 to 128.
  // Destination pair 1 has its centre at 1.5 / 2 - 0.5 = 0.25 between them, so the second sample
  // weighs 32 of 128 and the result is 128 x 32 / 128 = 32.
  nv12.planes[1].at(0, 0, 0) = 0;
  nv12.planes[1].at(1, 0, 0) = 128;
  ASSERT_EQ(ResizeImage(nullptr, nullptr, &nv12.image, &big.image), kRefocusOk);
  EXPECT_EQ(big.planes[1].at(1, 0, 0), 32);  // weights 96 and 32, not the mean 64
}

TEST_F(ImageResize, EqualSizesCopyEveryFormatCopyImageTakes) {
  // RGB, UYVY, I422, YV12 and NV16 are accepted here only because the sizes match; the next test
  // expects them to be refused when the sizes differ.
  const uint32_t formats[] = {kPixelFormatBgr,  kPixelFormatRgb,  kPixelFormatYuyv, kPixelFormatUyvy,
                              kPixelFormatI420, kPixelFormatI422, kPixelFormatYv12, kPixelFormatGray,
                              kPixelFormatNv12, kPixelFormatNv21, kPixelFormatNv16};
  for (const uint32_t format : formats) {
    const TestImage src = MakeImage(format, 10, 6, format);
    TestImage dst = MakeImage(format, 10, 6, 0);
    ASSERT_EQ(ResizeImage(nullptr, pool_, &src.image, &dst.image), kRefocusOk) << format;
    for (size_t p = 0; p < src.planes.size(); ++p) {
      ExpectPixels(dst.planes[p], src.planes[p], "copy of format " + std::to_string(format));
    }
  }
}

TEST_F(ImageResize, RefusesFormatsWithoutAResizePathWhenSizesDiffer) {
  const uint32_t formats[] = {kPixelFormatRgb,  kPixelFormatUyvy, kPixelFormatI422,   kPixelFormatYv12,
                              kPixelFormatNv16, kPixelFormatNv61, kPixelFormatGray16, 0x999};
  for (const uint32_t format : formats) {
    const TestImage src = MakeImage(format, 8, 6, 3);
    TestImage dst = MakeImage(format, 4, 4, 0);
    EXPECT_EQ(ResizeImage(nullptr, pool_, &src.image, &dst.image), kRefocusUnsupported) << format;
    // Whole buffers are compared, so a refused call may not have written even into the padding.
    for (const Plane& p : dst.planes) EXPECT_EQ(p.bytes, Plane(p.width, p.height, p.channels, 3, kUnwritten).bytes);
  }
}

TEST_F(ImageResize, RefusesBadDescriptors) {
  const TestImage src = MakeImage(kPixelFormatNv12, 8, 6, 3);
  TestImage dst = MakeImage(kPixelFormatNv12, 4, 4, 0);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, nullptr, &dst.image), kRefocusBadArgument);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &src.image, nullptr), kRefocusBadArgument);

  TestImage gray = MakeImage(kPixelFormatGray, 4, 4, 0);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &src.image, &gray.image), kRefocusBadArgument) << "formats differ";

  // A width of 5 cannot be split into whole 2x2 chroma blocks. It is tried on both sides, because
  // source and destination must each be checked.
  TestImage odd = MakeImage(kPixelFormatNv12, 5, 4, 0);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &src.image, &odd.image), kRefocusBadArgument) << "odd width";
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &odd.image, &dst.image), kRefocusBadArgument) << "odd source";

  TestImage noChroma = MakeImage(kPixelFormatNv12, 4, 4, 0);
  // Only the pointer in the descriptor is cleared; the plane's own storage stays with the test
  // image.
  noChroma.image.plane[1] = nullptr;
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &src.image, &noChroma.image), kRefocusBadArgument) << "missing plane";
  // This destination took part in the calls with a null source and with an odd source, and neither
  // may have written to it.
  EXPECT_EQ(dst.planes[0].bytes, Plane(4, 4, 1, 3, kUnwritten).bytes);

  // Zero columns must be refused as a bad argument, not treated as a resize with nothing to do.
  TestImage empty = MakeImage(kPixelFormatGray, 0, 4, 0);
  TestImage grayBig = MakeImage(kPixelFormatGray, 8, 8, 5);
  EXPECT_EQ(ResizeImage(nullptr, nullptr, &grayBig.image, &empty.image), kRefocusBadArgument) << "no columns";
}

// A block that cannot be had stops the resize at its plane; the planes before
// it are done, the later ones untouched, nothing stays allocated.
TEST_F(ImageResize, StopsAtThePlaneWhoseBlockCannotBeHad) {
  struct Failing {
    uint32_t format;
    long failAt;  // which allocation fails
    size_t planesDone;
  };
  // The table relies on one allocation per plane: when the second fails for NV21, the luma is done
  // and the chroma is not; when the third fails for I420, two planes are done. An extra allocation
  // inside the resize would shift these numbers.
  const Failing cases[] = {{kPixelFormatBgr, 1, 0},  {kPixelFormatGray, 1, 0}, {kPixelFormatYuyv, 1, 0},
                           {kPixelFormatNv21, 2, 1}, {kPixelFormatI420, 2, 1}, {kPixelFormatI420, 3, 2}};
  testsupport::BlockManager mm;
  for (const Failing& f : cases) {
    // The counts must hold for the serial and the pooled run alike.
    for (TaskPool* pool : {static_cast<TaskPool*>(nullptr), pool_}) {
      const TestImage src = MakeImage(f.format, 16, 12, 9);
      TestImage dst = MakeImage(f.format, 6, 4, 0);
      NuMemTestFailNth(mm.get(), f.failAt);
      EXPECT_EQ(ResizeImage(mm.get(), pool, &src.image, &dst.image), kRefocusNoMemory) << f.format;
      // The failure is turned off before the next round arms its own, since the manager is shared
      // by all cases.
      NuMemTestFailNth(mm.get(), 0);
      EXPECT_EQ(mm.inUse(), 0u);
      for (size_t p = 0; p < dst.planes.size(); ++p) {
        const Plane& d = dst.planes[p];
        if (p < f.planesDone) {
          ExpectPixels(d, Expected(f.format, src.planes[p], d.width, d.height), "finished plane");
        } else {
          // Planes from the failed one onwards must match a fresh plane byte for byte, padding
          // included.
          EXPECT_EQ(d.bytes, Plane(d.width, d.height, d.channels, 3, kUnwritten).bytes)
              << "format " << f.format << " plane " << p;
        }
      }
    }
  }
}

}  // namespace
