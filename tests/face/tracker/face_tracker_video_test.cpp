// Real faces through the tracker: synthetic preview streams of the fixture
// photographs, moved, scaled and turned a little from frame to frame. The
// face is found, kept with one identity and reported where it is; the photo
// without a person shows no face.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "face/tracker/face_tracker.h"
#include "support/block_manager.h"
#include "support/photo.h"
#include "tracker_video.h"

namespace {

using facetest::CameraPose;
using facetest::Point;
using facetest::VideoFrame;

struct Stream {
  const char* photo;
  Point face;              // the face's centre in the photograph
  float faceSide;          // and its side
  float centreX, centreY;  // where the camera starts looking
};

// Face squares measured on the photographs (the astronaut's is the one the
// trained networks' golden outputs were sampled from).
const Stream kStreams[] = {
    {"astronaut.png", {225.0f, 126.4f}, 97.9f, 240.0f, 200.0f},
    {"grace_hopper.jpg", {272.0f, 240.0f}, 205.0f, 256.0f, 300.0f},
};

constexpr int32_t kW = 640;
constexpr int32_t kH = 480;
constexpr int kFrames = 30;

// The camera drifts, zooms in and turns from -4 to +4 degrees over the
// stream, a few pixels and a fraction of a degree per frame.
CameraPose PoseAt(const Stream& s, int frame) {
  const float t = static_cast<float>(frame) / (kFrames - 1);
  return {s.centreX + 30.0f * std::sin(6.28f * t), s.centreY + 20.0f * std::sin(3.14f * t), 1.0f + 0.25f * t,
          -4.0f + 8.0f * t};
}

class FaceTrackerVideoTest : public testing::TestWithParam<Stream> {
 protected:
  testsupport::BlockManager mgr_{20 << 20};
};

TEST_P(FaceTrackerVideoTest, TheFaceIsFoundAndKeptWithOneIdentity) {
  const Stream& s = GetParam();
  const photo::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath(s.photo));
  FaceTracker* tracker = nullptr;
  ASSERT_EQ(FaceTrackerCreate(mgr_.get(), &tracker, 16, 10), 0);
  int32_t firstSeen = -1;
  int32_t id = -1;
  for (int f = 0; f < kFrames; ++f) {
    const CameraPose pose = PoseAt(s, f);
    const VideoFrame frame(kPixelFormatNv21, facetest::PoseFrameBgr(photo, pose, kW, kH), kW, kH);
    FaceTrackResult* r = nullptr;
    ASSERT_EQ(FaceTrackerProcess(mgr_.get(), tracker, 4, frame.desc(), &r), 0);
    if (firstSeen < 0 && r->count > 0) {
      firstSeen = f;
      id = r->faceId[0];
    }
    if (firstSeen < 0) continue;
    ASSERT_EQ(r->count, 1) << s.photo << " frame " << f;
    EXPECT_EQ(r->faceId[0], id) << s.photo << " frame " << f;
    EXPECT_EQ(r->orient[0], 1);
    const Point want = facetest::PhotoToFrame(pose, kW, kH, s.face);
    const FaceRect& b = r->rects[0];
    const float side = s.faceSide * pose.scale;
    EXPECT_NEAR((b.left + b.right) / 2.0f, want.x, 0.25f * side) << s.photo << " frame " << f;
    EXPECT_NEAR((b.top + b.bottom) / 2.0f, want.y, 0.25f * side) << s.photo << " frame " << f;
    EXPECT_NEAR(static_cast<float>(b.right - b.left), side, 0.35f * side) << s.photo << " frame " << f;
  }
  EXPECT_GE(firstSeen, 0) << s.photo;
  EXPECT_LE(firstSeen, 1) << s.photo;  // the first whole-frame searches find it
  FaceTrackerDestroy(mgr_.get(), tracker);
  EXPECT_EQ(mgr_.inUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Photos, FaceTrackerVideoTest, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Stream>& p) {
                           const std::string name = p.param.photo;
                           return name.substr(0, name.find('.'));
                         });

TEST(FaceTrackerVideo, NoFaceInAStreamWithoutPeople) {
  testsupport::BlockManager mgr(20 << 20);
  const photo::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("coffee.png"));
  const Stream coffee = {"coffee.png", {0, 0}, 0, 300.0f, 200.0f};
  FaceTracker* tracker = nullptr;
  ASSERT_EQ(FaceTrackerCreate(mgr.get(), &tracker, 16, 10), 0);
  for (int f = 0; f < 16; ++f) {
    const VideoFrame frame(kPixelFormatNv21, facetest::PoseFrameBgr(photo, PoseAt(coffee, 2 * f), kW, kH), kW, kH);
    FaceTrackResult* r = nullptr;
    ASSERT_EQ(FaceTrackerProcess(mgr.get(), tracker, 4, frame.desc(), &r), 0);
    EXPECT_EQ(r->count, 0) << "frame " << f;
  }
  FaceTrackerDestroy(mgr.get(), tracker);
}

}  // namespace
