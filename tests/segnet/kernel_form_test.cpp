// The form in which the convolution and padding kernels were built (the item
// form when QV_SEGNET_KERNEL_FORM=gpu or on a GPU, else the block form), and
// those kernels over tensors whose sides and channels are no multiple of
// their work-group sizes, so that items past the tensor meet items inside it
// in one group.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "segnet/kernel_cache.h"
#include "support/segnet_nets.h"
#include "tests/segnet/layer_test_nets.h"

using segtest::ConvNet;
using segtest::ExpectAgreement;
using segtest::PadAround;
using segtest::RandomConv;
using segtest::RandomTensor;
using segtest::Window;

namespace {

TEST(KernelForm, FollowsTheSettingElseTheDeviceType) {
  netdesc::NetDescWriter w;
  const auto data = w.AddBlob({3, 1, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  w.NameInput(data, "x");
  w.NameOutput(data, "x");
  const segtest::NetData net(w);
  segtest::NetGuard g;
  ASSERT_EQ(net.Create({segtest::InputDesc("x", 4)}, &g.net), kGpuOk);
  const cl_device_id device = g.net->context->cache.device;
  cl_device_type type = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  const char* forced = std::getenv(kGpuKernelFormVariable);
  const bool expected = forced != nullptr && std::strcmp(forced, "gpu") == 0   ? true
                        : forced != nullptr && std::strcmp(forced, "cpu") == 0 ? false
                                                                               : (type & CL_DEVICE_TYPE_GPU) != 0;
  EXPECT_EQ(GpuKernelItemForm(device), expected);
  std::printf("kernels in the %s form\n", GpuKernelItemForm(device) ? "item (GPU)" : "block (CPU)");
}

// 3x3 windows with constant and edge pads, dense and depthwise, strides 1 and
// 2, 13 x 21 and 9 x 11 planes of 11 and 5 channels (the groups are 8 or 16
// wide and deep).
TEST(KernelForm, PaddedConvolutionsCoverTensorsThatAreNoMultipleOfTheGroup) {
  struct Case {
    Window window;
    int groups, inChannels, outChannels, height, width, padMode, padValue;
  };
  const Case cases[] = {
      {{3, 3, 1, 1, 1, 1}, 1, 11, 5, 13, 21, 0, 2},  {{3, 3, 2, 2, 1, 1}, 1, 5, 11, 13, 21, 1, 0},
      {{3, 3, 1, 1, 1, 1}, 11, 11, 11, 9, 11, 1, 0}, {{3, 3, 2, 2, 1, 1}, 5, 5, 5, 9, 11, 0, -1},
      {{1, 1, 1, 1, 1, 1}, 1, 11, 5, 13, 21, 0, 0},
  };
  uint32_t seed = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(segtest::Describe(c.window) + " groups " + std::to_string(c.groups));
    netconv::ConvolutionLayer conv = RandomConv(c.window, c.groups, c.inChannels, c.outChannels, seed += 10);
    if (c.window.kernelH > 1) PadAround(conv, c.padMode, c.padValue);
    ExpectAgreement(ConvNet(conv, c.inChannels, c.height, c.width, c.outChannels),
                    {RandomTensor(c.inChannels, c.height, c.width, seed + 2)});
  }
}

}  // namespace
