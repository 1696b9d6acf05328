// Linked into OpenCL test programs that create many networks one after the
// other: one small network lives from the first test to the last, so that the
// process-wide kernel cache (every program built from source, slow under the
// sanitizers) is built once per process instead of once per network.
#include <gtest/gtest.h>

#include "support/segnet_nets.h"

namespace {

class KernelCacheKeeper : public ::testing::Environment {
 public:
  void SetUp() override {
    netdesc::NetDescWriter w;
    const auto data = w.AddBlob({3, 1, 4, 4}, netdesc::kClassOutput);
    w.Input(data);
    w.NameInput(data, "keeper");
    w.NameOutput(data, "keeper");
    net_ = std::make_unique<segtest::NetData>(w);
    ASSERT_EQ(net_->Create({segtest::InputDesc("keeper", 4)}, &keeper_.net), kGpuOk);
  }
  void TearDown() override { GpuNetRelease(&keeper_.net); }

 private:
  std::unique_ptr<segtest::NetData> net_;
  segtest::NetGuard keeper_;
};

const ::testing::Environment* const kKeeper = ::testing::AddGlobalTestEnvironment(new KernelCacheKeeper);

}  // namespace
