// Without an OpenCL platform the built-in setups cannot make their network:
// the handle's creation reports the driver's failure and leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "segnet/gpu_net.h"
#include "segnet/seg_models.h"

namespace {

const int kNoVendors = setenv("OCL_ICD_VENDORS", "/nonexistent-opencl-vendors", 1);

TEST(NoDevice, BuiltInSetupsReportTheFailedNetwork) {
  ASSERT_EQ(kNoVendors, 0);
  for (const auto& [modelId, setup] : {std::pair{3, GetSegNetSetupMaskGuided()}, std::pair{4, GetSegNetSetup192()},
                                       std::pair{5, GetSegNetSetup288()}}) {
    SegHandle* h = nullptr;
    const int32_t err = SegHandleCreate(nullptr, modelId, setup, &h);
    EXPECT_LT(err, 0) << modelId;  // the OpenCL code of the missing platform
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GpuRuntimeUserCount(), 0);
  }
}

}  // namespace
