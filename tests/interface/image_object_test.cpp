/*
 * Drives the bokeh image algorithm object on a recording table of modules, so its flow is checked
 * without a real engine. A test sets the answers, calls Init, SetParam and Process, then compares
 * return codes, the object's fields and the recorded calls. Init has to succeed before Process can
 * reach the modules. The record type given to SetParam then picks the path: type 1 ends in a
 * render, while type 2 or no record at all ends in the style renderer. NuMemTestFailNth makes the
 * nth coming allocation fail and 0 turns that off, which is how the out-of-memory paths are
 * reached.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_modules.h"
#include "host_images.h"
#include "interface/bokeh_image_algorithm.h"
#include "interface/engine_config.h"
#include "platform/nu_mem.h"
#include "raw_slots.h"
#include "segnet/seg_models.h"

namespace {

using quorvel::AlgorithmParam;
using quorvel::FaceInput;
using quorvel::FrameInput;

// An object on the fake modules, counted as a factory hands it out.
class ImageObject : public testing::Test {
 protected:
  // The count starts at 0, so this AddRef makes the test the one owner. The next AddRef in a test
  // therefore answers 2.
  ImageObject() : obj(new BokehImageAlgorithm(fake.table())) { obj->AddRef(); }
  ~ImageObject() override {
    // A test that gives up the last reference itself has to set obj to null, or this would release
    // a deleted object.
    if (obj) obj->Release();
  }
  // Passes a non-null option, which matters: a null one changes the engine flags. A failed ASSERT
  // in these helpers returns from the helper, not from the test that called it.
  void InitObject() { ASSERT_EQ(obj->Init(&option_, 2), 0); }
  void InitObject(void* option) { ASSERT_EQ(obj->Init(option, 2), 0); }
  void SetStrength(float s) {
    AlgorithmParam p{};
    // Type 1 selects the refocus path. The rest of the record is zero, so the adjustment values
    // are zeroed along with it.
    p.paramType = 1;
    p.strength = s;
    ASSERT_EQ(obj->SetParam(&p), 0);
  }
  // Fills all ten entries whatever the count, so a test can change the count later without
  // building new faces. Orientations cycle through 1 to 4 (entry 3 has 4, entry 4 has 1 again),
  // and entry i is an 8 by 8 box at 10 * i, so entry 2 starts at 20.
  static FaceInput Faces(int32_t count) {
    FaceInput f{};
    f.count = count;
    for (int i = 0; i < 10; ++i) {
      f.orient[i] = 1 + i % 4;
      f.rect[i] = quorvel::FaceRect{10 * i, 10 * i, 10 * i + 8, 10 * i + 8};
    }
    return f;
  }

  // Declared before obj because members are initialised in order and the object is built from
  // fake.table(). It also outlives the Release in the destructor body, which may still call the
  // table.
  FakeModules fake;
  BokehImageAlgorithm* obj;
  int option_ = 0;
};

// Calls go through raw table positions, as a host built against the binary layout makes them.
// Adding, removing or reordering virtual methods shifts these numbers and fails the test.
TEST_F(ImageObject, CountsAndKindThroughTheSlots) {
  // ImageAlgorithm: 2 AddRef, 3 Release, 6 GetVersion; the object's own
  // operations follow: 10 InitEx, 11 ProcessEx, 12 GetObjectKind.
  EXPECT_EQ(CallSlot<int32_t>(obj, 2), 2);
  // Gives back the reference taken through slot 2 and leaves the one that the test class releases
  // at its end.
  EXPECT_EQ(CallSlot<int32_t>(obj, 3), 1);
  EXPECT_EQ(CallSlot<int32_t>(obj, 12), 1);
  EXPECT_EQ(CallSlot<const quorvel::ModuleVersion*>(obj, 6)->major, 3);
  // The counted part's own table leads to the object's kind too (its slot 2).
  RefCountedBase* counted = obj;
  // The conversion to the base may move the pointer, so slot 2 is looked up in another table here:
  // it is GetObjectKind, not AddRef, and answers 1 rather than a count.
  EXPECT_EQ(counted->GetObjectKind(), 1);
  EXPECT_EQ(CallSlot<int32_t>(counted, 2), 1);
  int option = 0;
  EXPECT_EQ(CallSlot<int32_t>(obj, 10, static_cast<void*>(&option), int32_t{3}, int32_t{0}), 0);
  EXPECT_EQ(fake.inits.size(), 1u);
  FrameInput frame{1, nullptr};
  // Init has succeeded by now, so the 2 comes from the null images and not from a missing engine.
  EXPECT_EQ(CallSlot<int32_t>(obj, 11, static_cast<const quorvel::ImageDescriptor*>(nullptr), uint32_t{2}, &frame,
                              static_cast<quorvel::ImageDescriptor*>(nullptr), static_cast<void*>(nullptr),
                              static_cast<void*>(nullptr), int32_t{0}),
            2);
  EXPECT_EQ(CallSlot<int32_t>(obj, 5), 0);  // Uninit
  EXPECT_EQ(obj->AddRef(), 2);
  EXPECT_EQ(obj->Release(), 1);
}

// Uninit is not called here: the Release that brings the count to 0 has to do it, or the engine
// would outlive its object.
TEST_F(ImageObject, LastReleaseOfAnInitialisedObjectUninitialisesIt) {
  InitObject();
  EXPECT_EQ(fake.livingEngines, 1);
  EXPECT_EQ(obj->Release(), 0);
  // The object no longer exists, so the destructor must find null. The checks below read the fake,
  // not the object.
  obj = nullptr;
  EXPECT_EQ(fake.livingEngines, 0);
  EXPECT_EQ(fake.uninits, 1);
}

// One quality level and what Init should make of it. The setup member is a getter: the test calls
// it to obtain the function pointer that the config should hold.
struct QualityCase {
  int32_t quality;
  int32_t modelId;
  SegSetupFn (*setup)();
  int32_t qualityMode;
};

// ImageObject already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ImageObjectQuality : public ImageObject, public testing::WithParamInterface<QualityCase> {};

TEST_P(ImageObjectQuality, ChoosesTheNetworkAndMode) {
  const QualityCase& c = GetParam();
  ASSERT_EQ(obj->Init(&option_, c.quality), 0);
  ASSERT_EQ(fake.inits.size(), 1u);
  const RefocusConfig& config = fake.inits[0];
  EXPECT_EQ(config.modelIdB, c.modelId);
  EXPECT_EQ(config.setupB, c.setup());
  EXPECT_EQ(obj->refocusParam.qualityMode, c.qualityMode);
  // The chosen network goes into place B alone, and the ids of A, C and D stay 0.
  EXPECT_EQ(config.modelIdA, 0);
  EXPECT_EQ(config.setupA, nullptr);
  EXPECT_EQ(config.modelIdC, 0);
  EXPECT_EQ(config.modelIdD, 0);
  // This is the value for a non-null option. A null option adds 0x2000, which gives 0x1a000.
  EXPECT_EQ(config.flags, 0x18000u);
  EXPECT_EQ(config.workerPeriod, 0);
  EXPECT_EQ(config.runParamAC, 1);
  EXPECT_EQ(config.runParamBD, 4);
  EXPECT_EQ(config.poolToKernels, 0);
}

// Levels 3 and 4 share model 5 and differ in the mode, 3 against 5. Values outside 1 to 4, here 7
// and 0, get the same result as level 2: model 4 with mode 3.
INSTANTIATE_TEST_SUITE_P(
    Levels, ImageObjectQuality,
    testing::Values(QualityCase{1, 3, GetSegNetSetupMaskGuided, 2}, QualityCase{2, 4, GetSegNetSetup192, 3},
                    QualityCase{3, 5, GetSegNetSetup288, 3}, QualityCase{4, 5, GetSegNetSetup288, 5},
                    QualityCase{7, 4, GetSegNetSetup192, 3}, QualityCase{0, 4, GetSegNetSetup192, 3}),
    [](const testing::TestParamInfo<QualityCase>& param) { return "Quality" + std::to_string(param.param.quality); });

// The first Init has no option and the second has one. The config's flags follow the option of
// their own Init, so they drop from 0x1a000 back to 0x18000, and the frames are then run on the
// second engine.
TEST_F(ImageObject, NullOptionTurnsOnTheFaceRampForGood) {
  InitObject(nullptr);
  EXPECT_EQ(fake.inits.back().flags, 0x1a000u);
  ASSERT_EQ(obj->Uninit(), 0);
  InitObject(&option_);
  EXPECT_EQ(fake.inits.back().flags, 0x18000u);
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  SetStrength(1.0f);
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  // The frame's own flag 2 stays in the low bits and the object adds 0x5C000000 to it.
  EXPECT_EQ(fake.last("setInput")->callFlags, 0x5C000002u);
  // A preview frame's flag goes to the engine as it is.
  ASSERT_EQ(obj->Process(src.desc(), 1, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.last("setInput")->callFlags, 1u);
}

TEST_F(ImageObject, InitOnAnInitialisedObjectStartsAgain) {
  InitObject();
  InitObject();
  EXPECT_EQ(fake.inits.size(), 2u);
  // The second Init lets go of the first engine itself. Two inits and one uninit leave one engine
  // alive, so nothing leaks when a host skips Uninit.
  EXPECT_EQ(fake.uninits, 1);
  EXPECT_EQ(fake.livingEngines, 1);
}

TEST_F(ImageObject, FailedInitLeavesTheConstructedState) {
  fake.initResult = 0x01101001;
  // The engine's error code comes back unchanged, and the fields below are null again, so a later
  // Init starts as on a new object.
  EXPECT_EQ(obj->Init(&option_, 2), 0x01101001);
  EXPECT_EQ(obj->engine, nullptr);
  EXPECT_EQ(obj->block, nullptr);
  EXPECT_EQ(obj->memMgr, nullptr);
  EXPECT_EQ(obj->faceList.flags, nullptr);
  fake.initResult = 0;
  // No 100 MiB block: 4, and the engine is never asked.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(obj->Init(&option_, 2), 4);
  NuMemTestFailNth(nullptr, 0);
  // The single entry is from the first attempt, where the engine itself refused. The attempt
  // without the block added none.
  EXPECT_EQ(fake.inits.size(), 1u);
  // The face arrays come after the engine: their failure releases it again.
  NuMemTestFailNth(nullptr, 2);
  // Init's first allocation is the block and its second the face arrays, so failing number 2 lets
  // the engine start before the error. A new allocation ahead of these would shift the numbers.
  EXPECT_EQ(obj->Init(&option_, 2), 4);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(fake.livingEngines, 0);
  // After three failed attempts the same object still initialises.
  InitObject();
}

TEST_F(ImageObject, SetParamStoresWhatTheTypeCarries) {
  EXPECT_EQ(obj->SetParam(nullptr), 2);
  AlgorithmParam p{};
  p.paramType = 1;
  p.adjust[0] = 5;
  p.strength = 0.75f;
  ASSERT_EQ(obj->SetParam(&p), 0);
  EXPECT_EQ(obj->strength.strength, 0.75f);

  AlgorithmParam zoom{};
  zoom.paramType = 3;
  // A type 3 record fills all seven words, which gives the following lens record something to
  // leave behind.
  zoom.style = quorvel::StyleParam{1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(obj->SetParam(&zoom), 0);
  AlgorithmParam lens{};
  lens.paramType = 2;
  lens.adjust[2] = -9;
  // The two 99s must not show up in the stored words, since a lens record ends after the fifth.
  lens.style = quorvel::StyleParam{11, 12, 13, 14, 15, 99, 99};
  ASSERT_EQ(obj->SetParam(&lens), 0);
  // The lens record carries five words: the zoom's last two stay.
  const std::vector<int32_t> words(obj->style.param, obj->style.param + 7);
  EXPECT_EQ(words, (std::vector<int32_t>{11, 12, 13, 14, 15, 6, 7}));
  // The 5 stored with the strength is gone: the adjustment values of a later record replace the
  // earlier ones, zeros included.
  EXPECT_EQ(obj->adjust[0], 0);
  EXPECT_EQ(obj->adjust[2], -9);
  EXPECT_EQ(obj->paramType, 2);
  // A style record keeps the last refocus strength.
  EXPECT_EQ(obj->strength.strength, 0.75f);
}

TEST_F(ImageObject, VersionBeforeInit) {
  // No Init comes before this, so the version record must not depend on an engine.
  const quorvel::ModuleVersion* v = obj->GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->major, 3);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->build, 12021);
  EXPECT_EQ(v->revision, 48);
  EXPECT_STREQ(v->buildDate, "02/17/2020");
  EXPECT_STREQ(v->versionText, "Veltrum_Quorvel_Algorithm_3.0.120213003.48_#20999-7");
  // The notice is checked by length, so its wording can change without touching this test.
  EXPECT_GT(std::strlen(v->legalNotice), 20u);
}

TEST_F(ImageObject, ProcessRefusals) {
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  // Before Init the object has no engine and no face arrays.
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 2);
  InitObject();
  EXPECT_EQ(obj->Process(nullptr, 2, &frame, dst.desc()), 2);
  EXPECT_EQ(obj->Process(src.desc(), 2, nullptr, dst.desc()), 2);
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, nullptr), 2);
  HostImage gray(quorvel::kPixelFormatGray, 64, 48), bgr(quorvel::kPixelFormatBgr, 64, 48);
  // The same image serves as source and destination, so the two agree and the unsupported format
  // is what gets refused: 3, not the 2 of a bad argument.
  EXPECT_EQ(obj->Process(gray.desc(), 2, &frame, gray.desc()), 3);
  EXPECT_EQ(obj->Process(bgr.desc(), 2, &frame, bgr.desc()), 3);
  // Images that cannot be read or written as they say.
  HostImage shortPitch(quorvel::kPixelFormatNv21, 64, 48);
  // A row of 64 pixels needs at least 64 bytes, and 32 would make the rows overlap.
  shortPitch.desc()->pitch[0] = 32;
  EXPECT_EQ(obj->Process(shortPitch.desc(), 2, &frame, dst.desc()), 2);
  HostImage noChroma(quorvel::kPixelFormatNv21, 64, 48);
  noChroma.desc()->plane[1] = nullptr;
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, noChroma.desc()), 2);
  HostImage smaller(quorvel::kPixelFormatNv21, 32, 48), otherFormat(quorvel::kPixelFormatNv12, 64, 48);
  const std::vector<uint8_t> before = smaller.Bytes();
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, smaller.desc()), 2);
  // NV12 has the same plane sizes as NV21, so comparing dimensions would not catch this. The
  // formats themselves have to match.
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, otherFormat.desc()), 2);
  EXPECT_EQ(smaller.Bytes(), before);
  // Every refusal above came before the first engine step, so no half-processed frame is left in
  // the engine.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ImageObject, FrameWithoutFacesIsCopied) {
  InitObject();
  // The destination's rows are 80 bytes apart and the source's 64, so a copy of the plane as one
  // block would misplace each row after the first.
  HostImage src(quorvel::kPixelFormatI420, 64, 48), dst(quorvel::kPixelFormatI420, 64, 48, 80);
  src.FillRandom(3);
  FaceInput none = Faces(0);
  FrameInput frame{1, &none};
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_TRUE(fake.calls.empty());
  for (int32_t y = 0; y < 48; ++y) {
    ASSERT_EQ(std::memcmp(dst.plane(0).data() + y * 80, src.plane(0).data() + y * 64, 64), 0) << y;
  }
  // The copy must leave the host's descriptor with its own pitch and not take over the source's
  // 64.
  EXPECT_EQ(dst.desc()->pitch[0], 80);
  // In place nothing is written at all.
  const std::vector<uint8_t> before = src.Bytes();
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, src.desc()), 0);
  EXPECT_EQ(src.Bytes(), before);
  EXPECT_TRUE(fake.calls.empty());
  // A negative count is no face either.
  none.count = -3;
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ImageObject, HostFacesReachTheEngine) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 4000, 3000), dst(quorvel::kPixelFormatNv21, 4000, 3000);
  FaceInput faces = Faces(3);
  // The first face is turned to 3 while the frame itself says 2, so the imgOrient check shows that
  // the first face's orientation is the one passed on.
  faces.orient[0] = 3;
  FrameInput frame{2, &faces};
  SetStrength(1.0f);
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"setInput", "prepareMask", "refineMask", "render"}));
  const FakeCall* prepare = fake.last("prepareMask");
  EXPECT_EQ(prepare->faceCount, 3);
  EXPECT_EQ(prepare->imgOrient, 3);
  // The region handed over spans the whole 4000 by 3000 frame, not the bounds of the faces.
  EXPECT_EQ(prepare->rtRoi.left, 0);
  EXPECT_EQ(prepare->rtRoi.top, 0);
  EXPECT_EQ(prepare->rtRoi.right, 4000);
  EXPECT_EQ(prepare->rtRoi.bottom, 3000);
  EXPECT_EQ(prepare->faces[2].left, 20);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(obj->faceList.flags[i], 1);
  EXPECT_EQ(obj->faceList.reserved, 0);
  // More than ten count as ten.
  faces.count = 12;
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  // FaceInput holds ten entries, so a count of 12 has to be cut before the copy, or it would read
  // past them.
  EXPECT_EQ(fake.last("prepareMask")->faceCount, 10);
}

TEST_F(ImageObject, EngineStepsStopAtTheFirstFailure) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  SetStrength(1.0f);
  fake.prepareResult = 0x01100123;
  // The failing step's code is returned as it is, and neither refineMask nor render follows.
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0x01100123);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"setInput", "prepareMask"}));
  fake.prepareResult = 0;
  // Recorded calls pile up over frames, so they are cleared before the order of the next frame is
  // compared.
  fake.calls.clear();
  fake.renderResult = 4;
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 4);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"setInput", "prepareMask", "refineMask", "render"}));
}

TEST_F(ImageObject, ExtraArgumentsOfProcessEx) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  quorvel::ImageDescriptor rawMask{};
  // A plain int in the place of the second extra argument: the object must not read it as an image
  // or pass it on, as the null in refineMask shows.
  int notAnImage = 0;
  ASSERT_EQ(obj->ProcessEx(src.desc(), 2, &frame, dst.desc(), &rawMask, &notAnImage, 0), 0);
  EXPECT_NE(fake.last("prepareMask")->lastArgument, nullptr);
  // The refinement's mask output is not the host's to give.
  EXPECT_EQ(fake.last("refineMask")->lastArgument, nullptr);
}

// The frame flag, size and host strength go in; fStrength is what setInput should receive and
// bokehLevel what render should receive.
struct StrengthCase {
  const char* name;
  uint32_t flag;
  int32_t width, height;
  float strength;
  float fStrength;
  int32_t bokehLevel;
};

class ImageObjectStrength : public ImageObject, public testing::WithParamInterface<StrengthCase> {};

TEST_P(ImageObjectStrength, MapsTheHostsStrength) {
  const StrengthCase& c = GetParam();
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, c.width, c.height), dst(quorvel::kPixelFormatNv21, c.width, c.height);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  SetStrength(c.strength);
  ASSERT_EQ(obj->Process(src.desc(), c.flag, &frame, dst.desc()), 0);
  // Exact comparison of floats works here because each expected value is the strength times 1 or
  // 1.0f times 0.8f, which involves no rounding.
  EXPECT_EQ(fake.last("setInput")->fStrength, c.fStrength);
  EXPECT_EQ(fake.last("render")->bokehLevel, c.bokehLevel);
}

// A small preview (flag 1, 640 by 480) scales the strength by 0.8, so 1.0 becomes 0.8. The 1280 by
// 720 preview and the still of 640 by 480 keep theirs. The level drops from 24 to 12 above a
// strength of 2: 2.5 gives 12, while exactly 2.0 still gives 24.
INSTANTIATE_TEST_SUITE_P(Rules, ImageObjectStrength,
                         testing::Values(StrengthCase{"PreviewSmall", 1, 640, 480, 1.0f, 0.8f, 24},
                                         StrengthCase{"PreviewLarge", 1, 1280, 720, 0.5f, 0.5f, 24},
                                         StrengthCase{"StillStrong", 0, 64, 48, 2.5f, 2.5f, 12},
                                         StrengthCase{"StillAtTwo", 0, 64, 48, 2.0f, 2.0f, 24},
                                         StrengthCase{"StillCapture", 2, 640, 480, 1.0f, 1.0f, 24}),
                         [](const testing::TestParamInfo<StrengthCase>& param) {
                           return std::string(param.param.name);
                         });

// The order of the two frames is the point. The small one sets the factor to 0.8 and the large one
// does not reset it, so 1.0 reaches the engine as 0.8 even at 1920 by 1080. On a fresh object a
// large preview passes its strength unscaled.
TEST_F(ImageObject, SmallPreviewFactorStays) {
  InitObject();
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  SetStrength(1.0f);
  HostImage small(quorvel::kPixelFormatNv21, 640, 480), large(quorvel::kPixelFormatNv21, 1920, 1080);
  ASSERT_EQ(obj->Process(small.desc(), 1, &frame, small.desc()), 0);
  ASSERT_EQ(obj->Process(large.desc(), 1, &frame, large.desc()), 0);
  EXPECT_EQ(fake.last("setInput")->fStrength, 0.8f);
  EXPECT_EQ(obj->strength.sizeFactor, 0.8f);
}

TEST_F(ImageObject, AdjustmentFromStrengthOneAndAHalf) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  AlgorithmParam p{};
  p.paramType = 1;
  p.adjust[0] = 10;
  p.adjust[1] = -20;
  p.adjust[2] = 30;
  // The limit is inclusive: 1.5 is adjusted and 1.4999 is not. The value below the limit comes
  // second, so an adjustment left on from the frame before would show.
  for (float s : {1.5f, 1.4999f, 3.0f}) {
    p.strength = s;
    ASSERT_EQ(obj->SetParam(&p), 0);
    fake.calls.clear();
    ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
    const FakeCall* adjust = fake.last("adjust");
    if (s >= 1.5f) {
      ASSERT_NE(adjust, nullptr) << s;
      EXPECT_EQ(adjust->adjust[0], 10);
      EXPECT_EQ(adjust->adjust[1], -20);
      EXPECT_EQ(adjust->adjust[2], 30);
      EXPECT_EQ(adjust->lastArgument, nullptr);
      // The adjustment writes to the host's destination, the same image that the render filled.
      EXPECT_EQ(adjust->dst.plane[0], dst.desc()->plane[0]);
    } else {
      EXPECT_EQ(adjust, nullptr) << s;
    }
  }
  // The adjustment's failure is the frame's.
  p.strength = 2.0f;
  ASSERT_EQ(obj->SetParam(&p), 0);
  fake.adjustResult = 3;
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 3);
}

TEST_F(ImageObject, WorkImageWhenTheDestinationSharesTheSource) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48);
  src.FillRandom(5);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  SetStrength(1.0f);
  // A second descriptor over the same planes. Sharing has to be found by the plane addresses,
  // since comparing descriptor pointers would miss this case.
  quorvel::ImageDescriptor alias = *src.desc();
  for (quorvel::ImageDescriptor* dst : {&alias, src.desc()}) {
    fake.calls.clear();
    ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst), 0);
    EXPECT_EQ(fake.last("setInput")->dstAddress, &obj->workImage);
    EXPECT_EQ(fake.last("render")->dstAddress, &obj->workImage);
    // The render went to the work image first, then into the host's planes.
    EXPECT_EQ(src.plane(0)[0], fake.renderFill);
    // The last luma byte, at index 3071, shows that the copy back covered the whole plane.
    EXPECT_EQ(src.plane(0)[64 * 48 - 1], fake.renderFill);
  }
  // The work image stays while the layout does, and follows a new pitch.
  const uint8_t* kept = obj->workImage.plane[0];
  // Same size, format and pitch, so the block is reused; the equal address below proves it was not
  // allocated anew.
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, src.desc()), 0);
  EXPECT_EQ(obj->workImage.plane[0], kept);
  // The width is still 64 but rows are 96 bytes apart, so the kept work image no longer fits and
  // is laid out again.
  HostImage padded(quorvel::kPixelFormatNv21, 64, 48, 96);
  ASSERT_EQ(obj->Process(padded.desc(), 2, &frame, padded.desc()), 0);
  EXPECT_EQ(obj->workImage.pitch[0], 96);
  // A separate destination is written directly.
  HostImage dst(quorvel::kPixelFormatNv21, 64, 48);
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.last("render")->dst.plane[0], dst.desc()->plane[0]);
}

TEST_F(ImageObject, WorkImageWithoutMemory) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  // Armed after InitObject because Init allocates too and would use up the failure. The next
  // allocation is then the work image's, made before the first engine step, which is why no call
  // is recorded.
  NuMemTestFailNth(nullptr, 1);
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, src.desc()), 4);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(obj->workImage.plane[0], nullptr);
}

TEST_F(ImageObject, StylePath) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  // This strength must not reach the engine on the style path: setInput gets 1.0 below, not 0.3.
  SetStrength(0.3f);
  AlgorithmParam lens{};
  lens.paramType = 2;
  lens.adjust[3] = 44;
  lens.style = quorvel::StyleParam{5, 6, 70, 30, 1, 0, 0};
  ASSERT_EQ(obj->SetParam(&lens), 0);
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_EQ(fake.ops(), (std::vector<std::string>{"setInput", "prepareMask", "refineMask", "getMask", "style"}));
  EXPECT_EQ(fake.last("setInput")->fStrength, 1.0f);
  const FakeCall* mask = fake.last("getMask");
  EXPECT_EQ(mask->dst.format, 0x701u);
  // The masks are half the frame in each direction: 64 by 48 becomes 32 by 24.
  EXPECT_EQ(mask->dst.width, 32);
  EXPECT_EQ(mask->dst.height, 24);
  EXPECT_EQ(mask->src.width, 32);
  const FakeCall* style = fake.last("style");
  EXPECT_EQ(style->paramType, 2);
  EXPECT_EQ(style->lastArgument, &obj->maskImage);
  EXPECT_EQ(style->style.param[2], 70);
  EXPECT_EQ(style->style.adjust[3], 44);
  EXPECT_EQ(style->dst.plane[0], dst.desc()->plane[0]);
  EXPECT_EQ(fake.styleCreates, 1);
  // The holder and masks are kept; without this frame's mask nothing is rendered.
  fake.calls.clear();
  fake.getMaskResult = 2;
  // The renderer would otherwise work with the mask of the frame before, so a failed getMask ends
  // the frame with its own code.
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 2);
  EXPECT_EQ(fake.last("style"), nullptr);
  EXPECT_EQ(fake.styleCreates, 1);
  // Uninit releases the holder.
  ASSERT_EQ(obj->Uninit(), 0);
  EXPECT_EQ(fake.styleDestroys, 1);
}

// Either half-size mask that cannot be had: 4 after the engine's mask steps,
// the renderer never called, and the next frame makes the mask again.
TEST_F(ImageObject, StyleMasksWithoutMemory) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  AlgorithmParam lens{};
  lens.paramType = 2;
  lens.style = quorvel::StyleParam{5, 6, 70, 30, 1, 0, 0};
  ASSERT_EQ(obj->SetParam(&lens), 0);
  // Allocation 1 is maskImage and allocation 2 is limitedMaskImage. Both are made before getMask,
  // so that call is missing in either round.
  for (long failing : {1, 2}) {
    fake.calls.clear();
    NuMemTestFailNth(nullptr, failing);
    EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 4) << failing;
    NuMemTestFailNth(nullptr, 0);
    EXPECT_EQ(fake.last("style"), nullptr) << failing;
    EXPECT_EQ(fake.last("getMask"), nullptr) << failing;
    EXPECT_EQ(failing == 1 ? obj->maskImage.plane[0] : obj->limitedMaskImage.plane[0], nullptr) << failing;
    fake.calls.clear();
    // The object recovers without a new Init: this frame allocates the missing mask and reaches
    // the renderer.
    ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0) << failing;
    EXPECT_NE(fake.last("style"), nullptr) << failing;
    // The next round starts from masks that are not there yet.
    ASSERT_EQ(obj->Uninit(), 0);
    InitObject();
    ASSERT_EQ(obj->SetParam(&lens), 0);
  }
}

TEST_F(ImageObject, StylePathBeforeAnySetParam) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  FaceInput faces = Faces(1);
  FrameInput frame{1, &faces};
  fake.styleResult = 3;  // what the renderer answers to mode -1
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 3);
  // With no record set the type is still 0, and the frame takes the style path instead of
  // rendering.
  EXPECT_EQ(fake.last("style")->paramType, 0);
  EXPECT_NE(fake.last("refineMask"), nullptr);
}

TEST_F(ImageObject, DetectorMadeOnTheFirstFrameWithoutHostFaces) {
  InitObject();
  HostImage src(quorvel::kPixelFormatNv21, 64, 48), dst(quorvel::kPixelFormatNv21, 64, 48);
  src.FillRandom(8);
  FrameInput frame{3, nullptr};
  SetStrength(1.0f);
  fake.detectorCreateResult = 4;
  // A null face pointer asks for the object's own detection. The detector is made at this point,
  // not in Init, so its failure is the frame's result.
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 4);
  fake.detectorCreateResult = 0;
  // Nothing found: the frame is copied.
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  EXPECT_EQ(dst.Bytes(), src.Bytes());
  // One entry, although two frames were processed: the first ended at the failed creation. The 3
  // is the frame's own orientation.
  EXPECT_EQ(fake.detectOrientations, std::vector<int32_t>{3});
  fake.foundRects = {FaceRect{1, 2, 30, 40}, FaceRect{5, 5, 9, 9}};
  fake.foundOrient = {4, 1};
  ASSERT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 0);
  // One failed creation and one that worked; the later frame uses the detector already there.
  EXPECT_EQ(fake.detectorCreates, 2);
  const FakeCall* prepare = fake.last("prepareMask");
  EXPECT_EQ(prepare->faceCount, 2);
  // As with host faces, the first face's orientation counts: 4, not the frame's 3.
  EXPECT_EQ(prepare->imgOrient, 4);
  EXPECT_EQ(prepare->faces[0].right, 30);
  fake.detectResult = 2;
  EXPECT_EQ(obj->Process(src.desc(), 2, &frame, dst.desc()), 2);
  ASSERT_EQ(obj->Uninit(), 0);
  // Only the creation that succeeded is matched by a destroy.
  EXPECT_EQ(fake.detectorDestroys, 1);
  EXPECT_EQ(obj->createDetector, 1);
}

}  // namespace
