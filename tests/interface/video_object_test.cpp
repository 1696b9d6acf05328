/*
 * Runs a BokehVideoAlgorithm against the function table of a FakeModules, which keeps the
 * configurations and calls it receives, so no real engine is needed. The fixture owns one
 * reference to the object and a FaceInput with a single face. A test initialises the object, by
 * Init or slot 9, before it passes frames to Process or ProcessEx, and then reads both the fake's
 * records and the object's own fields. A derived parameterised suite reuses the fixture to check
 * how strength and frame size turn into render arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_modules.h"
#include "host_images.h"
#include "interface/bokeh_video_algorithm.h"
#include "raw_slots.h"
#include "segnet/seg_models.h"

namespace {

using quorvel::AlgorithmParam;
using quorvel::FaceInput;
using quorvel::FrameInput;

// Member order matters here: obj is built from fake.table(), so fake must be declared first. The
// destructor body releases obj while fake is still alive.
class VideoObject : public testing::Test {
 protected:
  VideoObject() : obj(new BokehVideoAlgorithm(fake.table())) {
    // A new object needs this AddRef to reach one reference; SlotsAndCounts then sees 2 after slot
    // 2 and 1 after slot 3.
    obj->AddRef();
    faces.count = 1;
    faces.rect[0] = quorvel::FaceRect{10, 10, 30, 30};
    faces.orient[0] = 2;
  }
  ~VideoObject() override {
    // A test that drops the last reference itself sets obj to null, which skips this Release.
    if (obj) obj->Release();
  }
  void SetStrength(float s, int32_t type = 1) {
    AlgorithmParam p{};
    p.paramType = type;
    p.strength = s;
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(obj->SetParam(&p), 0);
  }

  FakeModules fake;
  BokehVideoAlgorithm* obj;
  int option = 0;
  FaceInput faces{};
};

TEST_F(VideoObject, SlotsAndCounts) {
  // VideoAlgorithm: 8 Process; then 9 InitEx, 10 ProcessEx, 11 GetObjectKind.
  EXPECT_EQ(CallSlot<int32_t>(obj, 11), 1);
  EXPECT_EQ(static_cast<RefCountedBase*>(obj)->GetObjectKind(), 1);
  EXPECT_EQ(CallSlot<int32_t>(obj, 2), 2);
  EXPECT_EQ(CallSlot<int32_t>(obj, 3), 1);
  EXPECT_EQ(CallSlot<int32_t>(obj, 9, static_cast<void*>(&option), int32_t{1}, int32_t{0}), 0);
  HostImage src(quorvel::kPixelFormatNv21, 64, 48);
  FrameInput frame{1, &faces};
  EXPECT_EQ(CallSlot<int32_t>(obj, 8, static_cast<const quorvel::ImageDescriptor*>(src.desc()), uint32_t{2}, &frame,
                              src.desc()),
            0);
  EXPECT_EQ(CallSlot<int32_t>(obj, 10, static_cast<const quorvel::ImageDescriptor*>(src.desc()), uint32_t{0}, &frame,
                              src.desc(), static_cast<void*>(nullptr), static_cast<void*>(nullptr), int32_t{0}),
            0);
  // Reads the setInput record of the slot 10 call, which came after the slot 8 one.
  EXPECT_EQ(fake.last("setInput")->callFlags, 0u);
  // The last Release of the initialised object ends its engine.
  EXPECT_EQ(obj->Release(), 0);
  // Without this the fixture's destructor would release a deleted object.
  obj = nullptr;
  EXPECT_EQ(fake.livingEngines, 0);
}

TEST_F(VideoObject, ConfigurationIgnoresTheQuality) {
  ASSERT_EQ(obj->Init(&option, 1), 0);
  // Init runs again with no Uninit between. The single uninit counted at the end shows that the
  // second Init takes down the first engine itself.
  ASSERT_EQ(obj->Init(nullptr, 4), 0);
  ASSERT_EQ(fake.inits.size(), 2u);
  for (const RefocusConfig& config : fake.inits) {
    EXPECT_EQ(config.modelIdA, 3);
    EXPECT_EQ(config.setupA, GetSegNetSetupMaskGuided());
    EXPECT_EQ(config.modelIdB, 0);
    EXPECT_EQ(config.setupB, nullptr);
    EXPECT_EQ(config.workerPeriod, 5);
    EXPECT_EQ(config.runParamAC, 1);
    EXPECT_EQ(config.runParamBD, 4);
  }
  EXPECT_EQ(fake.inits[0].flags, 0x18000u);
  // Differs from the first flags by the one bit 0x2000. Both arguments changed between the calls,
  // so the test doesn't tell which of them sets it.
  EXPECT_EQ(fake.inits[1].flags, 0x1a000u);
  EXPECT_EQ(obj->refocusParam.qualityMode, 3);
  EXPECT_EQ(obj->refocusParam.highlightMethod, 0);
  EXPECT_EQ(obj->bokehParam.shapeGate, 0);
  EXPECT_EQ(fake.uninits, 1);
}

TEST_F(VideoObject, SetParamTakesTheStrengthOfAnyType) {
  EXPECT_EQ(obj->SetParam(nullptr), 2);
  SetStrength(0.6f, 2);
  EXPECT_EQ(obj->strength.strength, 0.6f);
}

TEST_F(VideoObject, EveryProcessedFrameIsAPreviewFrame) {
  ASSERT_EQ(obj->Init(&option, 0), 0);
  HostImage src(quorvel::kPixelFormatNv21, 1280, 720), dst(quorvel::kPixelFormatNv21, 1280, 720);
  FrameInput frame{1, &faces};
  SetStrength(0.5f);
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"setInput", "prepareMask", "refineMask", "render"}));
  EXPECT_EQ(fake.last("render")->callFlags, 1u);
  // Process passes the strength on unchanged. At the same frame size ProcessEx with a second
  // argument of 0 would give 0.5^(2/3), about 0.63, as the VideoStrength cases show.
  EXPECT_EQ(fake.last("render")->fStrength, 0.5f);
  EXPECT_EQ(fake.last("prepareMask")->imgOrient, 2);
  EXPECT_EQ(fake.last("refineMask")->lastArgument, nullptr);
  EXPECT_EQ(fake.last("adjust"), nullptr);
  EXPECT_EQ(obj->Process(src.desc(), 1, nullptr, dst.desc()), 2);
}

struct VideoStrengthCase {
  const char* name;
  int32_t width, height;
  float strength;
  float fStrength;
  int32_t bokehLevel;
};

// WithParamInterface adds only the parameter, since VideoObject already brings testing::Test.
class VideoStrength : public VideoObject, public testing::WithParamInterface<VideoStrengthCase> {};

// The expected strengths are powers whose exponent depends on the frame size. At 1280x720,
// 0.25^(2/3) is 0.39685; at 1920x1080, 0.1^(1/1.7) is 0.25809; at 640x480, 0.8^2.5 is 0.57243. A
// strength of 3 ends at 1.
TEST_P(VideoStrength, SecondRule) {
  const VideoStrengthCase& c = GetParam();
  ASSERT_EQ(obj->Init(&option, 0), 0);
  HostImage src(quorvel::kPixelFormatNv21, c.width, c.height), dst(quorvel::kPixelFormatNv21, c.width, c.height);
  FrameInput frame{1, &faces};
  SetStrength(c.strength);
  ASSERT_EQ(obj->ProcessEx(src.desc(), 0, &frame, dst.desc(), nullptr, nullptr, 0), 0);
  // NaN compares unequal to itself, so it needs its own check.
  if (std::isnan(c.fStrength)) {
    EXPECT_TRUE(std::isnan(fake.last("render")->fStrength));
  } else {
    EXPECT_FLOAT_EQ(fake.last("render")->fStrength, c.fStrength);
  }
  EXPECT_EQ(fake.last("render")->bokehLevel, c.bokehLevel);
}

INSTANTIATE_TEST_SUITE_P(Levels, VideoStrength,
                         testing::Values(VideoStrengthCase{"HdQuarter", 1280, 720, 0.25f, 0.39685026f, 28},
                                         VideoStrengthCase{"Limited", 1280, 720, 3.0f, 1.0f, 40},
                                         VideoStrengthCase{"FullHdWeak", 1920, 1080, 0.1f, 0.25808617f, 24},
                                         VideoStrengthCase{"SmallSquare", 640, 480, 0.8f, 0.57243341f, 40},
                                         VideoStrengthCase{"Between", 1280, 720, 0.3125f, 0.46050394f, 35},
                                         // No real power of a negative strength: NaN passes, the level stays.
                                         VideoStrengthCase{"Negative", 1280, 720, -1.0f, NAN, 24}),
                         [](const testing::TestParamInfo<VideoStrengthCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(VideoObject, TrackerFacesOrACopy) {
  ASSERT_EQ(obj->Init(&option, 0), 0);
  HostImage src(quorvel::kPixelFormatNv12, 64, 48), dst(quorvel::kPixelFormatNv12, 64, 48);
  src.FillRandom(4);
  // With no face input the object asks its tracker for the faces instead.
  FrameInput frame{1, nullptr};
  fake.trackerCreateResult = 4;
  EXPECT_EQ(obj->Process(src.desc(), 1, &frame, dst.desc()), 4);
  // The failed creation must not be remembered as done: the next frame tries again, which gives
  // the two creates counted below, and later frames keep that tracker.
  fake.trackerCreateResult = 0;
  ASSERT_EQ(obj->Process(src.desc(), 1, &frame, dst.desc()), 0);
  // No face was found, so the frame is copied as it is and the engine gets no call.
  EXPECT_EQ(dst.Bytes(), src.Bytes());
  EXPECT_TRUE(fake.calls.empty());
  fake.foundRects = {FaceRect{3, 4, 20, 30}};
  fake.foundOrient = {3};
  ASSERT_EQ(obj->Process(src.desc(), 1, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.trackerCreates, 2);
  EXPECT_EQ(fake.last("prepareMask")->imgOrient, 3);
  EXPECT_EQ(fake.last("prepareMask")->faces[0].bottom, 30);
  // In place, through the work image.
  ASSERT_EQ(obj->Process(src.desc(), 1, &frame, src.desc()), 0);
  // Source and destination are one image here, so rendering goes to workImage first and the result
  // is then copied back over the source.
  EXPECT_EQ(fake.last("render")->dstAddress, &obj->workImage);
  EXPECT_EQ(src.plane(0)[0], fake.renderFill);
  ASSERT_EQ(obj->Uninit(), 0);
  EXPECT_EQ(fake.trackerDestroys, 1);
  // Uninit sets the flag again, so that the destroyed tracker isn't taken for a live one.
  EXPECT_EQ(obj->createTracker, 1);
  EXPECT_EQ(obj->workImage.plane[0], nullptr);
}

}  // namespace
