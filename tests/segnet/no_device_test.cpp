// Without any OpenCL platform: the kernel cache reports the driver's error,
// hands no unset handle on, and network creation fails cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "segnet/kernel_cache.h"
#include "support/segnet_nets.h"

namespace {

// Before the loader first runs: it then finds no vendor library.
const int kNoVendors = setenv("OCL_ICD_VENDORS", "/nonexistent-opencl-vendors", 1);

TEST(NoDevice, CacheCreationFailsWithTheDriverCode) {
  ASSERT_EQ(kNoVendors, 0);
  auto* cache = static_cast<GpuKernelCache*>(std::malloc(sizeof(GpuKernelCache)));
  std::memset(cache, 0xA5, sizeof *cache);  // given uninitialised
  const cl_int err = GpuKernelCacheCreate(cache);
  EXPECT_NE(err, CL_SUCCESS);
  EXPECT_EQ(cache->device, nullptr);
  EXPECT_EQ(cache->context, nullptr);
  GpuKernelCacheRelease(cache);
  std::free(cache);
}

TEST(NoDevice, NetworkCreationFailsAndBalancesTheUserCount) {
  netdesc::NetDescWriter w;
  const auto data = w.AddBlob({3, 3, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  w.NameInput(data, "data");
  w.NameOutput(data, "out");
  GpuNet* net = reinterpret_cast<GpuNet*>(&w);  // must be cleared
  EXPECT_LT(segtest::NetData(w).Create({segtest::InputDesc("data", 2)}, &net), 0);
  EXPECT_EQ(net, nullptr);
  EXPECT_EQ(GpuRuntimeUserCount(), 0);
  EXPECT_EQ(GpuRuntimeCacheBuilds(), 0);
}

}  // namespace
