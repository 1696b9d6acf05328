/*
 * Checks one level of a Gaussian blur that either blurs the half-size frame directly or fills,
 * blurs and doubles the quarter-size frame. Frames owns the images and the scratch and wires them
 * into a job; a test adjusts the job, runs it and compares halfOut with a reference. The
 * references call the same taps, fill, blur and upscale functions step by step, so these tests
 * cover the choice of path and the chaining, not the arithmetic of each step. Failures are told
 * apart by their result codes.
 */
#include "refocus/filter/gaussian_level_blur.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/filter/gaussian_taps.h"
#include "refocus/filter/separable_blur.h"
#include "refocus/filter/subject_fill.h"
#include "refocus/image/refocus_result.h"
#include "refocus/resample/upscale.h"
#include "support/block_manager.h"
#include "support/case_names.h"
#include "support/engine_images.h"
#include "support/random_bytes.h"
#include "support/scoped_task_pool.h"
#include "support/yuv420_planes.h"

namespace {

// The frames of one job: a half-size frame, its quarter and a mask at the
// quarter size, with scratch for four blur bands and the pooled upscale.
struct Frames {
  // The scratch is sized by the half width because the direct path blurs at that size; the quarter
  // path needs only half as much. The job keeps raw pointers to the members, so a Frames object
  // must stay where it was built.
  Frames(uint32_t format, int32_t halfWidth, int32_t halfHeight, MemMgr mm = nullptr)
      : half(halfWidth, halfHeight, format),
        halfOut(halfWidth, halfHeight, format),
        quarter(halfWidth / 2, halfHeight / 2, format),
        quarterOut(halfWidth / 2, halfHeight / 2, format),
        mask(halfWidth / 2, halfHeight / 2, kPixelFormatGray),
        scratch(size_t(4) * kBlur9RingBytesPerSample * halfWidth) {
    // Each frame gets its own seed. The quarter is not a reduction of the half frame, so a result
    // taken from the wrong one cannot match.
    FillYuv420Random(*half, 11);
    FillYuv420Random(*quarter, 23);
    FillRandomBytes(mask->plane[0], size_t(mask->pitch[0]) * mask->height, 31);
    job = GaussianLevelJob{BandWorkspace{mm, nullptr, nullptr, 0, scratch.data()},
                           half.get(),
                           halfOut.get(),
                           quarter.get(),
                           quarterOut.get(),
                           mask.get(),
                           format,
                           256,
                           0,
                           0};
  }
  // The body runs before the members are destroyed, so the workspace is released while the images
  // and the scratch still exist.
  ~Frames() {
    job.workspace.scratch = nullptr;  // owned by the vector
    BandWorkspaceRelease(&job.workspace);
  }
  ScopedImage half, halfOut, quarter, quarterOut, mask;
  std::vector<uint8_t> scratch;
  GaussianLevelJob job;
};

// The quarter path from its steps: fill, blur, double.
void QuarterReference(const Frames& f, int32_t level, ImageDescriptor* want) {
  uint8_t luma[5];
  uint8_t chroma[3];
  GaussianLevelTaps(level, luma, chroma);
  const ImageDescriptor& q = *f.job.quarterSource;
  ScopedImage filled(q.width, q.height, q.format);
  ASSERT_EQ(FillSubjectFromNeighbours(nullptr, nullptr, &q, f.job.fillMask, filled.get()), kRefocusOk);
  ScopedImage blurred(q.width, q.height, q.format);
  // One band only, so a single ring of the quarter width is enough here, against four rings of the
  // half width in Frames.
  std::vector<uint8_t> scratch(size_t(kBlur9RingBytesPerSample) * q.width);
  BandWorkspace ws{nullptr, nullptr, nullptr, 0, scratch.data()};
  ASSERT_EQ(SeparableBlurImage(&ws, 1, filled.get(), blurred.get(), luma, chroma), kRefocusOk);
  ASSERT_EQ(UpscaleImage2x(nullptr, nullptr, blurred.get(), want), kRefocusOk);
}

// The first four fields are inputs. The last one, direct, is the expected path: it selects the
// reference and is never handed to the job.
struct PathCase {
  uint32_t format;
  int32_t level, minNetSide, forceQuarter;
  bool direct;
};

class GaussianLevel : public ::testing::TestWithParam<PathCase> {};

TEST_P(GaussianLevel, BlursOnTheChosenFrame) {
  const PathCase c = GetParam();
  ScopedTaskPool pool;
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
    SCOPED_TRACE(p ? "pool" : "no pool");
    // halfOut.height / 2 = 14: direct below minNetSide 8, quarter from 7 down.
    Frames f(c.format, 36, 28);
    f.job.workspace.pool = p;
    f.job.level = c.level;
    f.job.minNetSide = c.minNetSide;
    f.job.forceQuarter = c.forceQuarter;
    ASSERT_EQ(GaussianLevelBlur(&f.job), kRefocusOk);
    ScopedImage want(36, 28, c.format);
    // Both references read the frames after the blur has run, so they also depend on the job
    // leaving its sources unchanged.
    if (c.direct) {
      uint8_t luma[5];
      uint8_t chroma[3];
      GaussianLevelTaps(c.level, luma, chroma);
      std::vector<uint8_t> scratch(size_t(kBlur9RingBytesPerSample) * 36);
      BandWorkspace ws{nullptr, nullptr, nullptr, 0, scratch.data()};
      ASSERT_EQ(SeparableBlurImage(&ws, 1, f.half.get(), want.get(), luma, chroma), kRefocusOk);
    } else {
      QuarterReference(f, c.level, want.get());
    }
    ExpectSameYuv420(*f.halfOut, *want);
  }
}

std::string GaussianLevelName(const PathCase& c) {
  return testsupport::PixelFormatName(c.format) + "_Level" + std::to_string(c.level) + "_MinSide" +
         std::to_string(c.minNetSide) + (c.forceQuarter != 0 ? "_Quarter" : "") + (c.direct ? "_Direct" : "");
}

// What GoogleTest prints for the case (in failure messages and test lists).
void PrintTo(const PathCase& c, std::ostream* out) { *out << GaussianLevelName(c); }

// The first and third cases sit on either side of the size limit, with minNetSide 8 and 7. The
// last two would go direct at 100, as the second does, but forceQuarter sends them to the quarter
// frame.
INSTANTIATE_TEST_SUITE_P(
    Paths, GaussianLevel,
    ::testing::Values(PathCase{kPixelFormatNv12, 256, 8, 0, true}, PathCase{kPixelFormatI420, 384, 100, 0, true},
                      PathCase{kPixelFormatNv21, 128, 7, 0, false}, PathCase{kPixelFormatNv12, 512, 0, 0, false},
                      PathCase{kPixelFormatI420, 640, 100, 1, false}, PathCase{kPixelFormatNv21, 192, 100, 1, false}),
    testsupport::NamedBy(&GaussianLevelName));

TEST(GaussianLevelBlur, ReportsTheFailingStep) {
  EXPECT_EQ(GaussianLevelBlur(nullptr), kRefocusBadArgument);
  {
    Frames f(kPixelFormatNv12, 16, 16);
    f.job.quarterSource = nullptr;
    EXPECT_EQ(GaussianLevelBlur(&f.job), kRefocusBadArgument);
  }
  // A format the blur does not take: refused by the blur on the direct path,
  // by the fill on the quarter path.
  for (const bool direct : {true, false}) {
    Frames f(kPixelFormatNv12, 16, 16);
    // Only the descriptor is changed; it still points at the pixels of f.half, which owns them.
    ImageDescriptor grayHalf = *f.half;
    grayHalf.format = kPixelFormatGray;
    ScopedImage grayQuarter(8, 8, kPixelFormatGray);
    f.job.halfSource = &grayHalf;
    f.job.quarterSource = grayQuarter.get();
    // A minimum of 100 is far above the 16 rows of this frame and selects the direct path, while 0
    // selects the quarter path.
    f.job.minNetSide = direct ? 100 : 0;
    EXPECT_EQ(GaussianLevelBlur(&f.job), direct ? kRefocusBadArgument : kRefocusUnsupported);
  }
}

TEST(GaussianLevelBlur, ReportsMemoryItCannotHaveAndLeaksNothing) {
  testsupport::BlockManager mm;
  ScopedTaskPool pool;
  {
    // The inner scope destroys the frames, and with them the workspace, before the final check
    // that the manager has nothing left in use.
    Frames f(kPixelFormatI420, 32, 24, mm.get());
    f.job.workspace.pool = pool.get();
    // 1: the quarter-size temporary; 2: the blur's band records.
    for (const long nth : {1L, 2L}) {
      NuMemTestFailNth(mm.get(), nth);
      EXPECT_EQ(GaussianLevelBlur(&f.job), kRefocusNoMemory) << "allocation " << nth;
      NuMemTestFailNth(mm.get(), 0);
      EXPECT_EQ(NuMemTestBytesInUse(mm.get()), 0u);
    }
    // The same job runs to the end after both failures, so a failed call must leave it in a usable
    // state.
    EXPECT_EQ(GaussianLevelBlur(&f.job), kRefocusOk);
  }
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
