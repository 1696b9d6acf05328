// The built-in networks as the build compiled them into qv_segnet_data:
// current with the converter, readable by the runtime, and creatable on the
// OpenCL device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "segnet/data/built_in_networks.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "segnet/net_description.h"
#include "support/segnet_nets.h"
#include "support/selfie_reference.h"
#include "tools/netconv/description_emitter.h"
#include "tools/netconv/segmentation_networks.h"

namespace netconv {
namespace {

// inputs and inputIds run in parallel: the tests index both with the same i. The low 12 bits of an
// id are the blob number, so 0x87700c means blob 12 and 0x77706d means blob 109.
struct BuiltIn {
  int modelId;
  const SegNetBuiltInData* data;
  std::vector<std::string> inputs;
  std::vector<uint32_t> inputIds;
  const char* output;
  uint32_t outputId;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in BuiltIn's namespace;
// without it a failing case would print its parameter as raw bytes.
void PrintTo(const BuiltIn& b, std::ostream* out) { *out << "model " << b.modelId; }

const BuiltIn kBuiltIns[] = {
    {3, &kSegNetDataMaskGuided, {"data", "premask"}, {0x87700c, 0x87700d}, "topout", 0x77706d},
    {4, &kSegNetData192, {"data"}, {0x87700c}, "rftopout", 0x7770a1},
    {5, &kSegNetData288, {"data"}, {0x87700c}, "topout", 0x7770ad},
};

const float kMeans[3] = {128.0f, 128.0f, 128.0f};
const float kScales[3] = {1.0f, 1.0f, 1.0f};

// The host input descriptions the front end's setups give these networks.
std::vector<GpuNetInputDesc> CatalogueInputs(const BuiltIn& b) {
  std::vector<GpuNetInputDesc> inputs = {segtest::InputDesc("data", 2, 1, 0, kMeans, kScales)};
  // The premask description follows the one for data, the same order as in BuiltIn::inputs.
  if (b.inputs.size() > 1) inputs.push_back(segtest::InputDesc("premask", 4));
  return inputs;
}

class BuiltInDataTest : public ::testing::TestWithParam<BuiltIn> {};

TEST_P(BuiltInDataTest, IsWhatTheConverterMakesToday) {
  const BuiltIn& b = GetParam();
  ConversionOptions options;
  options.premaskWeight = static_cast<float>(QV_SEGNET_PREMASK_WEIGHT);  // as the build converted it
  const NetworkData fresh = EmitNetwork(BuildSegmentationNetwork(testsupport::SelfieModel(), b.modelId, options));
  // Both sizes are asserted first because the memcmp calls below take their length from the fresh
  // network and would read past a shorter built-in array.
  ASSERT_EQ(static_cast<size_t>(b.data->descriptionWords), fresh.description.size());
  ASSERT_EQ(b.data->weightBytes, fresh.weights.size());
  EXPECT_EQ(b.data->layerCount, fresh.layerCount);
  // Bits are compared, not values, so 0.0f and -0.0f count as different. The description size is
  // in floats and is scaled to bytes here; the weights are bytes already.
  EXPECT_EQ(std::memcmp(b.data->description, fresh.description.data(), fresh.description.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(b.data->weights, fresh.weights.data(), fresh.weights.size()), 0);
}

TEST_P(BuiltInDataTest, ReadsWithTheCatalogueNamesAndIds) {
  const BuiltIn& b = GetParam();
  const std::vector<GpuNetInputDesc> inputs = CatalogueInputs(b);
  segtest::HostNet h;
  ASSERT_EQ(GpuNetParseDescription(b.data->description, b.data->descriptionWords, static_cast<int32_t>(inputs.size()),
                                   inputs.data(), &h.net),
            kGpuOk);
  EXPECT_EQ(h.net.layerCount, b.data->layerCount);
  EXPECT_EQ(h.ctx.headerWords[0], 170);  // the transposed deconvolution layout
  // Stops the test before the loop uses a count that the parsed network does not share.
  ASSERT_EQ(h.ctx.inputBlobCount, static_cast<int32_t>(b.inputs.size()));
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    EXPECT_EQ(h.ctx.inputNames[i].value, b.inputIds[i]);
    // The lookup by name gives the bare blob number, not the full id: data gives 0x87700c & 0xfff
    // = 12.
    EXPECT_EQ(GpuNetFindBlob(b.inputs[i].c_str(), h.ctx.inputBlobCount, h.ctx.inputNames),
              static_cast<int32_t>(b.inputIds[i] & 0xfff));
  }
  ASSERT_EQ(h.ctx.outputBlobCount, 1);
  EXPECT_EQ(h.ctx.outputNames[0].value, b.outputId);
  EXPECT_EQ(GpuNetFindBlob(b.output, 1, h.ctx.outputNames), static_cast<int32_t>(b.outputId & 0xfff));
}

// Creation reads the description, loads every weight chunk against its
// record and plans the tensors with the runtime's shape checks.
TEST_P(BuiltInDataTest, CreatesOnTheDevice) {
  const BuiltIn& b = GetParam();
  const std::vector<GpuNetInputDesc> inputs = CatalogueInputs(b);
  segtest::NetGuard g;
  // The weight length is passed in bytes although the pointer is typed as float, and it comes
  // before the description length, which is counted in floats.
  EXPECT_EQ(GpuNetCreate(b.data->description, reinterpret_cast<const float*>(b.data->weights), b.data->weightBytes,
                         b.data->descriptionWords, static_cast<int32_t>(inputs.size()), inputs.data(), &g.net, 0),
            kGpuOk);
}

INSTANTIATE_TEST_SUITE_P(BuiltInModels, BuiltInDataTest, ::testing::ValuesIn(kBuiltIns),
                         [](const ::testing::TestParamInfo<BuiltIn>& param) {
                           // GoogleTest needs these suffixes to be alphanumeric and distinct, so
                           // two entries with the same modelId would clash. Model 3 becomes
                           // Model3.
                           return "Model" + std::to_string(param.param.modelId);
                         });

}  // namespace
}  // namespace netconv
