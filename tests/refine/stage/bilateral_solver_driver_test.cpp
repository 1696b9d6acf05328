/*
 * Tests the driver that turns a target mask and a gain into a confidence plane and runs the
 * bilateral solver on them with a colour guide. EdgeScene supplies a mask and a guide with a known
 * boundary. The tests compare the driver with a direct solver call, measure where the edge ends
 * up, and check that refused arguments and a failed allocation leave the mask as it was.
 */
#include "refine/stage/bilateral_solver_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/nu_mem.h"
#include "refocus/image/refocus_result.h"
#include "support/block_manager.h"
#include "support/test_image.h"
#include "tests/refine/stage/edge_scene.h"

namespace {

using stagetest::EdgeScene;
using testsupport::TestImage;

constexpr BilateralSolverParams kParams = {25, 10, 20, 128.0f};

TEST(BilateralSolverDriver, GainZeroSolvesWithAConfidenceOfTen) {
  EdgeScene scene(100, 80, 9);
  TestImage ten(kPixelFormatGray, 100, 80, 3, 10);
  TestImage expected(kPixelFormatGray, 100, 80, 3, 0);
  const ImageDescriptor& t = scene.mask.image;
  // The direct call has to come first: the driver below writes into the mask, which is the target
  // of both.
  ASSERT_EQ(BilateralSolverRun(nullptr, scene.guide.image.plane[0], 100, 80, scene.guide.image.pitch[0], t.plane[0],
                               t.pitch[0], ten.image.plane[0], ten.image.pitch[0], &kParams, expected.image.plane[0],
                               expected.image.pitch[0]),
            kRefocusOk);
  ASSERT_EQ(
      BilateralSolverDriver(nullptr, nullptr, &scene.mask.image, 1, &scene.guide.image, &kParams, 0, &scene.mask.image),
      kRefocusOk);
  EXPECT_EQ(scene.mask.planes[0].bytes, expected.planes[0].bytes);
}

// The confidence trusts the mask where it is sure, so a soft edge that lies
// beside the colour boundary is pulled onto it; a separate destination gets
// the result and the target stays as it was.
TEST(BilateralSolverDriver, PullsASoftEdgeOntoTheBoundaryIntoASeparateDestination) {
  // Both values of the flag have to bring the edge to the boundary, within the same tolerance.
  for (int32_t boxFirst : {0, 1}) {
    EdgeScene scene(160, 120, 8);
    const std::vector<uint8_t> target = scene.mask.planes[0].bytes;
    TestImage dst(kPixelFormatGray, 160, 120, 5, 0xEE);
    ASSERT_EQ(BilateralSolverDriver(nullptr, nullptr, &scene.mask.image, boxFirst, &scene.guide.image, &kParams, 5,
                                    &dst.image),
              kRefocusOk);
    EXPECT_EQ(scene.mask.planes[0].bytes, target);
    EXPECT_NEAR(EdgeScene::MeanCrossing(dst.planes[0]), scene.boundary, 2.0) << boxFirst;
  }
}

TEST(BilateralSolverDriver, RefusesWhatItCannotRead) {
  EdgeScene scene(48, 32, 4);
  const std::vector<uint8_t> before = scene.mask.planes[0].bytes;
  // One column narrower than the scene; it serves once as destination and once as target, so a
  // size mismatch is tried on both sides.
  TestImage narrower(kPixelFormatGray, 47, 32);
  TestImage grayGuide(kPixelFormatGray, 48, 32), nvGuide(kPixelFormatNv21, 48, 32), yuyvGuide(kPixelFormatYuyv, 48, 32);
  // The descriptors are copied before they are changed, so the scene's own stays valid for the
  // other cases. A pitch of 47 is one byte short of a 48-pixel row.
  ImageDescriptor noPlane = scene.mask.image;
  noPlane.plane[0] = nullptr;
  ImageDescriptor shortPitch = scene.mask.image;
  shortPitch.pitch[0] = 47;
  ImageDescriptor* mask = &scene.mask.image;
  const ImageDescriptor* guide = &scene.guide.image;
  struct Case {
    const ImageDescriptor* target;
    const ImageDescriptor* guide;
    const BilateralSolverParams* params;
    int32_t gain;
    ImageDescriptor* dst;
  };
  // Each case spoils one argument of an otherwise valid call. For the gain, -1 and 256 are
  // refused, while 0 and 5 are accepted in the tests above.
  const Case cases[] = {{nullptr, guide, &kParams, 5, mask},
                        {&noPlane, guide, &kParams, 5, mask},
                        {mask, nullptr, &kParams, 5, mask},
                        {mask, &noPlane, &kParams, 5, mask},
                        {mask, guide, nullptr, 5, mask},
                        {mask, guide, &kParams, 5, nullptr},
                        {mask, guide, &kParams, 5, &narrower.image},
                        {&narrower.image, guide, &kParams, 5, mask},
                        {mask, &grayGuide.image, &kParams, 5, mask},
                        {mask, &nvGuide.image, &kParams, 5, mask},
                        {mask, &yuyvGuide.image, &kParams, 5, mask},
                        {&shortPitch, guide, &kParams, 5, mask},
                        {mask, guide, &kParams, 256, mask},
                        {mask, guide, &kParams, -1, mask}};
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(BilateralSolverDriver(nullptr, nullptr, c.target, 1, c.guide, c.params, c.gain, c.dst),
              kRefocusBadArgument)
        << index;
    EXPECT_EQ(scene.mask.planes[0].bytes, before) << index++;
  }
}

TEST(BilateralSolverDriver, ConfidenceBlockFromTheManager) {
  testsupport::BlockManager mm;
  EdgeScene scene(64, 48, 4);
  const std::vector<uint8_t> before = scene.mask.planes[0].bytes;
  // Makes the manager's first allocation fail; the driver must report it without having touched
  // the mask, which is both target and destination here.
  NuMemTestFailNth(mm.get(), 1);
  EXPECT_EQ(BilateralSolverDriver(mm.get(), nullptr, &scene.mask.image, 1, &scene.guide.image, &kParams, 5,
                                  &scene.mask.image),
            kRefocusNoMemory);
  // Disarmed before the second call, which runs on the same scene and must now succeed.
  NuMemTestFailNth(mm.get(), 0);
  EXPECT_EQ(scene.mask.planes[0].bytes, before);
  EXPECT_EQ(BilateralSolverDriver(mm.get(), nullptr, &scene.mask.image, 1, &scene.guide.image, &kParams, 5,
                                  &scene.mask.image),
            kRefocusOk);
  // Covers both calls: neither the failed nor the successful one may keep a block of the manager.
  EXPECT_EQ(mm.inUse(), 0u);
}

}  // namespace
