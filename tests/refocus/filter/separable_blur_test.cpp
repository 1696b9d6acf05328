#include "refocus/filter/separable_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/filter/gaussian_taps.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"
#include "support/yuv420_planes.h"

namespace {

// The blur of one sample straight from the kernel's definition: the 2D sum of
// products over clamped positions with a single rounding at the end.
uint8_t ReferenceSample(const uint8_t* plane, int32_t pitch, int32_t count, int32_t step, int32_t height, int32_t x,
                        int32_t c, int32_t y, const uint8_t* taps, int radius, int shift) {
  auto tap = [&](int d) { return uint32_t{taps[radius - std::abs(d)]}; };
  uint32_t sum = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    const int32_t sy = std::min(std::max(y + dy, 0), height - 1);
    uint32_t row = 0;
    for (int dx = -radius; dx <= radius; ++dx) {
      const int32_t sx = std::min(std::max(x + dx, 0), count - 1);
      row += tap(dx) * plane[sy * pitch + sx * step + c];
    }
    sum += tap(dy) * row;
  }
  return static_cast<uint8_t>((sum + (1u << (shift - 1))) >> shift);
}

// Every plane of the reference blur of src, in dst's layout.
void ReferenceBlur(const ImageDescriptor& src, ImageDescriptor* want, const uint8_t* luma, const uint8_t* chroma) {
  const int32_t w = src.width;
  const int32_t h = src.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      want->plane[0][y * want->pitch[0] + x] =
          ReferenceSample(src.plane[0], src.pitch[0], w, 1, h, x, 0, y, luma, 4, 16);
  const bool interleaved = src.format != kPixelFormatI420;
  for (int p = 1; p <= (interleaved ? 1 : 2); ++p)
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x)
        for (int32_t c = 0; c < (interleaved ? 2 : 1); ++c) {
          const int32_t step = interleaved ? 2 : 1;
          want->plane[p][y * want->pitch[p] + x * step + c] =
              ReferenceSample(src.plane[p], src.pitch[p], w / 2, step, h / 2, x, c, y, chroma, 2, 8);
        }
}

struct Workspace {
  // Rings for exactly `bands` luma bands, the widest plane step; a band
  // writing past its share faults at the end of the last one.
  Workspace(TaskPool* pool, int32_t width, MemMgr mm = nullptr, int32_t bands = 4)
      : scratch(size_t(bands) * kBlur9RingBytesPerSample * std::max(width, 1)) {
    ws = BandWorkspace{mm, pool, nullptr, 0, scratch.data()};
  }
  ~Workspace() {
    ws.scratch = nullptr;  // owned by the guarded buffer
    BandWorkspaceRelease(&ws);
  }
  GuardedBuffer scratch;
  BandWorkspace ws;
};

struct BlurCase {
  uint32_t format;
  int32_t width, height, level, bands;
};

class SeparableBlur : public ::testing::TestWithParam<BlurCase> {};

TEST_P(SeparableBlur, EqualsTheKernelSumWithAndWithoutAPool) {
  const BlurCase c = GetParam();
  uint8_t luma[5];
  uint8_t chroma[3];
  GaussianLevelTaps(c.level, luma, chroma);
  ScopedImage src(c.width, c.height, c.format);
  FillYuv420Random(*src, uint32_t(c.width * 7 + c.height + c.level));
  ScopedImage want(c.width, c.height, c.format);
  ReferenceBlur(*src, want.get(), luma, chroma);

  ScopedTaskPool pool;
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    Workspace ws(p, c.width, nullptr, c.bands);
    ScopedImage got(c.width, c.height, c.format);
    ASSERT_EQ(SeparableBlurImage(&ws.ws, c.bands, src.get(), got.get(), luma, chroma), kRefocusOk);
    SCOPED_TRACE(p ? "pool" : "no pool");
    ExpectSameYuv420(*got, *want);
  }
}

std::string SeparableBlurName(const BlurCase& c) {
  return testsupport::PixelFormatName(c.format) + "_" + testsupport::SizeName(c.width, c.height) + "_Level" +
         std::to_string(c.level) + "_Bands" + std::to_string(c.bands);
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const BlurCase& c, std::ostream* out) { *out << SeparableBlurName(c); }

INSTANTIATE_TEST_SUITE_P(
    Images, SeparableBlur,
    ::testing::Values(BlurCase{kPixelFormatNv12, 64, 48, 256, 4}, BlurCase{kPixelFormatNv21, 38, 30, 640, 4},
                      BlurCase{kPixelFormatI420, 46, 34, 192, 4}, BlurCase{kPixelFormatNv12, 20, 26, 512, 3},
                      BlurCase{kPixelFormatI420, 18, 22, 128, 7}, BlurCase{kPixelFormatNv12, 2, 2, 640, 4},
                      BlurCase{kPixelFormatI420, 6, 4, 384, 4}, BlurCase{kPixelFormatNv21, 10, 6, 64, 1},
                      BlurCase{kPixelFormatNv12, 4, 12, 16, 4}),
    testsupport::NamedBy(&SeparableBlurName));

// Both kernels sum to a power of two and the edges repeat, so nothing moves.
TEST(SeparableBlurImage, KeepsAUniformImageUniform) {
  for (const uint32_t format : {kPixelFormatNv12, kPixelFormatI420}) {
    ScopedImage src(22, 14, format);
    const int planes = format == kPixelFormatI420 ? 3 : 2;
    for (int p = 0; p < planes; ++p)
      std::fill(src->plane[p], src->plane[p] + src->pitch[p] * (p ? 7 : 14), uint8_t(200 + 20 * p));
    ScopedImage got(22, 14, format);
    ScopedTaskPool pool;
    Workspace ws(pool.get(), 22);
    uint8_t luma[5];
    uint8_t chroma[3];
    GaussianLevelTaps(640, luma, chroma);
    ASSERT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), got.get(), luma, chroma), kRefocusOk);
    ExpectSameYuv420(*got, *src);
  }
}

// A single bright row spreads exactly by the taps; rounding is half up.
TEST(SeparableBlurImage, RoundsTheColumnSumHalfUp) {
  const uint8_t luma[5] = {0, 0, 0, 1, 254};
  const uint8_t chroma[3] = {0, 1, 14};
  ScopedImage src(8, 8, kPixelFormatNv12);
  for (int x = 0; x < 8; ++x) src->plane[0][3 * src->pitch[0] + x] = 128;
  src->plane[1][1 * src->pitch[1] + 2] = 8;  // U of pair 1, chroma row 1
  ScopedImage got(8, 8, kPixelFormatNv12);
  Workspace ws(nullptr, 8);
  ASSERT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), got.get(), luma, chroma), kRefocusOk);
  // Row 2: 128 x 256 x 1 / 65536 = 0.5, rounded up to 1; row 3: 127.0 -> 127.
  EXPECT_EQ(got->plane[0][2 * got->pitch[0] + 4], 1);
  EXPECT_EQ(got->plane[0][3 * got->pitch[0] + 4], 127);
  EXPECT_EQ(got->plane[0][1 * got->pitch[0] + 4], 0);
  // 8 x 14 x 14 / 256 = 6.1 -> 6; a side neighbour 8 x 14 / 256 = 0.44 -> 0;
  // the V byte beside it is not touched by U.
  EXPECT_EQ(got->plane[1][1 * got->pitch[1] + 2], 6);
  EXPECT_EQ(got->plane[1][1 * got->pitch[1] + 0], 0);
  EXPECT_EQ(got->plane[1][1 * got->pitch[1] + 3], 0);
}

TEST(SeparableBlurImage, RejectsBadArguments) {
  const uint8_t luma[5] = {0, 0, 0, 1, 254};
  const uint8_t chroma[3] = {0, 0, 16};
  ScopedImage src(8, 8, kPixelFormatNv12);
  ScopedImage dst(8, 8, kPixelFormatNv12);
  Workspace ws(nullptr, 8);
  EXPECT_EQ(SeparableBlurImage(nullptr, 4, src.get(), dst.get(), luma, chroma), kRefocusBadArgument);
  EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, nullptr, dst.get(), luma, chroma), kRefocusBadArgument);
  EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), nullptr, luma, chroma), kRefocusBadArgument);
  EXPECT_EQ(SeparableBlurImage(&ws.ws, 0, src.get(), dst.get(), luma, chroma), kRefocusBadArgument);

  ImageDescriptor missing = *dst;
  missing.plane[1] = nullptr;
  EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), &missing, luma, chroma), kRefocusBadArgument);

  // Unsupported formats leave dst as it was.
  std::fill(dst->plane[0], dst->plane[0] + 64, uint8_t(7));
  for (const uint32_t format : {kPixelFormatGray, kPixelFormatYuyv, kPixelFormatBgr}) {
    ImageDescriptor other = *src;
    other.format = format;
    EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, &other, dst.get(), luma, chroma), kRefocusBadArgument);
  }
  EXPECT_EQ(dst->plane[0][0], 7);

  BandWorkspace noScratch{nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(SeparableBlurImage(&noScratch, 4, src.get(), dst.get(), luma, chroma), kRefocusBadArgument);
}

TEST(SeparableBlurImage, ReportsBandRecordsItCannotHaveAndLeaksNothing) {
  const uint8_t luma[5] = {2, 9, 28, 55, 68};
  const uint8_t chroma[3] = {1, 3, 8};
  testsupport::BlockManager mm;
  ScopedTaskPool pool;
  ScopedImage src(16, 16, kPixelFormatI420);
  FillYuv420Random(*src, 3);
  ScopedImage dst(16, 16, kPixelFormatI420);
  std::fill(dst->plane[0], dst->plane[0] + 16 * dst->pitch[0], uint8_t(9));
  {
    Workspace ws(pool.get(), 16, mm.get());
    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), dst.get(), luma, chroma), kRefocusNoMemory);
    NuMemTestFailNth(mm.get(), 0);
    EXPECT_EQ(dst->plane[0][0], 9);  // the luma step never ran
    // The workspace recovers on the next call and keeps its buffer for reuse.
    EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), dst.get(), luma, chroma), kRefocusOk);
    NuMemTestFailNth(mm.get(), 1);
    EXPECT_EQ(SeparableBlurImage(&ws.ws, 4, src.get(), dst.get(), luma, chroma), kRefocusOk);
    NuMemTestFailNth(mm.get(), 0);
  }
  EXPECT_EQ(mm.inUse(), 0u);
}

// Band kernels write only their own rows, so two bands side by side make up
// the whole plane.
TEST(Blur9Band, WritesOnlyItsRows) {
  const int32_t w = 13;
  const int32_t h = 11;
  const std::vector<uint8_t> src = RandomBytes(size_t(w) * h, 21);
  const uint8_t taps[5] = {9, 19, 32, 44, 48};
  std::vector<uint8_t> dst(size_t(w) * h, 0xA5);
  std::vector<uint16_t> ring(size_t(9) * w);
  Blur9Band(src.data(), w, h, w, dst.data(), w, ring.data(), 3, 7, taps);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t want = y >= 3 && y < 7 ? ReferenceSample(src.data(), w, w, 1, h, x, 0, y, taps, 4, 16) : 0xA5;
      ASSERT_EQ(dst[size_t(y) * w + x], want) << x << "," << y;
    }
}

}  // namespace
