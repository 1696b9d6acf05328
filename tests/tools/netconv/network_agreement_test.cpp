// The converted networks, run by the reference executor, against the source
// model evaluated with TFLite semantics on the fixture photographs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "support/selfie_reference.h"
#include "tools/netconv/segmentation_networks.h"

namespace netconv {
namespace {

using testsupport::Fixture;
using testsupport::PixelMap;

// Each case pairs one photograph with one model id.
class NetworkAgreementTest : public ::testing::TestWithParam<std::tuple<Fixture, int>> {};

TEST_P(NetworkAgreementTest, MatchesTheSourceModel) {
  const Fixture& fixture = std::get<0>(GetParam());
  const int modelId = std::get<1>(GetParam());
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath(fixture.file));
  const LayerGraph graph = BuildSegmentationNetwork(testsupport::SelfieModel(), modelId, {});
  const PixelMap p = testsupport::RunnerProbability(testsupport::RunConverted(graph, photo));
  // Three references come back for the photograph: exact is held to a per-pixel tolerance, own and
  // native only to an overlap ratio.
  const testsupport::SourceMasks source = testsupport::SourceModelMasks(photo, modelId);

  const double maxDifference = testsupport::MaxAbsDifference(p, source.exact);
  const double ownIoU = testsupport::MaskIoU(p, source.own);
  const double nativeIoU = testsupport::MaskIoU(p, source.native);
  std::printf("%s model %d: max |dp| %.2e, mask differences %d, IoU same size %.4f, IoU native 256 %.4f\n",
              fixture.file, modelId, maxDifference, testsupport::MaskDisagreements(p, source.exact), ownIoU, nativeIoU);
  // Probabilities may differ slightly through rounding, but no pixel may change sides in the mask
  // compared with the exact evaluation.
  EXPECT_LT(maxDifference, 1e-3);
  EXPECT_EQ(testsupport::MaskDisagreements(p, source.exact), 0);
  EXPECT_GE(ownIoU, 0.97);
  // Without a person the native mask can be nearly empty, and an overlap ratio of tiny areas says
  // little, so the bound is applied only where someone is shown.
  if (fixture.showsAPerson) {
    EXPECT_GE(nativeIoU, 0.85);
  }
}

// Combine yields the full product, so each photograph is run through models 3, 4 and 5.
INSTANTIATE_TEST_SUITE_P(Fixtures, NetworkAgreementTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::kPhotoFixtures),
                                            ::testing::Values(3, 4, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<Fixture, int>>& param) {
                           return testsupport::FixtureCaseName(std::get<0>(param.param), std::get<1>(param.param));
                         });

// The previous mask moves model 3's logit by premaskWeight * (2 * premask / 127 - 1):
// c0 = -logit, so c0 drops by the weight where the previous mask says person.
TEST(PremaskWeight, ShiftsTheLogitByItsWeight) {
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("grace_hopper.jpg"));
  ConversionOptions options;
  options.premaskWeight = 2.5f;
  const LayerGraph plain = BuildSegmentationNetwork(testsupport::SelfieModel(), 3, {});
  const LayerGraph weighted = BuildSegmentationNetwork(testsupport::SelfieModel(), 3, options);
  // By the formula above, a mask of 127 gives a factor of 2 * 127 / 127 - 1 = 1 and a mask of 0
  // gives -1, so with weight 2.5 channel 0 falls by 2.5 for person and rises by 2.5 for
  // background.
  const Tensor base = testsupport::RunConverted(plain, photo, 127);
  const Tensor person = testsupport::RunConverted(weighted, photo, 127);
  const Tensor background = testsupport::RunConverted(weighted, photo, 0);
  double worst = 0;
  for (size_t i = 0; i < base.data.size(); ++i) {
    // Values are stored channel after channel, so the first half is channel 0. The second half is
    // channel 1, which the previous mask must leave unchanged.
    const bool channel0 = i < base.data.size() / 2;
    worst = std::fmax(worst, std::fabs(person.data[i] - (base.data[i] - (channel0 ? 2.5f : 0.0f))));
    worst = std::fmax(worst, std::fabs(background.data[i] - (base.data[i] + (channel0 ? 2.5f : 0.0f))));
  }
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace netconv
