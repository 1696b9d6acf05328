// Segmentation runs on the OpenCL device with networks of Input layers only:
// every runner's host tensors, the feedback it keeps, the mask step, the
// preconditions and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "segnet/seg_handle.h"
#include "segnet/seg_mask.h"
#include "support/block_manager.h"
#include "support/seg_stub_models.h"

using segtest::CreateStubHandle;
using segtest::HandleGuard;
using segtest::StubInput;
using segtest::StubModel;

namespace {

constexpr int32_t kCreationId = 32;  // side 48
constexpr int32_t kSide = 48;
constexpr size_t kPixels = static_cast<size_t>(kSide) * kSide;
constexpr int32_t kInterleaved = 2;  // host pixel layouts of the Input layer
constexpr int32_t kGray = 4;
constexpr int32_t kPlanes = 16;
constexpr int32_t kGrayToEveryPlane = 0x10004;

// B, G and R bytes that differ from pixel to pixel and from each other.
std::vector<uint8_t> TestImage() {
  std::vector<uint8_t> image(kPixels * 3);
  for (size_t i = 0; i < kPixels; ++i) {
    image[i * 3] = static_cast<uint8_t>(i * 7);
    image[i * 3 + 1] = static_cast<uint8_t>(i * 13 + 40);
    image[i * 3 + 2] = static_cast<uint8_t>(i);
  }
  return image;
}

enum class Feedback { kNone, kLogits, kScores };
enum class Conversion { kBytes, kStandardised, kSigned };

struct RunnerCase {
  int32_t modelId;
  int32_t kind;
  std::vector<std::string> names;  // inName0 (the image) and the kind's planes
  Conversion conversion;
  Feedback feedback;
};

void PrintTo(const RunnerCase& c, std::ostream* out) { *out << "kind " << c.kind; }

const RunnerCase kRunners[] = {
    {3, 12, {"data", "premask"}, Conversion::kBytes, Feedback::kLogits},
    {5, 14, {"data"}, Conversion::kBytes, Feedback::kNone},
    {10, 8, {"data", "faces"}, Conversion::kBytes, Feedback::kNone},
    {2, 5, {"data", "previous", "faces"}, Conversion::kBytes, Feedback::kLogits},
    {7, 6, {"data", "previous", "prior"}, Conversion::kBytes, Feedback::kLogits},
    {1, 3, {"data", "faces", "prior"}, Conversion::kBytes, Feedback::kNone},
    {12, 15, {"data"}, Conversion::kStandardised, Feedback::kNone},
    {25, 16, {"data", "previous"}, Conversion::kStandardised, Feedback::kScores},
    {28, 18, {"data", "previous", "faces"}, Conversion::kSigned, Feedback::kScores},
};

constexpr float kMean = 100.0f, kStd = 50.0f;

float Converted(Conversion conversion, uint8_t v) {
  switch (conversion) {
    case Conversion::kStandardised:
      return (static_cast<float>(v) - kMean) / kStd;
    case Conversion::kSigned:
      return static_cast<float>(v * (2.0 / 255.0) - 1.0);
    default:
      return static_cast<float>(v);
  }
}

// A model whose network gives back the first two planes of its image input;
// the other inputs are taken and left unused.
StubModel ImageEcho(const RunnerCase& c, const std::string& outName = "topout") {
  const bool floats = c.conversion != Conversion::kBytes;
  StubModel stub;
  stub.modelId = c.modelId;
  stub.inNames = c.names;
  stub.outName = outName;
  stub.inMean = kMean;
  stub.inStd = kStd;
  stub.inputs.push_back({c.names[0], 2, floats ? kPlanes : kInterleaved, true});
  for (size_t i = 1; i < c.names.size(); ++i) stub.inputs.push_back({c.names[i], 1, floats ? kPlanes : kGray});
  stub.net = std::make_unique<segtest::NetData>(segtest::StubNetwork(kSide, stub.inputs, "topout"));
  return stub;
}

// Gives the handle what every run kind may need.
void FeedRectsAndPrior(SegHandle* h) {
  static const FaceRect face = {5, 6, 20, 30};
  const SegRectList list = {1, &face};
  ASSERT_EQ(SegHandleSetFaceRects(h, &list), kSegOk);
  std::vector<uint8_t> prior(kPixels);
  for (size_t i = 0; i < kPixels; ++i) prior[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(SegHandleSetPriorMask(h, prior.data(), kSide), kSegOk);
}

std::vector<uint8_t> ExpectedMask(int32_t modelId, std::vector<float> c0, const std::vector<float>& c1) {
  std::vector<uint8_t> mask(c0.size());
  SegMaskFromOutput(modelId, c0.data(), c1.data(), static_cast<int32_t>(mask.size()), mask.data());
  return mask;
}

std::vector<uint8_t> Plane(const uint8_t* p) { return std::vector<uint8_t>(p, p + kPixels); }

class SegRunnerTest : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(SegRunnerTest, FeedsTheImageAndKeepsItsFeedback) {
  const RunnerCase& c = GetParam();
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, ImageEcho(c), &g.h), kSegOk);
  FeedRectsAndPrior(g.h);
  const std::vector<uint8_t> image = TestImage();
  std::vector<uint8_t> mask(kPixels, 0xAB);
  ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);

  std::vector<float> c0(kPixels), c1(kPixels);
  std::vector<uint8_t> feedback(kPixels, 0);
  for (size_t i = 0; i < kPixels; ++i) {
    c0[i] = Converted(c.conversion, image[i * 3]);
    c1[i] = Converted(c.conversion, image[i * 3 + 1]);
  }
  if (c.feedback == Feedback::kLogits) SegFeedbackFromLogits(c0.data(), c1.data(), kSide * kSide, feedback.data());
  if (c.feedback == Feedback::kScores) SegFeedbackFromScores(c0.data(), c1.data(), kSide * kSide, feedback.data());
  EXPECT_EQ(mask, ExpectedMask(c.modelId, c0, c1));
  EXPECT_EQ(Plane(g.h->feedbackPlane), feedback);
}

INSTANTIATE_TEST_SUITE_P(RunKinds, SegRunnerTest, ::testing::ValuesIn(kRunners),
                         [](const ::testing::TestParamInfo<RunnerCase>& p) {
                           return "Kind" + std::to_string(p.param.kind);
                         });

enum class Source { kRects, kPrior };

struct PlaneCase {
  int32_t modelId;
  std::vector<std::string> names;
  std::string echoed;  // the input whose plane the network gives back
  Source source;
};

// The network gives back c0 = the named plane and c1 = 0.
StubModel PlaneEcho(const PlaneCase& c) {
  StubModel stub;
  stub.modelId = c.modelId;
  stub.inNames = c.names;
  stub.outName = "topout";
  stub.inputs.push_back({c.names[0], 3, kInterleaved});
  for (size_t i = 1; i < c.names.size(); ++i) {
    const bool echoed = c.names[i] == c.echoed;
    stub.inputs.push_back({c.names[i], echoed ? 2 : 1, echoed ? kGrayToEveryPlane : kGray, echoed,
                           echoed ? std::vector<float>{1.0f, 0.0f} : std::vector<float>{}});
  }
  stub.net = std::make_unique<segtest::NetData>(segtest::StubNetwork(kSide, stub.inputs, "topout"));
  return stub;
}

// The rectangle plane and the prior mask reach the inputs their kind names;
// the prior is read as packed rows of the model width whatever its pitch.
TEST(SegRun, HandlePlanesReachTheirInputs) {
  const PlaneCase kCases[] = {
      {10, {"data", "faces"}, "faces", Source::kRects},
      {2, {"data", "previous", "faces"}, "faces", Source::kRects},
      {7, {"data", "previous", "prior"}, "prior", Source::kPrior},
      {1, {"data", "faces", "prior"}, "faces", Source::kRects},
      {1, {"data", "faces", "prior"}, "prior", Source::kPrior},
  };
  const std::vector<uint8_t> image = TestImage();
  for (const PlaneCase& c : kCases) {
    SCOPED_TRACE(c.modelId);
    SCOPED_TRACE(c.echoed);
    HandleGuard g;
    ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, PlaneEcho(c), &g.h), kSegOk);
    FeedRectsAndPrior(g.h);
    std::vector<uint8_t> padded(64 * kSide);
    for (size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<uint8_t>(i % 61 * 4);
    ASSERT_EQ(SegHandleSetPriorMask(g.h, padded.data(), 64), kSegOk);
    const std::vector<uint8_t> plane = c.source == Source::kRects
                                           ? Plane(g.h->rectPlane)
                                           : std::vector<uint8_t>(padded.begin(), padded.begin() + kPixels);
    std::vector<uint8_t> mask(kPixels, 0xAB);
    ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
    const std::vector<float> c0(plane.begin(), plane.end()), c1(kPixels, 0.0f);
    EXPECT_EQ(mask, ExpectedMask(c.modelId, c0, c1));
  }
}

// The fed-back mask is the next run's second input: from 0 (creation) to 127
// where c0 - c1 <= 0, and back.
TEST(SegRun, FeedbackIsTheNextRunsInput) {
  const PlaneCase kCases[] = {
      {3, {"data", "premask"}, "premask", Source::kRects},
      {2, {"data", "previous", "faces"}, "previous", Source::kRects},
      {7, {"data", "previous", "prior"}, "previous", Source::kRects},
  };
  const std::vector<uint8_t> image = TestImage();
  for (const PlaneCase& c : kCases) {
    SCOPED_TRACE(c.modelId);
    HandleGuard g;
    ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, PlaneEcho(c), &g.h), kSegOk);
    FeedRectsAndPrior(g.h);
    std::vector<uint8_t> mask(kPixels);
    ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
    EXPECT_EQ(Plane(g.h->feedbackPlane), std::vector<uint8_t>(kPixels, 127));
    EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0));  // one probability everywhere
    ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
    EXPECT_EQ(Plane(g.h->feedbackPlane), std::vector<uint8_t>(kPixels, 0));
  }
}

// Missing rectangles or prior give 2 before any network work: the runner's
// network would have answered 0.
TEST(SegRun, KindsNeedTheirRectanglesAndPrior) {
  const struct {
    size_t runner;  // in kRunners
    bool rects, prior;
  } kCases[] = {{3, false, true}, {2, false, true}, {8, false, true},
                {5, false, true}, {4, true, false}, {5, true, false}};
  const std::vector<uint8_t> image = TestImage();
  for (const auto& c : kCases) {
    const RunnerCase& r = kRunners[c.runner];
    SCOPED_TRACE(r.kind);
    const testsupport::BlockManager m;
    HandleGuard g;
    ASSERT_EQ(CreateStubHandle(m.get(), kCreationId, ImageEcho(r), &g.h), kSegOk);
    const FaceRect face = {1, 1, 4, 4};
    const SegRectList list = {c.rects ? 1 : 0, &face};
    ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
    if (!c.prior) {  // a prior mask whose plane could not be had
      NuMemTestFailNth(m.get(), 1);
      ASSERT_EQ(SegHandleSetPriorMask(g.h, image.data(), 64), kSegNoMemory);
    }
    std::memset(g.h->feedbackPlane, 9, kPixels);
    std::vector<uint8_t> mask(kPixels, 0xAB);
    EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegBadArgument);
    EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0xAB));
    EXPECT_EQ(Plane(g.h->feedbackPlane), std::vector<uint8_t>(kPixels, 9));
  }
}

// Kinds 0, 2, 4, 7, 11, 19 and 20 have no runner: 2, where a runner would
// have reported the missing network (-1).
TEST(SegRun, KindsWithoutARunner) {
  const std::vector<uint8_t> image = TestImage();
  for (const int32_t modelId : {1000, 1001, 1005, 1004, 1003, 1011, 20, 22}) {
    HandleGuard g;
    ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, segtest::StubWithoutNetwork(modelId), &g.h), kSegOk);
    std::vector<uint8_t> mask(kPixels, 0xAB);
    EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegBadArgument) << modelId;
    EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0xAB));
  }
}

TEST(SegRun, HandleWithoutANetworkReportsMinusOne) {
  const std::vector<uint8_t> image = TestImage();
  for (const int32_t modelId : {3, 5, 12}) {
    HandleGuard g;
    ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, segtest::StubWithoutNetwork(modelId), &g.h), kSegOk);
    std::vector<uint8_t> mask(kPixels, 0xAB);
    EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), -1) << modelId;
    EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0xAB));
  }
}

TEST(SegRun, NullArgumentsAndMissingMemory) {
  const testsupport::BlockManager m;
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(m.get(), kCreationId, ImageEcho(kRunners[6]), &g.h), kSegOk);  // kind 15
  std::vector<uint8_t> image = TestImage(), mask(kPixels, 0xAB);
  EXPECT_EQ(SegHandleRun(nullptr, image.data(), 0, mask.data()), kSegBadArgument);
  EXPECT_EQ(SegHandleRun(g.h, nullptr, 0, mask.data()), kSegBadArgument);
  EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, nullptr), kSegBadArgument);
  for (long nth = 1; nth <= 2; ++nth) {  // the output buffer, the runner's float planes
    NuMemTestFailNth(m.get(), nth);
    EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegNoMemory) << nth;
  }
  EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0xAB));
  EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
}

// A failed run returns the network's code and leaves the mask and the
// feedback as they were; the failed network is gone, so the next run gives -1.
TEST(SegRun, FailedNetworkRunChangesNothing) {
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, ImageEcho(kRunners[0], "elsewhere"), &g.h), kSegOk);
  const std::vector<uint8_t> image = TestImage();
  std::memset(g.h->feedbackPlane, 9, kPixels);
  std::vector<uint8_t> mask(kPixels, 0xAB);
  EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kGpuErrOutputs);
  EXPECT_EQ(mask, std::vector<uint8_t>(kPixels, 0xAB));
  EXPECT_EQ(Plane(g.h->feedbackPlane), std::vector<uint8_t>(kPixels, 9));
  EXPECT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), -1);
}

// Two stages: the coarse network's channel 0 makes a trimap (255 below 0.15,
// 0 from 0.95), which shrinks and grows, is resized to full size and refined
// by the second network; sure pixels are forced to 1 and 0.
TEST(SegRun, TwoStagesRefineATrimap) {
  StubModel stub;
  stub.modelId = 18;
  stub.inNames = {"small", "full", "trimap"};
  stub.outName = "coarse";
  stub.outName2 = "alpha";
  stub.stage1Side = kSide / 2;
  stub.inputs = {{"small", 2, kPlanes, true}};
  stub.net = std::make_unique<segtest::NetData>(segtest::StubNetwork(kSide / 2, stub.inputs, "coarse"));
  stub.inputs2 = {{"full", 3, kPlanes}, {"trimap", 1, kPlanes, true}};  // alpha = the trimap / 255
  stub.net2 = std::make_unique<segtest::NetData>(segtest::StubNetwork(kSide, stub.inputs2, "alpha"));
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, kCreationId, stub, &g.h), kSegOk);

  std::vector<uint8_t> image(kPixels * 3, 128);
  for (size_t i = 0; i < kPixels; ++i) image[i * 3] = i % kSide < kSide / 2 ? 0 : 255;
  std::vector<uint8_t> mask(kPixels, 0xAB);
  ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
  for (int y = 0; y < kSide; ++y) {
    const uint8_t* row = mask.data() + y * kSide;
    for (int x = 0; x <= 18; ++x) EXPECT_EQ(row[x], 255) << x << "," << y;
    for (int x = 19; x <= 26; ++x) {
      EXPECT_GT(row[x], 0) << x << "," << y;
      EXPECT_LT(row[x], 255) << x << "," << y;
      EXPECT_LE(row[x], row[x - 1]) << x << "," << y;
    }
    for (int x = 21; x <= 24; ++x) EXPECT_NEAR(row[x], 127, 2) << x << "," << y;
    for (int x = 27; x < kSide; ++x) EXPECT_EQ(row[x], 0) << x << "," << y;
  }
  EXPECT_EQ(Plane(g.h->feedbackPlane), std::vector<uint8_t>(kPixels, 0));
}

}  // namespace
