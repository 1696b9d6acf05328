// Prior boxes on the device and the detection output of a network against the
// reference executor (float and half networks), the output rows of successive
// runs, and later layers that take over the images of its inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "segnet/gpu_errors.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

TEST(PriorBox, AgreesWithTheReference) {
  struct Case {
    netconv::PriorBoxLayer p;
    int perCell, fh, fw, ih, iw;
  };
  netconv::PriorBoxLayer plain;
  plain.minSizes = {8.0f};
  netconv::PriorBoxLayer full;
  full.minSizes = {6.0f, 14.0f};
  full.maxSizes = {10.0f, 24.0f};
  full.aspectRatios = {2.0f, 0.5f, 3.0f, 2.0f};  // 0.5 and the second 2 are kept already
  full.clip = true;
  netconv::PriorBoxLayer fixed = full;
  fixed.flip = false;
  fixed.clip = false;
  fixed.imageHeight = 64;
  fixed.imageWidth = 48;
  fixed.stepH = 9.0f;
  fixed.stepW = 7.5f;
  fixed.offset = 0.25f;
  // Boxes per cell: per minimum size one for each kept ratio (1, 2, 1/2, 3,
  // 1/3 when flipping), plus one per maximum size.
  const Case cases[] = {
      {plain, 1, 3, 5, 30, 50}, {full, 12, 4, 7, 40, 56}, {fixed, 10, 5, 3, 20, 30}, {plain, 1, 19, 19, 300, 300}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.fh << "x" << k.fw << " on " << k.ih << "x" << k.iw);
    LayerNet net;
    const int feature = net.Input(2, k.fh, k.fw), image = net.Input(1, k.ih, k.iw);
    net.Output(net.Add(k.p, {feature, image}, 1, 2, 4 * k.perCell * k.fh * k.fw));
    segtest::ExpectAgreement(net, {RandomTensor(2, k.fh, k.fw, 1), RandomTensor(1, k.ih, k.iw, 2)});
  }
}

// Location and confidence from the network's inputs, priors from a prior-box
// layer over a third input (three inputs, as a half network allows), three
// classes with background 0. With `laterLayer` the third input also goes
// through a sigmoid after the detection: its output is planned on the image
// that the location input gives up there.
struct DetectionNet {
  static constexpr int kRows = 3, kColumns = 4, kPriorsPerCell = 4, kPriors = kRows * kColumns * kPriorsPerCell,
                       kClasses = 3;
  LayerNet net;

  DetectionNet(const netconv::DetectionOutputLayer& settings, int rows, bool laterLayer = false) {
    const int loc = net.Input(1, kRows, 4 * kPriors / kRows);
    const int conf = net.Input(1, kRows, kClasses * kPriors / kRows);
    const int feature = net.Input(1, kRows, kColumns);
    netconv::PriorBoxLayer boxes;
    boxes.minSizes = {9.0f};
    boxes.maxSizes = {16.0f};
    boxes.aspectRatios = {2.0f};
    boxes.imageHeight = 30;
    boxes.imageWidth = 40;
    const int priors = net.Add(boxes, {feature, feature}, 1, 2, 4 * kPriors);
    net.Output(net.Add(settings, {loc, conf, priors}, 1, rows, 6));
    if (laterLayer) net.Output(net.Add(netconv::SigmoidLayer{}, {feature}, 1, kRows, kColumns));
  }

  // With `halfExact`, values on a grid of 2^-10, which half precision holds
  // exactly: a half network then detects from the reference's locations and
  // scores.
  static std::vector<netconv::Tensor> Inputs(uint32_t seed, float confidenceScale, bool halfExact = false) {
    netconv::Tensor loc = RandomTensor(1, kRows, 4 * kPriors / kRows, seed);
    for (float& v : loc.data) v *= 0.5f;
    netconv::Tensor conf = RandomTensor(1, kRows, kClasses * kPriors / kRows, seed + 1);
    for (float& v : conf.data) v = (v + 1.0f) * 0.5f * confidenceScale;
    if (halfExact) {
      for (netconv::Tensor* t : {&loc, &conf}) {
        for (float& v : t->data) v = std::round(v * 1024.0f) / 1024.0f;
      }
    }
    return {loc, conf, RandomTensor(1, kRows, kColumns, seed + 2)};
  }
};

TEST(DetectionOutput, NetworkAgreesWithTheReference) {
  struct Case {
    float nms, conf;
    int nmsTopK, keepTopK;
  };
  for (const Case& k : {Case{0.45f, 0.5f, 100, 20}, Case{0.3f, 0.7f, 5, 8}, Case{0.6f, 0.2f, 30, 40}}) {
    SCOPED_TRACE(::testing::Message() << k.nms << " " << k.conf << " " << k.nmsTopK << " " << k.keepTopK);
    netconv::DetectionOutputLayer settings;
    settings.numClasses = DetectionNet::kClasses;
    settings.nmsThreshold = k.nms;
    settings.confThreshold = k.conf;
    settings.nmsTopK = k.nmsTopK;
    settings.keepTopK = k.keepTopK;
    const DetectionNet d(settings, 40);
    const segtest::DeviceRun run = segtest::ExpectAgreement(d.net, DetectionNet::Inputs(7, 1.0f));
    EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcPriorBox"}));
  }
}

// A run with fewer detections than the one before leaves no rows of it.
TEST(DetectionOutput, LaterRunsClearTheRowsTheyDoNotWrite) {
  netconv::DetectionOutputLayer settings;
  settings.numClasses = DetectionNet::kClasses;
  settings.confThreshold = 0.5f;
  const DetectionNet d(settings, 10);
  const std::vector<netconv::Tensor> many = DetectionNet::Inputs(9, 1.0f), few = DetectionNet::Inputs(9, 0.52f);
  const segtest::DeviceRun run = segtest::RunOnDeviceRepeatedly(d.net, {many, few});
  ASSERT_EQ(run.runCode, kGpuOk);
  ASSERT_EQ(run.outputs.size(), 2u);
  const netconv::Tensor wantMany = segtest::RunOnReference(d.net, many)[0];
  const netconv::Tensor wantFew = segtest::RunOnReference(d.net, few)[0];
  EXPECT_TRUE(segtest::Agrees(run.outputs[0][0], wantMany, segtest::kFloatTolerance));
  EXPECT_TRUE(segtest::Agrees(run.outputs[1][0], wantFew, segtest::kFloatTolerance));
  EXPECT_GT(wantMany.data[6 * 9 + 1], 0.0f);  // ten rows the first time
  EXPECT_EQ(wantFew.data[6 * 9 + 1], 0.0f);   // fewer the second
}

// The detection reads its inputs from half images in a half network.
TEST(DetectionOutput, HalfNetworkAgreesWithTheReference) {
  netconv::DetectionOutputLayer settings;
  settings.numClasses = DetectionNet::kClasses;
  settings.confThreshold = 0.5f;
  settings.keepTopK = 20;
  const DetectionNet d(settings, 20);
  const std::vector<netconv::Tensor> inputs = DetectionNet::Inputs(11, 1.0f, true);
  const segtest::DeviceRun run = segtest::ExpectAgreement(d.net, inputs, 1);
  ASSERT_EQ(run.runCode, kGpuOk);
  EXPECT_GT(segtest::RunOnReference(d.net, inputs)[0].data[6 * 9 + 1], 0.0f);  // ten rows at least
}

// The host copies of the detection's inputs end when a later layer writes
// into their images: the sigmoid's output reads back as the sigmoid's values,
// on the first run and on later ones.
TEST(DetectionOutput, LaterLayersOnItsInputImagesReadBackTheirOwnValues) {
  netconv::DetectionOutputLayer settings;
  settings.numClasses = DetectionNet::kClasses;
  settings.confThreshold = 0.5f;
  for (int32_t precision : {0, 1}) {
    SCOPED_TRACE(precision);
    const DetectionNet d(settings, 10, true);
    segtest::ExpectAgreementOnEveryRun(
        d.net, {DetectionNet::Inputs(13, 1.0f, precision == 1), DetectionNet::Inputs(17, 0.8f, precision == 1)},
        precision);
  }
}

}  // namespace
