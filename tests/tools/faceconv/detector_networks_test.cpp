// The detector's converted networks against the source model evaluated with
// TFLite semantics: every anchor's score and box on the fixture photographs,
// run by the plain-loop reference of the CPU layers and by the CPU network
// library itself; and the structure the detector relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "face/cnn/cnn_net.h"
#include "face/cnn/cnn_reference.h"
#include "face/data/detector_networks.h"
#include "face/detector/ssd_net_data.h"
#include "support/block_manager.h"
#include "support/photo.h"
#include "tools/faceconv/detector_networks.h"
#include "tools/netconv/tflite_evaluator.h"
#include "tools/netconv/tflite_model.h"

namespace faceconv {
namespace {

constexpr int kSide = 128;
constexpr int kAnchors = 896;

const netconv::TfliteModel& FaceModel() {
  static const netconv::TfliteModel model = netconv::ReadTfliteFile(QV_FACE_MODEL_PATH);
  return model;
}

const DetectorNetworkData& Converted() {
  static const DetectorNetworkData data = ConvertDetectorNetworks(FaceModel());
  return data;
}

struct Box {
  float x, y, w, h;  // normalised to the network input
};

// One answer per anchor: the probability of a face and its box.
struct Answer {
  std::vector<float> score;
  std::vector<Box> box;
};

// A photograph at the network's size: blue, green and red planes of 0..255
// (the detector's input) and the model's own RGB / 127.5 - 1.
struct NetworkInput {
  std::vector<float> planes;
  netconv::HwcTensor rgb{kSide, kSide, 3};
};

NetworkInput InputFor(const char* file) {
  const photo::RgbImage small =
      testsupport::ResizeArea(testsupport::LoadPhoto(testsupport::FixturePath(file)), kSide, kSide);
  NetworkInput in;
  in.planes.resize(3 * kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = small.rgb[(static_cast<size_t>(y) * kSide + x) * 3 + static_cast<size_t>(c)];
        in.planes[(static_cast<size_t>(2 - c) * kSide + y) * kSide + x] = v;
        in.rgb.at(y, x, c) = static_cast<float>(v) / 127.5f - 1.0f;
      }
    }
  }
  return in;
}

// The source model's answer: the sigmoid of its logit less the background
// logit (the converted networks' calibration), and its boxes decoded around
// the anchor centres of its 16 x 16 (two per cell) and 8 x 8 (six per cell)
// maps.
Answer SourceAnswer(const NetworkInput& in, float background) {
  const std::map<int, netconv::HwcTensor> out = netconv::EvaluateTflite(FaceModel(), in.rgb);
  const netconv::HwcTensor* scores = nullptr;
  const netconv::HwcTensor* boxes = nullptr;
  for (const auto& [index, t] : out) (t.channels == 1 ? scores : boxes) = &t;
  Answer a;
  for (const auto& [cells, perCell] : {std::pair<int, int>{16, 2}, {8, 6}}) {
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        for (int k = 0; k < perCell; ++k) {
          const size_t p = a.score.size();
          const float logit = scores->data[p];
          const float* r = boxes->data.data() + p * 16;
          const float cx = (static_cast<float>(x) + 0.5f) / static_cast<float>(cells) + r[0] / kSide;
          const float cy = (static_cast<float>(y) + 0.5f) / static_cast<float>(cells) + r[1] / kSide;
          const float w = r[2] / kSide, h = r[3] / kSide;
          a.score.push_back(static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(background) - logit))));
          a.box.push_back({cx - w / 2, cy - h / 2, w, h});
        }
      }
    }
  }
  return a;
}

// The converted network's answer through the detector's decoding (without
// the squaring): class 1's confidence, and the box of its prior, variances
// and offsets.
Answer ConvertedAnswer(const std::vector<float>& conf, const std::vector<float>& loc, const std::vector<float>& prior) {
  Answer a;
  for (size_t p = 0; p < kAnchors; ++p) {
    const float* c = prior.data() + 4 * p;
    const float* v = prior.data() + 4 * kAnchors + 4 * p;
    const float* l = loc.data() + 4 * p;
    const float pw = c[2] - c[0], ph = c[3] - c[1];
    const float w = static_cast<float>(std::exp(static_cast<double>(l[2] * v[2])) * pw);
    const float h = static_cast<float>(std::exp(static_cast<double>(l[3] * v[3])) * ph);
    a.score.push_back(conf[5 * p + 1]);
    a.box.push_back({pw * (l[0] * v[0]) + (c[0] + c[2]) * 0.5f - w * 0.5f,
                     ph * (l[1] * v[1]) + (c[1] + c[3]) * 0.5f - h * 0.5f, w, h});
  }
  return a;
}

struct Differences {
  double score = 0, box = 0;
};

Differences Compare(const Answer& got, const Answer& want) {
  Differences d;
  for (size_t p = 0; p < kAnchors; ++p) {
    d.score = std::max(d.score, std::fabs(static_cast<double>(got.score[p]) - want.score[p]));
    const Box& g = got.box[p];
    const Box& w = want.box[p];
    for (double diff : {g.x - w.x, g.y - w.y, g.w - w.w, g.h - w.h}) d.box = std::max(d.box, std::fabs(diff));
  }
  return d;
}

// The library's network from the built-in data, run once.
struct LibraryRun {
  std::vector<float> conf, loc, prior;
};
LibraryRun RunLibrary(const SsdNetData& data, const SsdOutputTensors& ids, const std::vector<float>& planes, int side) {
  testsupport::BlockManager mm(32u << 20);
  cnn_a::CnnNet* net = nullptr;
  EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, data.description, data.descriptionWords, data.weights, data.weightCount,
                               3, side, side),
            0);
  LibraryRun run;
  if (net == nullptr) return run;
  EXPECT_EQ(cnn_a::CnnNetForward(mm.get(), net, planes.data(), 3, side, side, 0), 0);
  run.conf = cnnref::Logical(*cnn_a::CnnNetGetTensor(net, ids.conf));
  run.loc = cnnref::Logical(*cnn_a::CnnNetGetTensor(net, ids.loc));
  run.prior = cnnref::Logical(*cnn_a::CnnNetGetTensor(net, ids.prior));
  cnn_a::CnnNetRelease(mm.get(), net);
  return run;
}

class DetectorAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(DetectorAgreement, ScoresAndBoxesMatchTheSourceModel) {
  const NetworkInput in = InputFor(GetParam());
  const Answer want = SourceAnswer(in, DetectorOptions{}.backgroundLogit);

  const CpuNetwork& net = Converted().net128;
  const std::vector<cnnref::Tensor> t = cnnref::Run(net.description, net.weights, in.planes, 3, kSide, kSide);
  const std::vector<float> loc = cnnref::Logical(t[kSsdNet128Outputs.loc]);
  const Differences reference = Compare(
      ConvertedAnswer(cnnref::Logical(t[kSsdNet128Outputs.conf]), loc, cnnref::Logical(t[kSsdNet128Outputs.prior])),
      want);
  EXPECT_TRUE(std::all_of(loc.begin(), loc.end(), [](float v) { return v == 0.0f; }));

  const LibraryRun run = RunLibrary(kSsdNet128Data, kSsdNet128Outputs, in.planes, kSide);
  ASSERT_EQ(run.conf.size(), 5u * kAnchors);
  const Differences library = Compare(ConvertedAnswer(run.conf, run.loc, run.prior), want);
  std::printf("%s: reference |d score| %.2e |d box| %.2e; library |d score| %.2e |d box| %.2e\n", GetParam(),
              reference.score, reference.box, library.score, library.box);
  EXPECT_LT(reference.score, 1e-5);
  EXPECT_LT(reference.box, 1e-5);
  EXPECT_LT(library.score, 1e-5);
  EXPECT_LT(library.box, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DetectorAgreement,
                         ::testing::Values("astronaut.png", "camera.png", "grace_hopper.jpg", "coffee.png"),
                         [](const ::testing::TestParamInfo<const char*>& fixture) {
                           const std::string file = fixture.param;
                           return file.substr(0, file.find('.'));
                         });

// The form with wider kernels in place of the padded copies, which the
// benchmark's peer runs, computes the same.
TEST(DetectorNetworks, TheWiderKernelFormAgreesToo) {
  const NetworkInput in = InputFor("astronaut.png");
  DetectorOptions wide;
  wide.depthwisePaddedCopy = false;
  const CpuGraph g = BuildDetectorNet128(FaceModel(), wide);
  const CpuNetwork net = EmitNetwork(g, NumberTensors(g, true));
  EXPECT_NE(net.description, Converted().net128.description);
  const std::vector<cnnref::Tensor> t = cnnref::Run(net.description, net.weights, in.planes, 3, kSide, kSide);
  const Differences d =
      Compare(ConvertedAnswer(cnnref::Logical(t[kSsdNet128Outputs.conf]), cnnref::Logical(t[kSsdNet128Outputs.loc]),
                              cnnref::Logical(t[kSsdNet128Outputs.prior])),
              SourceAnswer(in, wide.backgroundLogit));
  EXPECT_LT(d.score, 1e-5);
  EXPECT_LT(d.box, 1e-5);
}

// net256 averages 2 x 2 blocks before the same layers: on a picture whose
// blocks are single pixels it answers as net128 does.
TEST(DetectorNetworks, Net256OnBlocksOfPixelsAnswersAsNet128) {
  const NetworkInput in = InputFor("astronaut.png");
  std::vector<float> doubled(3 * 4 * kSide * kSide);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 2 * kSide; ++y) {
      for (int x = 0; x < 2 * kSide; ++x) {
        doubled[(static_cast<size_t>(c) * 2 * kSide + y) * 2 * kSide + x] =
            in.planes[(static_cast<size_t>(c) * kSide + y / 2) * kSide + x / 2];
      }
    }
  }
  const LibraryRun small = RunLibrary(kSsdNet128Data, kSsdNet128Outputs, in.planes, kSide);
  const LibraryRun large = RunLibrary(kSsdNet256Data, kSsdNet256Outputs, doubled, 2 * kSide);
  EXPECT_EQ(large.conf, small.conf);
  EXPECT_EQ(large.loc, small.loc);
  EXPECT_EQ(large.prior, small.prior);
}

TEST(DetectorNetworks, BuiltInDataIsTheConvertersOutput) {
  for (const auto& [builtIn, converted] :
       {std::pair<const SsdNetData*, const CpuNetwork*>{&kSsdNet128Data, &Converted().net128},
        {&kSsdNet256Data, &Converted().net256}}) {
    EXPECT_EQ(std::vector<float>(builtIn->description, builtIn->description + builtIn->descriptionWords),
              converted->description);
    EXPECT_EQ(std::vector<float>(builtIn->weights, builtIn->weights + builtIn->weightCount), converted->weights);
  }
  EXPECT_EQ(kSsdNet128Data.weights, kSsdNet256Data.weights);  // one array serves both
}

// Each network takes its whole weights array and no more, and has its three
// outputs where the detector looks for them.
TEST(DetectorNetworks, OutputsAtTheirIndicesAndEveryWeightUsed) {
  struct Case {
    const SsdNetData* data;
    SsdOutputTensors ids;
    int side;
  };
  for (const Case& c :
       {Case{&kSsdNet128Data, kSsdNet128Outputs, kSide}, Case{&kSsdNet256Data, kSsdNet256Outputs, 2 * kSide}}) {
    testsupport::BlockManager mm(32u << 20);
    cnn_a::CnnNet* net = nullptr;
    EXPECT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, c.data->description, c.data->descriptionWords, c.data->weights,
                                 c.data->weightCount - 1, 3, c.side, c.side),
              2);
    ASSERT_EQ(cnn_a::CnnNetBuild(mm.get(), &net, c.data->description, c.data->descriptionWords, c.data->weights,
                                 c.data->weightCount, 3, c.side, c.side),
              0);
    const CnnTensor* conf = cnn_a::CnnNetGetTensor(net, c.ids.conf);
    const CnnTensor* loc = cnn_a::CnnNetGetTensor(net, c.ids.loc);
    const CnnTensor* prior = cnn_a::CnnNetGetTensor(net, c.ids.prior);
    ASSERT_TRUE(conf != nullptr && loc != nullptr && prior != nullptr);
    EXPECT_EQ(conf->ndims, 2);
    EXPECT_EQ(conf->dims[1], 5 * kAnchors);
    EXPECT_EQ(loc->ndims, 2);
    EXPECT_EQ(loc->dims[1], 4 * kAnchors);
    EXPECT_EQ(prior->ndims, 3);
    EXPECT_EQ(prior->dims[1], 2);
    EXPECT_EQ(prior->dims[2], 4 * kAnchors);
    EXPECT_EQ(cnn_a::CnnNetGetTensor(net, 0)->dims[2], c.side);  // the Input layer's output
    cnn_a::CnnNetRelease(mm.get(), net);
  }
}

// Sharing dead tensors changes where values live, not what they are.
TEST(DetectorNetworks, SharedTensorsGiveTheSameOutputs) {
  const NetworkInput in = InputFor("grace_hopper.jpg");
  const CpuGraph g = BuildDetectorNet128(FaceModel());
  const TensorNumbering shared = NumberTensors(g, true);
  const TensorNumbering apart = NumberTensors(g, false);
  EXPECT_LT(shared.tensorCount, apart.tensorCount);
  const CpuNetwork a = EmitNetwork(g, shared);
  const CpuNetwork b = EmitNetwork(g, apart);
  const std::vector<cnnref::Tensor> ta = cnnref::Run(a.description, a.weights, in.planes, 3, kSide, kSide);
  const std::vector<cnnref::Tensor> tb = cnnref::Run(b.description, b.weights, in.planes, 3, kSide, kSide);
  for (int32_t id : {kSsdNet128Outputs.conf, kSsdNet128Outputs.loc, kSsdNet128Outputs.prior}) {
    EXPECT_EQ(cnnref::Logical(ta[static_cast<size_t>(id)]), cnnref::Logical(tb[static_cast<size_t>(id)])) << id;
  }
}

}  // namespace
}  // namespace faceconv
