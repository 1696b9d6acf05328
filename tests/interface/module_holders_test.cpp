// The holders over the real face modules and style renderer.
#include "interface/module_holder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/nu_mem.h"
#include "style/style_result.h"
#include "support/photo.h"
#include "tools/photo/photo_yuv.h"

namespace {

// The image descriptor points into the vectors of yuv, so the photo must outlive its use, and a
// copied photo would still point at the first one's pixels. NV21 interleaves its chroma, two bytes
// for every two pixels across, so both planes have the same pitch.
struct Nv21Photo {
  photo::Yuv420Image yuv;
  ImageDescriptor image{};
  explicit Nv21Photo(const char* file)
      : yuv(photo::RgbToYuv420(photo::EvenSides(testsupport::LoadPhoto(testsupport::FixturePath(file))),
                               photo::Yuv420Layout::kNv21)) {
    image = ImageDescriptor{kPixelFormatNv21,
                            yuv.width,
                            yuv.height,
                            {yuv.y.data(), yuv.chroma.data(), nullptr, nullptr},
                            {yuv.width, yuv.width, 0, 0}};
  }
};

TEST(TrackerHolder, MadeAgainAfterItsEndAndFollowsAFace) {
  ModuleHolder* holder = nullptr;
  ASSERT_EQ(CreateTrackerHolder(&holder, nullptr), 0);
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder->block, nullptr);
  EXPECT_NE(holder->manager, nullptr);
  EXPECT_NE(holder->tracker, nullptr);
  EXPECT_EQ(DestroyTrackerHolder(&holder), 0);
  EXPECT_EQ(holder, nullptr);
  // Ending through an emptied slot is not an error, so a caller may clean up twice.
  EXPECT_EQ(DestroyTrackerHolder(&holder), 0);
  ASSERT_EQ(CreateTrackerHolder(&holder, nullptr), 0);

  const Nv21Photo astronaut("astronaut.png");
  FoundFaces faces{};
  int32_t seen = 0;
  for (int frame = 0; frame < 6; ++frame) {
    ASSERT_EQ(TrackFaces(holder, &astronaut.image, 9, &faces), 0);
    // Keeps the largest count of the six frames, so a frame without a face does not fail the test;
    // the checks after the loop read what faces holds after the last call.
    seen = std::max(seen, faces.count);
  }
  ASSERT_GE(seen, 1);
  // The astronaut's face is about (176..274, 77..175).
  EXPECT_LT(faces.rects[0].left, 225);
  // 225 is the middle of 176..274, so the two checks ask that the box straddle the face's centre,
  // not that its edges match.
  EXPECT_GT(faces.rects[0].right, 225);
  EXPECT_GE(faces.orient[0], 1);
  EXPECT_LE(faces.orient[0], 4);
  EXPECT_EQ(TrackFaces(nullptr, &astronaut.image, 1, &faces), 2);
  EXPECT_EQ(TrackFaces(holder, nullptr, 1, &faces), 2);
  EXPECT_EQ(DestroyTrackerHolder(&holder), 0);
}

TEST(TrackerHolder, NoMemoryLeavesNoHalfHolder) {
  // The holder, then its block: either missing gives 4 and an empty slot.
  for (long nth : {1L, 2L}) {
    // Starts as a non-null dummy, so the null check below passes only if the failed call itself
    // cleared the slot.
    ModuleHolder* holder = reinterpret_cast<ModuleHolder*>(0x1);
    NuMemTestFailNth(nullptr, nth);
    EXPECT_EQ(CreateTrackerHolder(&holder, nullptr), 4) << nth;
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(holder, nullptr) << nth;
  }
}

TEST(DetectorHolder, MadeAgainAfterItsEndAndFindsTheFace) {
  ModuleHolder* holder = nullptr;
  ASSERT_EQ(CreateDetectorHolder(&holder), 0);
  EXPECT_NE(holder->detector, nullptr);
  EXPECT_EQ(DestroyDetectorHolder(&holder), 0);
  EXPECT_EQ(holder, nullptr);
  ASSERT_EQ(CreateDetectorHolder(&holder), 0);
  const Nv21Photo astronaut("astronaut.png");
  // Upright, and orientations outside 1 to 4 (searched as a frame turned by
  // 270 degrees would be, then in every orientation).
  for (int32_t orientation : {1, 0, 9}) {
    FoundFaces faces{};
    ASSERT_EQ(DetectFaces(holder, &astronaut.image, orientation, &faces), 0) << orientation;
    ASSERT_EQ(faces.count, 1) << orientation;
    EXPECT_LT(faces.rects[0].left, 225);
    EXPECT_GT(faces.rects[0].right, 225);
    // The answer is the orientation the face was found in, 1 for this upright photograph, even
    // when 0 or 9 was passed in.
    EXPECT_EQ(faces.orient[0], 1);
  }
  const Nv21Photo coffee("coffee.png");
  FoundFaces none{};
  ASSERT_EQ(DetectFaces(holder, &coffee.image, 1, &none), 0);
  EXPECT_EQ(none.count, 0);
  FoundFaces faces{};
  EXPECT_EQ(DetectFaces(nullptr, &astronaut.image, 1, &faces), 2);
  EXPECT_EQ(DetectFaces(holder, nullptr, 1, &faces), 2);
  EXPECT_EQ(DestroyDetectorHolder(&holder), 0);
  // The first allocation is granted and the second refused, so the slot must stay null even though
  // the work had begun.
  NuMemTestFailNth(nullptr, 2);
  EXPECT_EQ(CreateDetectorHolder(&holder), 4);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(holder, nullptr);
}

TEST(StyleHolder, AsksTheRendererForModeTypeMinusOne) {
  ModuleHolder* holder = nullptr;
  ASSERT_EQ(CreateStyleHolder(&holder), 0);
  EXPECT_EQ(holder->block, nullptr);
  EXPECT_EQ(holder->manager, nullptr);
  const Nv21Photo hopper("grace_hopper.jpg");
  uint8_t maskPixels[256 * 300] = {};
  const ImageDescriptor mask{kPixelFormatGray, 256, 300, {maskPixels, nullptr, nullptr, nullptr}, {256, 0, 0, 0}};
  // Copies the descriptor, not the pixels, so source and destination share their planes; each call
  // below is expected to be refused.
  ImageDescriptor dst = hopper.image;
  const StyleSettings settings{};
  // Type 1 is mode 0, which the renderer does not have; type 0 mode -1.
  EXPECT_EQ(RenderStyle(holder, &hopper.image, nullptr, &mask, 1, &settings, &dst), kStyleUnsupported);
  EXPECT_EQ(RenderStyle(holder, &hopper.image, nullptr, &mask, 0, &settings, &dst), kStyleUnsupported);
  // Type 2 would be mode 1 by the same rule, so the three results of 2 come from the missing
  // source, mask or holder, not from the type.
  EXPECT_EQ(RenderStyle(holder, nullptr, nullptr, &mask, 2, &settings, &dst), 2);
  EXPECT_EQ(RenderStyle(holder, &hopper.image, nullptr, nullptr, 2, &settings, &dst), 2);
  EXPECT_EQ(RenderStyle(nullptr, &hopper.image, nullptr, &mask, 2, &settings, &dst), 2);
  EXPECT_EQ(DestroyStyleHolder(&holder), 0);
  EXPECT_EQ(holder, nullptr);
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(CreateStyleHolder(&holder), 4);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(holder, nullptr);
}

}  // namespace
