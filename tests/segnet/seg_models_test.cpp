// The built-in models end to end on the OpenCL device, on the fixture
// photographs: the network's output against the source model evaluated with
// TFLite semantics (and against the reference executor), and the front end's
// mask from that output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "segnet/gpu_net.h"
#include "segnet/seg_handle.h"
#include "segnet/seg_mask.h"
#include "segnet/seg_models.h"
#include "support/seg_stub_models.h"
#include "support/selfie_reference.h"
#include "tools/netconv/segmentation_networks.h"

namespace {

using testsupport::Fixture;
using testsupport::PixelMap;

// Any id other than 3 or 4 gets the 288 setup; the suite below passes only 3, 4 and 5.
SegSetupFn SetupOf(int modelId) {
  if (modelId == 3) return GetSegNetSetupMaskGuided();
  if (modelId == 4) return GetSegNetSetup192();
  return GetSegNetSetup288();
}

// The network's two output planes for the handle's input, as its runner feeds it.
std::vector<float> NetworkOutput(SegHandle* h, const std::vector<uint8_t>& image) {
  const int side = h->width;
  // Two planes one after the other: channel 0 in the first side * side floats, channel 1 in the
  // rest.
  std::vector<float> out(2 * static_cast<size_t>(side) * side, 0.0f);
  // All zeros, like the feedback plane of a fresh handle, so this run sees the same second input
  // as the handle's first run. Only a model with a second input name, here model 3, receives it.
  const std::vector<uint8_t> premask(static_cast<size_t>(side) * side, 0);
  GpuNetIoRecord record{};
  record.inputs[record.inputCount++] =
      segtest::Entry("data", kGpuElemU8, 3, side, side, const_cast<uint8_t*>(image.data()));
  if (h->inName1[0] != '\0') {
    record.inputs[record.inputCount++] =
        segtest::Entry(h->inName1, kGpuElemU8, 1, side, side, const_cast<uint8_t*>(premask.data()));
  }
  record.outputCount = 1;
  record.outputs[0] = segtest::Entry(h->outName, kGpuElemF32, 2, side, side, out.data());
  // ASSERT macros need a void function, so a failure is recorded here and the caller carries on
  // with whatever out holds.
  EXPECT_EQ(GpuNetSetRun(h->netSet, 1, &record), kGpuOk);
  return out;
}

class SegModelsTest : public ::testing::TestWithParam<std::tuple<Fixture, int>> {};

TEST_P(SegModelsTest, AgreeWithTheSourceModel) {
  const Fixture& fixture = std::get<0>(GetParam());
  const int modelId = std::get<1>(GetParam());
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath(fixture.file));
  segtest::HandleGuard g;
  ASSERT_EQ(SegHandleCreate(nullptr, modelId, SetupOf(modelId), &g.h), kSegOk);
  const int side = g.h->width;
  const std::vector<uint8_t> image = testsupport::ToBgr(testsupport::ResizeArea(photo, side, side));

  // Running the network set directly bypasses the handle's runner, so the feedback plane is still
  // zero when SegHandleRun is called below.
  std::vector<float> out = NetworkOutput(g.h, image);
  netconv::Tensor output(2, side, side);
  output.data = out;
  const PixelMap p = testsupport::RunnerProbability(output);
  const testsupport::SourceMasks source = testsupport::SourceModelMasks(photo, modelId);

  // The runtime against the reference executor of the same network.
  const netconv::Tensor expected =
      testsupport::RunConverted(netconv::BuildSegmentationNetwork(testsupport::SelfieModel(), modelId, {}), photo);
  double worstLogit = 0;
  // The error is relative for large values and absolute for those below 1 in size: 20.01 against
  // 20 gives 0.0005, and so does 0.1005 against 0.1. This keeps values near zero from dominating.
  for (size_t i = 0; i < out.size(); ++i) {
    worstLogit =
        std::fmax(worstLogit, std::fabs(out[i] - expected.data[i]) / std::fmax(1.0, std::fabs(expected.data[i])));
  }
  const double ownIoU = testsupport::MaskIoU(p, source.own);
  const double nativeIoU = testsupport::MaskIoU(p, source.native);
  std::printf(
      "%s model %d: runtime vs executor max relative |d logit| %.2e; vs TFLite max |dp| %.2e, "
      "IoU same size %.4f, IoU native 256 %.4f\n",
      fixture.file, modelId, worstLogit, testsupport::MaxAbsDifference(p, source.exact), ownIoU, nativeIoU);
  EXPECT_LT(worstLogit, 1e-3);
  EXPECT_GE(ownIoU, 0.97);
  // Without a person the masks may be almost empty, and then a few pixels decide the IoU.
  if (fixture.showsAPerson) {
    EXPECT_GE(nativeIoU, 0.85);
  }

  // The front end's mask is the stretched probability of that output.
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side, 0xAB), expectedMask(mask.size());
  ASSERT_EQ(SegHandleRun(g.h, image.data(), 0, mask.data()), kSegOk);
  SegMaskFromOutput(modelId, out.data(), out.data() + mask.size(), side * side, expectedMask.data());
  // Exact equality holds only if both runs of the network give the same floats, so model 3 depends
  // on the equal second inputs.
  EXPECT_EQ(mask, expectedMask);
}

// Pairs every photograph with each of the three models, giving one separately named test per pair.
INSTANTIATE_TEST_SUITE_P(Fixtures, SegModelsTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::kPhotoFixtures),
                                            ::testing::Values(3, 4, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<Fixture, int>>& param) {
                           return testsupport::FixtureCaseName(std::get<0>(param.param), std::get<1>(param.param));
                         });

}  // namespace
