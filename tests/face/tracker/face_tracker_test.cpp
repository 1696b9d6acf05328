// The tracker through its interface, frame by frame: argument checks, the
// scan schedule, identities, suppression by identity, the orientation lock,
// the smoothed report and memory failures, on frames of the fixture photos.
#include "face/tracker/face_tracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "face/face_images.h"
#include "support/block_manager.h"
#include "support/photo.h"
#include "tracker_video.h"

namespace {

using facetest::FaceImage;
using facetest::VideoFrame;

const photo::RgbImage& Photo(const std::string& file) {
  static std::vector<std::pair<std::string, photo::RgbImage>> cache;
  for (const auto& [name, image] : cache) {
    if (name == file) return image;
  }
  cache.emplace_back(file, testsupport::LoadPhoto(testsupport::FixturePath(file)));
  return cache.back().second;
}

// The photo unchanged, as a BGR frame.
std::vector<uint8_t> PhotoBgr(const std::string& file) { return testsupport::ToBgr(Photo(file)); }

// The astronaut's head and shoulders: a 256 x 256 crop with the face of
// about 98 pixels at (79, 77). Small frames keep the tests quick.
constexpr int32_t kCropSide = 256;
constexpr int32_t kCropLeft = 97;
const photo::RgbImage& AstronautCrop() {
  static const photo::RgbImage crop = [] {
    const photo::RgbImage& p = Photo("astronaut.png");
    photo::RgbImage c;
    c.width = c.height = kCropSide;
    for (int32_t y = 0; y < kCropSide; ++y) {
      const uint8_t* row = &p.rgb[(static_cast<size_t>(y) * p.width + kCropLeft) * 3];
      c.rgb.insert(c.rgb.end(), row, row + kCropSide * 3);
    }
    return c;
  }();
  return crop;
}

// The astronaut crop turned counter-clockwise by k * 90 degrees.
std::vector<uint8_t> TurnedBgr(int32_t k, int32_t* W, int32_t* H) {
  const photo::RgbImage& p = AstronautCrop();
  const std::vector<uint8_t> bgr = testsupport::ToBgr(p);
  *W = k % 2 ? p.height : p.width;
  *H = k % 2 ? p.width : p.height;
  std::vector<uint8_t> out(bgr.size());
  for (int32_t y = 0; y < *H; ++y) {
    for (int32_t x = 0; x < *W; ++x) {
      int32_t sx = x, sy = y;
      if (k == 1) sx = p.width - 1 - y, sy = x;
      if (k == 2) sx = p.width - 1 - x, sy = p.height - 1 - y;
      if (k == 3) sx = y, sy = p.height - 1 - x;
      std::memcpy(&out[(static_cast<size_t>(y) * *W + x) * 3], &bgr[(static_cast<size_t>(sy) * p.width + sx) * 3], 3);
    }
  }
  return out;
}

class FaceTrackerTest : public testing::Test {
 protected:
  void TearDown() override {
    FaceTrackerDestroy(mgr_.get(), tracker_);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  void Create(int32_t maxFaces = 10) { ASSERT_EQ(FaceTrackerCreate(mgr_.get(), &tracker_, 16, maxFaces), 0); }
  FaceTrackResult* Frame(const ImageDescriptor* frame, uint32_t detectOrient = 4) {
    FaceTrackResult* out = nullptr;
    EXPECT_EQ(FaceTrackerProcess(mgr_.get(), tracker_, detectOrient, frame, &out), 0);
    return out;
  }
  // Frames until one reports `faces` faces; each scan phase searches a part
  // of the frame or of the face sizes, so a whole cycle may be needed.
  FaceTrackResult* FramesUntil(const ImageDescriptor* frame, int32_t faces, uint32_t detectOrient = 4) {
    FaceTrackResult* r = nullptr;
    for (int i = 0; i < 9; ++i) {
      r = Frame(frame, detectOrient);
      if (r->count == faces) break;
    }
    return r;
  }

  // The caller's manager of 20 MiB.
  testsupport::BlockManager mgr_{20 << 20};
  FaceTracker* tracker_ = nullptr;
};

TEST_F(FaceTrackerTest, CreationChecksItsArguments) {
  struct Case {
    int32_t sizeParam, maxFaces;
    bool out;
    int32_t code;
  };
  const Case cases[] = {{1, 10, true, 0},  {50, 10, true, 0}, {0, 10, true, 2},
                        {51, 10, true, 2}, {16, 0, true, 2},  {16, 10, false, 2}};
  for (const Case& c : cases) {
    FaceTracker* h = reinterpret_cast<FaceTracker*>(&mgr_);
    EXPECT_EQ(FaceTrackerCreate(mgr_.get(), c.out ? &h : nullptr, c.sizeParam, c.maxFaces), c.code) << c.sizeParam;
    if (c.code == 0) {
      EXPECT_EQ(h->maxFaces, c.maxFaces);
      EXPECT_EQ(h->scanPhase, 7);
      EXPECT_EQ(h->frameCounter, 0);
      EXPECT_EQ(h->nextFaceId, 0);
      EXPECT_EQ(h->model->levelUnits, (c.sizeParam + 1) / 2);
      EXPECT_EQ(h->result->count, 0);
      FaceTrackerDestroy(mgr_.get(), h);
    } else {
      EXPECT_EQ(h, reinterpret_cast<FaceTracker*>(&mgr_));
    }
    EXPECT_EQ(mgr_.inUse(), 0u);
  }
  FaceTrackerDestroy(mgr_.get(), nullptr);
}

TEST_F(FaceTrackerTest, AFailedCreationKeepsNothing) {
  // Allocation n fails, for every n up to the first creation that succeeds
  // (the allocations of the networks' tensors in steps).
  long n = 1;
  for (;; n += n < 64 ? 1 : 23) {
    FaceTracker* h = nullptr;
    NuMemTestFailNth(mgr_.get(), n);
    const int32_t code = FaceTrackerCreate(mgr_.get(), &h, 16, 10);
    NuMemTestFailNth(mgr_.get(), 0);
    if (code == 0) {
      FaceTrackerDestroy(mgr_.get(), h);
      break;
    }
    ASSERT_EQ(code, 4) << "allocation " << n;
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(mgr_.inUse(), 0u) << "allocation " << n;
  }
  EXPECT_GT(n, 30);
}

TEST_F(FaceTrackerTest, FramesAreCheckedBeforeAnythingRuns) {
  Create();
  FaceImage nv(0x802, 48, 48);
  nv.Fill(128);
  struct Case {
    const char* what;
    uint32_t format;
    int32_t W, H;
    int32_t nullPlane;  // -1: none
    uint32_t detectOrient;
    int32_t code;
  };
  const Case cases[] = {
      {"48 x 48", 0x802, 48, 48, -1, 4, 0},        {"47 wide", 0x802, 47, 48, -1, 4, 2},
      {"47 high", 0x802, 48, 47, -1, 4, 2},        {"detectOrient 6", 0x802, 48, 48, -1, 6, 0},
      {"detectOrient 7", 0x802, 48, 48, -1, 7, 2}, {"no chroma", 0x802, 48, 48, 1, 4, 2},
      {"no luma", 0x802, 48, 48, 0, 4, 2},         {"format 0x303", 0x303, 48, 48, -1, 4, 2},
      {"format 0x503", 0x503, 48, 48, -1, 4, 2},   {"format 0x204", 0x204, 48, 48, -1, 4, 0},
      {"odd NV21 width", 0x802, 49, 48, -1, 4, 2}, {"odd NV21 height", 0x802, 48, 49, -1, 4, 2},
      {"odd YUYV width", 0x501, 49, 48, -1, 4, 2}, {"odd gray width", 0x701, 49, 49, -1, 4, 0},
      {"I420 without V", 0x601, 48, 48, 2, 4, 2},
  };
  std::vector<uint8_t> bytes(3 * 64 * 64, 128);
  for (const Case& c : cases) {
    ImageDescriptor frame{c.format, c.W, c.H, {bytes.data(), bytes.data(), bytes.data()}, {3 * 64, 3 * 64, 3 * 64}};
    if (c.nullPlane >= 0) frame.plane[c.nullPlane] = nullptr;
    FaceTrackResult* out = reinterpret_cast<FaceTrackResult*>(&bytes);
    EXPECT_EQ(FaceTrackerProcess(mgr_.get(), tracker_, c.detectOrient, &frame, &out), c.code) << c.what;
    EXPECT_EQ(out == tracker_->result, c.code == 0) << c.what;
  }
  FaceTrackResult* out = nullptr;
  EXPECT_EQ(FaceTrackerProcess(mgr_.get(), tracker_, 4, nullptr, &out), 2);
  EXPECT_EQ(FaceTrackerProcess(mgr_.get(), nullptr, 4, nv.desc(), &out), 2);
  EXPECT_EQ(FaceTrackerProcess(mgr_.get(), tracker_, 4, nv.desc(), nullptr), 2);
  EXPECT_EQ(out, nullptr);
}

TEST(FaceTrackerGetVersion, TheModulesRecord) {
  const ModuleVersion* v = FaceTrackerGetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->major, 3);
  EXPECT_EQ(v->minor, 5);
  EXPECT_EQ(v->build, 12021);
  EXPECT_EQ(v->revision, 51);
  EXPECT_STREQ(v->versionText, "Veltrum_Ombrix_3.5.12021.51");
  EXPECT_STREQ(v->buildDate, "06/27/2019");
  ASSERT_NE(v->legalNotice, nullptr);
  EXPECT_GT(std::strlen(v->legalNotice), 0u);
  EXPECT_EQ(FaceTrackerGetVersion(), v);
}

TEST_F(FaceTrackerTest, WithoutFacesEveryFrameSearchesTheNextPhase) {
  Create();
  FaceImage blank(0x802, 320, 240);
  blank.Fill(128);
  std::vector<int32_t> phases;
  for (int i = 0; i < 10; ++i) {
    phases.push_back(tracker_->scanPhase);
    FaceTrackResult* r = Frame(blank.desc(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 0);
  }
  EXPECT_EQ(phases, (std::vector<int32_t>{7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FaceTrackerTest, WhileAFaceIsTrackedFullDetectionsRunEveryThirdFrame) {
  Create();
  const VideoFrame frame(kPixelFormatBgr, testsupport::ToBgr(AstronautCrop()), kCropSide, kCropSide);
  std::vector<int32_t> phases, counters;
  for (int i = 0; i < 10; ++i) {
    FaceTrackResult* r = Frame(frame.desc());
    ASSERT_EQ(r->count, 1) << "frame " << i;
    phases.push_back(tracker_->scanPhase);
    counters.push_back(tracker_->frameCounter);
  }
  // The first frame (phase 7) finds the face; then frames 3, 6 and 9 detect.
  EXPECT_EQ(phases, (std::vector<int32_t>{8, 8, 8, 1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(counters, (std::vector<int32_t>{1, 2, 0, 1, 2, 0, 1, 2, 0, 1}));
}

TEST_F(FaceTrackerTest, AFaceKeepsItsIdentityUntilItIsLost) {
  Create();
  const VideoFrame face(kPixelFormatBgr, testsupport::ToBgr(AstronautCrop()), kCropSide, kCropSide);
  FaceImage blank(0x201, kCropSide, kCropSide);
  blank.Fill(128);
  // Identities count up and wrap from 65535 to 0.
  tracker_->nextFaceId = 65535;
  const int32_t wanted[] = {65535, 0};
  for (const int32_t id : wanted) {
    // The large faces of the whole frame are searched in phase 7.
    while (tracker_->scanPhase != 7) EXPECT_EQ(Frame(blank.desc())->count, 0);
    ASSERT_EQ(Frame(face.desc())->count, 1);
    for (int i = 0; i < 3; ++i) {
      FaceTrackResult* r = Frame(face.desc());
      ASSERT_EQ(r->count, 1);
      EXPECT_EQ(r->faceId[0], id);
      EXPECT_EQ(r->orient[0], 1);
      EXPECT_GT(r->confidence[0], 0.9f);
    }
    // Neither re-detected nor followed on a blank frame: gone at once.
    EXPECT_EQ(Frame(blank.desc())->count, 0);
  }
}

TEST_F(FaceTrackerTest, TwoRecordsOfOneFaceLeaveTheSmallerIdentity) {
  Create();
  const VideoFrame face(kPixelFormatBgr, testsupport::ToBgr(AstronautCrop()), kCropSide, kCropSide);
  ASSERT_EQ(Frame(face.desc())->count, 1);
  TrackedFace copy = *TrackedAt(tracker_->tracked, 0);
  copy.faceId = 7;
  CandidateListAppend(tracker_->tracked, &copy, mgr_.get());
  FaceTrackResult* r = Frame(face.desc());
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->faceId[0], 0);
  EXPECT_EQ(tracker_->tracked->count, 1);
}

TEST_F(FaceTrackerTest, MaxFacesLimitsTheReportToTheSmallerIdentities) {
  // The astronaut twice, side by side.
  const photo::RgbImage& p = AstronautCrop();
  const std::vector<uint8_t> one = testsupport::ToBgr(p);
  std::vector<uint8_t> two(static_cast<size_t>(2 * p.width) * p.height * 3);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t half = 0; half < 2; ++half) {
      std::memcpy(&two[(static_cast<size_t>(y) * 2 * p.width + half * p.width) * 3],
                  &one[static_cast<size_t>(y) * p.width * 3], static_cast<size_t>(p.width) * 3);
    }
  }
  const VideoFrame frame(kPixelFormatBgr, two, 2 * p.width, p.height);
  Create(10);
  FaceTrackResult* r = FramesUntil(frame.desc(), 2);
  ASSERT_EQ(r->count, 2);
  EXPECT_EQ(std::set<int32_t>(r->faceId, r->faceId + 2), (std::set<int32_t>{0, 1}));

  FaceTrackerDestroy(mgr_.get(), tracker_);
  Create(1);
  for (int i = 0; i < 12; ++i) {
    r = Frame(frame.desc());
    ASSERT_LE(r->count, 1);
  }
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->faceId[0], 0);
  // Two tracked faces: only the smaller identity stays.
  TrackedFace other = *TrackedAt(tracker_->tracked, 0);
  other.faceId = 9;
  other.x = other.x < kCropSide ? other.x + kCropSide : other.x - kCropSide;
  other.x1 = other.x2 = other.rx = other.x;
  CandidateListAppend(tracker_->tracked, &other, mgr_.get());
  r = Frame(frame.desc());
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->faceId[0], 0);
  EXPECT_EQ(tracker_->tracked->count, 1);
}

TEST_F(FaceTrackerTest, TheOrientationLocksOnTheFirstFaceAndIsFreedByAnEmptyFrame) {
  FaceImage blank(0x201, kCropSide, kCropSide);
  blank.Fill(128);
  // Turned counter-clockwise by 0, 90, 180 and 270 degrees: codes 1, 2, 4, 3,
  // found trying the codes in turn (detectOrient 4 and 5) in the first
  // frame's whole-frame search.
  const int32_t codes[4] = {1, 2, 4, 3};
  for (int32_t k = 0; k < 4; ++k) {
    for (uint32_t detectOrient : {4u, 5u}) {
      Create();
      int32_t W = 0, H = 0;
      const std::vector<uint8_t> bgr = TurnedBgr(k, &W, &H);
      const VideoFrame frame(kPixelFormatBgr, bgr, W, H);
      FaceTrackResult* r = Frame(frame.desc(), detectOrient);
      ASSERT_EQ(r->count, 1) << k;
      EXPECT_EQ(r->orient[0], codes[k]);
      EXPECT_EQ(tracker_->model->orientLock, codes[k]);
      EXPECT_EQ(Frame(blank.desc(), detectOrient)->count, 0);
      EXPECT_EQ(tracker_->model->orientLock, -1);
      FaceTrackerDestroy(mgr_.get(), tracker_);
      tracker_ = nullptr;
    }
  }
  // Searching upright faces only, a turned face is not found; searching its
  // code (the second frame searches the whole frame too), it is.
  Create();
  int32_t W = 0, H = 0;
  const std::vector<uint8_t> bgr = TurnedBgr(1, &W, &H);
  const VideoFrame turned(kPixelFormatBgr, bgr, W, H);
  EXPECT_EQ(Frame(turned.desc(), 0)->count, 0);
  EXPECT_EQ(tracker_->model->orientLock, -1);
  FaceTrackResult* r = Frame(turned.desc(), 1);
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->orient[0], 2);
  EXPECT_EQ(tracker_->model->orientLock, 2);
}

TEST_F(FaceTrackerTest, AStillFaceReportsASteadyRectangle) {
  Create();
  std::vector<uint8_t> bgr = PhotoBgr("grace_hopper.jpg");
  const VideoFrame frame(kPixelFormatNv21, bgr, 512, 600);
  std::set<std::vector<int32_t>> rects;
  for (int i = 0; i < 24; ++i) {
    FaceTrackResult* r = Frame(frame.desc());
    ASSERT_EQ(r->count, 1);
    EXPECT_EQ(r->faceId[0], 0);
    rects.insert({r->rects[0].left, r->rects[0].top, r->rects[0].right, r->rects[0].bottom});
  }
  // The boxes of the networks jitter from frame to frame; the report moves
  // only when their mean drifts past its threshold.
  EXPECT_LE(rects.size(), 3u);
}

TEST_F(FaceTrackerTest, AFilterThatCannotStartEndsTheFrameWithFour) {
  const VideoFrame frame(kPixelFormatBgr, testsupport::ToBgr(AstronautCrop()), kCropSide, kCropSide);
  // The first frame's allocations in turn, up to the first that starts the
  // new face's filter (its state record); then the last of that filter's
  // buffers.
  auto firstFrame = [&](long n, FaceTrackResult** out) {
    Create();
    NuMemTestFailNth(mgr_.get(), n);
    const int32_t code = FaceTrackerProcess(mgr_.get(), tracker_, 0, frame.desc(), out);
    NuMemTestFailNth(mgr_.get(), 0);
    return code;
  };
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 200);
    FaceTrackResult* out = nullptr;
    const int32_t code = firstFrame(n, &out);
    ASSERT_TRUE(code == 0 || code == 4) << code;
    if (code == 4) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(tracker_->result->count, 0);  // the previous frame's content
      break;
    }
    FaceTrackerDestroy(mgr_.get(), tracker_);
    tracker_ = nullptr;
  }
  // The next frame runs normally and reports the face, with its identity.
  FaceTrackResult* r = Frame(frame.desc(), 0);
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(r->faceId[0], 0);
  FaceTrackerDestroy(mgr_.get(), tracker_);
  tracker_ = nullptr;
  EXPECT_EQ(mgr_.inUse(), 0u);
  // The state record, the filter's record and its twelve buffers.
  FaceTrackResult* out = nullptr;
  EXPECT_EQ(firstFrame(n + 13, &out), 4);
  FaceTrackerDestroy(mgr_.get(), tracker_);
  EXPECT_EQ(firstFrame(n + 14, &out), 0);
}

TEST_F(FaceTrackerTest, GrayAndYuvFramesFindTheFaceToo) {
  const std::vector<uint8_t> bgr = testsupport::ToBgr(AstronautCrop());
  for (uint32_t format : {kPixelFormatNv21, kPixelFormatGray}) {
    Create();
    const VideoFrame frame(format, bgr, kCropSide, kCropSide);
    FaceTrackResult* r = nullptr;
    for (int i = 0; i < 3; ++i) r = Frame(frame.desc());
    ASSERT_EQ(r->count, 1) << std::hex << format;
    EXPECT_NEAR((r->rects[0].left + r->rects[0].right) / 2.0, 225.0 - kCropLeft, 15.0);
    EXPECT_NEAR((r->rects[0].top + r->rects[0].bottom) / 2.0, 126.0, 15.0);
    FaceTrackerDestroy(mgr_.get(), tracker_);
    tracker_ = nullptr;
  }
}

}  // namespace
