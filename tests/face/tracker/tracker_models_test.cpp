// The built-in tracker networks on the CPU network library against the
// outputs the trained networks gave (tests/data/tracker_goldens.json): a
// random input each, and the astronaut's face sampled as the tracker samples
// its patches.
#include "face/tracker/tracker_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face/cnn/cnn_net.h"
#include "face/tracker/cascade_model.h"
#include "face/tracker/patch_sampling.h"
#include "face/tracker/tracked_face.h"
#include "support/block_manager.h"
#include "support/photo.h"
#include "tools/trackerconv/json_value.h"

namespace {

using trackerconv::JsonValue;

// Each built-in network runs twice, once on a stored random input and once on a patch cut from a
// photograph, and both runs end in the same comparison with stored outputs. The random input is
// first turned back into raw samples, because the networks are fed unnormalised values. The
// photograph goes through the real patch sampler, whose result is compared sample by sample before
// the network sees it. A last test checks the sizes and tensor indices recorded with the network
// data.
struct Network {
  const char* name;
  const TrackerNetworkData* data;
  bool cascade;  // input (v - 128) / 128 on a transposed patch; else the orientation network's
};

// The names are also keys in the golden file and suffixes of the test names, so changing one here
// breaks the lookup.
const Network kNetworks[] = {{"net12", &kTrackerNet12, true},
                             {"net24", &kTrackerNet24, true},
                             {"net48", &kTrackerNet48, true},
                             {"orientnet", &kTrackerOrientNet, false}};

const JsonValue& Goldens() {
  // Parsed once, at first use, and kept for the process, so references into it stay valid across
  // tests.
  static const JsonValue goldens =
      JsonValue::Parse(trackerconv::ReadTextFile(testsupport::FixturePath("tracker_goldens.json")));
  return goldens;
}

// Undoes the network's input normalisation: the samples that give `normalised`.
std::vector<float> RawInput(const std::vector<float>& normalised, bool cascade, int32_t side) {
  const float means[3] = {103.94f, 116.78f, 123.68f};
  std::vector<float> raw(normalised.size());
  for (size_t k = 0; k < raw.size(); ++k) {
    // The input is planar, with side * side values per channel: at side 12, k = 150 falls in plane
    // 1.
    const size_t plane = k / static_cast<size_t>(side * side);
    // A cascade value of 0.5 becomes 192. For the orientation network, 0 in plane 1 becomes its
    // mean, 116.78.
    raw[k] = cascade ? normalised[k] * 128.0f + 128.0f : normalised[k] / 0.017f + means[plane];
  }
  return raw;
}

class TrackerModelsTest : public testing::TestWithParam<Network> {
 protected:
  void TearDown() override {
    // The network's memory comes from mgr_, so it has to go back before the check for zero bytes
    // in use.
    cnn_b::CnnNetRelease(mgr_.get(), net_);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }

  // Runs the network on `input` and checks its outputs against `golden`.
  void ExpectGolden(const std::vector<float>& input, const JsonValue& golden) {
    // A failed ASSERT leaves only this helper, not the calling test, so both tests call it as
    // their last step.
    const Network& n = GetParam();
    const int32_t side = n.data->inputSide;
    ASSERT_EQ(cnn_b::CnnNetBuild(mgr_.get(), &net_, n.data->description, n.data->descriptionWords, n.data->weights,
                                 n.data->weightFloats, 3, side, side),
              0);
    ASSERT_EQ(cnn_b::CnnNetForward(mgr_.get(), net_, input.data(), 3, side, side, 0), 0);
    const std::vector<float> prob = golden.at("prob").floats();
    const CnnTensor* score = cnn_b::CnnNetGetTensor(net_, n.data->scoreTensor);
    ASSERT_NE(score, nullptr);
    // Checked before the loop, which indexes the tensor by the golden's length.
    ASSERT_EQ(CnnTensorCount(score), static_cast<int32_t>(prob.size()));
    for (size_t k = 0; k < prob.size(); ++k)
      EXPECT_NEAR(OutputValue(score, static_cast<int32_t>(k)), prob[k], 1e-4) << n.name << " class " << k;
    // A negative index marks a network without box regression, so its golden needs no "regression"
    // entry.
    if (n.data->regressionTensor < 0) return;
    const std::vector<float> reg = golden.at("regression").floats();
    const CnnTensor* regression = cnn_b::CnnNetGetTensor(net_, n.data->regressionTensor);
    ASSERT_NE(regression, nullptr);
    ASSERT_EQ(CnnTensorCount(regression), 4);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(OutputValue(regression, static_cast<int32_t>(k)), reg[k], 1e-4) << n.name << " offset " << k;
  }

  testsupport::BlockManager mgr_{16 << 20};
  // Set by ExpectGolden and released in TearDown. There is room for one network, so call
  // ExpectGolden once per test.
  cnn_b::CnnNet* net_ = nullptr;
};

TEST_P(TrackerModelsTest, RandomInputGivesTheTrainedOutputs) {
  const Network& n = GetParam();
  const JsonValue& golden = Goldens().at(n.name);
  ExpectGolden(RawInput(golden.at("input_chw").floats(), n.cascade, n.data->inputSide), golden);
}

TEST_P(TrackerModelsTest, TheAstronautsFaceSampledAsTheTrackerSamplesIt) {
  const Network& n = GetParam();
  const JsonValue& golden = Goldens().at(std::string(n.name) + "_astronaut_face");
  const int32_t side = n.data->inputSide;
  // The golden patch is the raw samples (row j = y, column i = x, R, G, B)
  // of the square (176.07, 77.44) of side 97.93.
  const photo::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  std::vector<uint8_t> bgr = testsupport::ToBgr(photo);
  // The descriptor points into bgr, which must outlive the sampling. Rows are packed, so the pitch
  // is three bytes per pixel.
  const ImageDescriptor frame{kPixelFormatBgr, photo.width, photo.height, {bgr.data()}, {3 * photo.width}};
  BlockPool* pool = BlockPoolCreate(0, mgr_.get());
  CandidateList* boxes = TrackedListCreate(pool, mgr_.get());
  TrackedFace box{};
  // The sampler takes boxes as fractions of the frame, so x and w are divided by the width, y and
  // h by the height.
  box.x = 176.07f / static_cast<float>(photo.width);
  box.y = 77.44f / static_cast<float>(photo.height);
  box.w = 97.93f / static_cast<float>(photo.width);
  box.h = 97.93f / static_cast<float>(photo.height);
  CandidateListAppend(boxes, &box, mgr_.get());
  // Puts the end one past the single box just appended.
  boxes->end = 1;
  std::vector<float> input(static_cast<size_t>(3 * side * side));
  // The same placement is used again in PatchIndex below. If the two differed, the comparison
  // would read the wrong samples.
  const int32_t placement = n.cascade ? kPlacementTransposed : kPlacementOrientNet;
  ASSERT_EQ(SamplePatches(&frame, input.data(), side, side, boxes, placement), 0);
  // The box list goes with the pool. The samples are in input, which does not depend on it.
  BlockPoolRelease(&pool, mgr_.get());

  const std::vector<float> patch = golden.at("patch_rgb_hwc").floats();
  int32_t differing = 0;
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; ++i) {
      for (int32_t c = 0; c < 3; ++c) {
        const float want = patch[static_cast<size_t>((j * side + i) * 3 + c)];
        // The golden is interleaved and the input planar. At side 12, column 2, row 1, channel 1
        // is golden element (12 + 2) * 3 + 1 = 43, but lies in the plane starting at 144. The
        // comparison is exact, and counting gives one failure with a total instead of one per
        // sample.
        differing += input[static_cast<size_t>(c * side * side + PatchIndex(side, side, i, j, placement))] != want;
      }
    }
  }
  EXPECT_EQ(differing, 0) << n.name;
  ExpectGolden(input, golden);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, TrackerModelsTest, testing::ValuesIn(kNetworks),
                         [](const testing::TestParamInfo<Network>& p) { return std::string(p.param.name); });

TEST(TrackerModels, LayerAndTensorCounts) {
  // The cascade nets carry one lift in front of their first pooling (see
  // tools/trackerconv); OrientNet's scores are tensor 32 of 33.
  struct Case {
    const TrackerNetworkData* data;
    int32_t layers, tensors, weights;
  };
  const Case cases[] = {{&kTrackerNet12, 12, 9, 6652},
                        {&kTrackerNet24, 15, 11, 100234},
                        {&kTrackerNet48, 18, 13, 386534},
                        {&kTrackerOrientNet, 53, 33, 9268}};
  for (const Case& c : cases) {
    // The description is an array of floats that opens with the layer count and then the tensor
    // count, hence the casts.
    EXPECT_EQ(static_cast<int32_t>(c.data->description[0]), c.layers);
    EXPECT_EQ(static_cast<int32_t>(c.data->description[1]), c.tensors);
    EXPECT_EQ(c.data->weightFloats, c.weights);
    EXPECT_LT(c.data->scoreTensor, c.tensors);
    // Also holds for the negative index of a network without regression.
    EXPECT_LT(c.data->regressionTensor, c.tensors);
  }
}

}  // namespace
