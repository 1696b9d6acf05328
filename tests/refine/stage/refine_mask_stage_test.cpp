/*
 * Tests the mask refinement stage on synthetic pictures whose true edge is known. Stage refines a
 * scene's mask in place, after which a test either measures where the edge ended up or compares
 * the bytes with those of a second run or of the filters called one by one. Such comparisons need
 * equal inputs, which EdgeScene gives because its noise comes from a fixed seed. Other tests cover
 * the sizes derived from the image and the refusal of unusable arguments.
 */
#include "refine/stage/refine_mask_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "refine/stage/mask_contrast_lut.h"
#include "refine/stage/mask_median.h"
#include "refocus/filter/guided_filter_image.h"
#include "refocus/image/plane_tone.h"
#include "refocus/image/refocus_result.h"
#include "support/scoped_task_pool.h"
#include "support/test_image.h"
#include "tests/refine/stage/edge_scene.h"

namespace {

using stagetest::EdgeScene;
using testsupport::TestImage;

// Value-initialises the options first, so tests that need wideScale or copyTo set them afterwards
// on the returned struct.
RefineOptions Options(int32_t useSolver, float subjectFraction = 0.0f, int32_t medianAndLut = 0) {
  RefineOptions opt{};
  opt.subjectFraction = subjectFraction;
  opt.useSolver = useSolver;
  opt.medianAndLut = medianAndLut;
  return opt;
}

// Passes the scene's mask both as input and as output, so scene.crossing() gives the starting edge
// before the call and the refined edge after it.
int Stage(TaskPool* pool, EdgeScene& scene, RefineOptions* opt) {
  return RefineMaskStage(nullptr, pool, &scene.mask.image, &scene.guide.image, opt, &scene.mask.image);
}

TEST(RefineMaskStage, MedianSizes) {
  struct Case {
    int32_t w, h, size;
  };
  // The expected sizes fit a hundredth of the shorter side, made odd and held between 7 and 255:
  // 1080 gives 10 and so 11, 1600 gives 16 and so 17, 360 is raised to 7 and 30000 is cut to 255.
  for (const Case& c : {Case{360, 480, 7}, Case{480, 360, 7}, Case{1080, 1440, 11}, Case{700, 900, 7},
                        Case{1500, 2000, 15}, Case{1600, 1600, 17}, Case{1, 1, 7}, Case{40000, 30000, 255}}) {
    EXPECT_EQ(RefineMedianSize(c.w, c.h), c.size) << c.w << "x" << c.h;
  }
}

TEST(RefineMaskStage, GuidedRadii) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int32_t w, h;
    float fraction;
    int32_t radius;
  };
  // For one image size the fraction chooses between two radii: 1000x750 gives 11 at 0.25 but 13 at
  // 0.3 and at 1.0. NaN, zero and negative fractions must all land on the smaller one.
  for (const Case& c :
       {Case{480, 640, 0.5f, 8}, Case{480, 640, 0.1f, 5}, Case{480, 640, 0.0f, 5}, Case{480, 640, nan, 5},
        Case{480, 640, -1.0f, 5}, Case{1000, 750, 0.3f, 13}, Case{1000, 750, 0.25f, 11}, Case{1000, 750, 1.0f, 13}}) {
    EXPECT_EQ(RefineGuidedRadius(c.w, c.h, c.fraction), c.radius) << c.w << "x" << c.h << " " << c.fraction;
  }
}

// Both paths pull a mask whose edge lies beside a colour boundary onto it:
// the solver from ten columns away, the guided filter (radius 6) from four.
// Either way the mask then falls steeply across the boundary.
TEST(RefineMaskStage, BothPathsMoveTheEdgeOntoTheColourBoundary) {
  ScopedTaskPool pool(4);
  for (int32_t useSolver : {0, 1}) {
    for (TaskPool* p : {static_cast<TaskPool*>(nullptr), pool.get()}) {
      const int32_t offset = useSolver ? 10 : 4;
      EdgeScene scene(160, 120, offset, useSolver ? 24 : 12);
      // Confirms the starting point, so that the later check proves a move. With offset 10 the
      // ramp is exactly half way at column 90, which rounds to 128 and still counts as inside, so
      // the crossing is 91, just within the tolerance.
      ASSERT_NEAR(scene.crossing(), scene.boundary + offset, 1.0);
      RefineOptions opt = Options(useSolver, 0.3f);
      ASSERT_EQ(Stage(p, scene, &opt), kRefocusOk);
      EXPECT_NEAR(scene.crossing(), scene.boundary, 2.0) << useSolver;
      const testsupport::Plane& m = scene.mask.planes[0];
      // Compares columns 78 and 81. The unrefined ramps fall by only about 32 (solver scene) or 64
      // (guided scene) between them, so a drop of 100 needs a steeper edge.
      EXPECT_GE(m.at(scene.boundary - 2, 60) - m.at(scene.boundary + 1, 60), 100) << useSolver;
      // Far from the edge the mask keeps its sides.
      EXPECT_GE(m.at(10, 60), 240);
      EXPECT_LE(m.at(150, 60), 15);
    }
  }
}

TEST(RefineMaskStage, PooledSolverPathGivesTheSameMask) {
  ScopedTaskPool pool(4);
  EdgeScene serial(200, 150, 7), pooled(200, 150, 7);
  // Each run has its own options because the stage may write to them, as it does when it clears
  // wideScale.
  RefineOptions a = Options(1, 0.4f, 1), b = Options(1, 0.4f, 1);
  ASSERT_EQ(Stage(nullptr, serial, &a), kRefocusOk);
  ASSERT_EQ(Stage(pool.get(), pooled, &b), kRefocusOk);
  EXPECT_EQ(pooled.mask.planes[0].bytes, serial.mask.planes[0].bytes);
}

// The type-1 driver's options (guided path, fraction 0): radius 5, which the
// fast filter raises to 6 at scale 2; the record's wide scale is cleared.
TEST(RefineMaskStage, GuidedPathRunsAtScaleTwoWithTheRadiusOfTheFraction) {
  EdgeScene scene(96, 80, 6), asRadius6(96, 80, 6), atScale8(96, 80, 6);
  RefineOptions opt = Options(0);
  opt.wideScale = 1;
  ASSERT_EQ(Stage(nullptr, scene, &opt), kRefocusOk);
  EXPECT_EQ(opt.wideScale, 0);
  ASSERT_EQ(GuidedFilterImage(nullptr, &asRadius6.guide.image, &asRadius6.mask.image, nullptr, 6, 0, 2), kRefocusOk);
  EXPECT_EQ(scene.mask.planes[0].bytes, asRadius6.mask.planes[0].bytes);
  // Called directly, the guided path keeps a wide scale.
  RefineOptions wide = Options(0);
  wide.wideScale = 1;
  ASSERT_EQ(
      RefineMaskGuided(nullptr, nullptr, &atScale8.mask.image, &atScale8.guide.image, &wide, &atScale8.mask.image),
      kRefocusOk);
  EdgeScene reference(96, 80, 6);
  ASSERT_EQ(GuidedFilterImage(nullptr, &reference.guide.image, &reference.mask.image, nullptr, 8, 0, 8), kRefocusOk);
  EXPECT_EQ(atScale8.mask.planes[0].bytes, reference.mask.planes[0].bytes);
  // Guards the two comparisons above: if the scale made no difference, they could both hold
  // without showing which scale was used.
  EXPECT_NE(atScale8.mask.planes[0].bytes, scene.mask.planes[0].bytes);
}

// The copy is taken after the main filtering and before the median and the
// contrast curve, which then finish the mask.
TEST(RefineMaskStage, CopyComesBeforeTheMedianAndTheCurve) {
  for (int32_t useSolver : {0, 1}) {
    // Both scenes start out identical; plain stops where the copy should be taken, so it serves
    // first as the expected copy and then as the input of the finishing steps.
    EdgeScene plain(120, 90, 8), finished(120, 90, 8);
    RefineOptions noFinish = Options(useSolver, 0.2f, 0);
    ASSERT_EQ(Stage(nullptr, plain, &noFinish), kRefocusOk);
    TestImage copy(kPixelFormatGray, 120, 90, 2, 0xEE);
    RefineOptions withFinish = Options(useSolver, 0.2f, 1);
    withFinish.copyTo = &copy.image;
    ASSERT_EQ(Stage(nullptr, finished, &withFinish), kRefocusOk);
    // Compared pixel by pixel because the two images have different row padding, so their byte
    // vectors cannot match as a whole.
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(copy.planes[0].at(x, y), plain.mask.planes[0].at(x, y)) << useSolver;
    // The finishing steps repeated by hand, median first and then the curve; 7 is the median size
    // expected for small images.
    ASSERT_EQ(MedianFilterMask(&plain.mask.image, 7), kRefocusOk);
    ASSERT_EQ(ApplyLut(&plain.mask.image, MaskContrastLut), kRefocusOk);
    EXPECT_EQ(finished.mask.planes[0].bytes, plain.mask.planes[0].bytes) << useSolver;
  }
}

TEST(RefineMaskStage, ArgumentsItCannotUseTouchNothing) {
  EdgeScene scene(40, 30, 4);
  const std::vector<uint8_t> before = scene.mask.planes[0].bytes;
  RefineOptions opt = Options(1);
  // Copying a descriptor copies its plane pointers, not the pixels, so clearing the pointer here
  // leaves the scene's mask intact.
  ImageDescriptor noPlane = scene.mask.image;
  noPlane.plane[0] = nullptr;
  TestImage smaller(kPixelFormatGray, 40, 29);
  TestImage grayGuide(kPixelFormatGray, 40, 30);
  ImageDescriptor notGray = scene.mask.image;
  // This copy still points at the scene's pixels, so a write through it would show up in the
  // comparison with before.
  notGray.format = kPixelFormatNv21;
  ImageDescriptor* mask = &scene.mask.image;
  const ImageDescriptor* guide = &scene.guide.image;
  struct Case {
    const ImageDescriptor* aux;
    const ImageDescriptor* guide;
    RefineOptions* opt;
    ImageDescriptor* mask;
  };
  const Case cases[] = {{nullptr, guide, &opt, mask},  {&noPlane, guide, &opt, mask},
                        {mask, nullptr, &opt, mask},   {mask, &noPlane, &opt, mask},
                        {mask, guide, nullptr, mask},  {mask, guide, &opt, nullptr},
                        {mask, guide, &opt, &noPlane}, {mask, guide, &opt, &smaller.image},
                        {mask, guide, &opt, &notGray}, {mask, &grayGuide.image, &opt, mask}};
  for (int32_t useSolver : {0, 1}) {
    opt.useSolver = useSolver;
    int index = 0;
    for (const Case& c : cases) {
      // A gray guide serves the guided path.
      if (!useSolver && c.guide == &grayGuide.image) continue;
      EXPECT_EQ(RefineMaskStage(nullptr, nullptr, c.aux, c.guide, c.opt, c.mask), kRefocusBadArgument)
          << useSolver << " " << index;
      EXPECT_EQ(scene.mask.planes[0].bytes, before) << useSolver << " " << index;
      ++index;
    }
  }
}

}  // namespace
