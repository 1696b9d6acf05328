// The resize layer (bilinear in both modes, the stride-2 and stride-4
// subsampling) and the blend layer on the device against the reference
// executor.
#include <gtest/gtest.h>

#include "segnet/gpu_errors.h"
#include "segnet/layers/resize_layer.h"
#include "support/layer_oracle.h"

using segtest::LayerNet;
using segtest::RandomTensor;

namespace {

// Runs one-layer resize and blend nets, comparing results with the reference and the kernel names
// with those expected for the sizes; unsupported resizes are checked by run code alone.
TEST(Resize, ModesRatiosAndKernels) {
  struct Case {
    int mode, c, ih, iw, oh, ow;
    const char* kernel;
  };
  // In mode 0, 64 to 32 is ratio 2 and 64 to 16 ratio 4, which take the subsampling kernels; 32x16
  // mixes both ratios and goes to the bilinear one. Mode 1 stays bilinear even for 33 to 17, where
  // (33 - 1) / (17 - 1) is 2. In its 6 to 1 case the output side minus one is 0, so that ratio has
  // no divisor.
  const Case cases[] = {{0, 3, 64, 64, 32, 32, "mcPooling1x1S2"},     {0, 3, 64, 64, 16, 16, "mcPooling1x1S4"},
                        {0, 5, 64, 64, 32, 16, "mcResizeBilinearUp"}, {0, 3, 32, 32, 100, 100, "mcResizeBilinearUp"},
                        {0, 6, 12, 20, 9, 15, "mcResizeBilinearUp"},  {0, 7, 9, 6, 12, 8, "mcResizeBilinearUp"},
                        {0, 2, 22, 18, 11, 9, "mcPooling1x1S2"},      {1, 3, 33, 33, 17, 17, "mcResizeBilinearUp"},
                        {1, 5, 5, 7, 9, 13, "mcResizeBilinearUp"},    {1, 3, 6, 7, 1, 4, "mcResizeBilinearUp"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << k.mode << " " << k.c << "x" << k.ih << "x" << k.iw << " to " << k.oh
                                      << "x" << k.ow);
    LayerNet net;
    net.Output(net.Add(netconv::ResizeLayer{k.mode}, {net.Input(k.c, k.ih, k.iw)}, k.c, k.oh, k.ow));
    const segtest::DeviceRun run = segtest::ExpectAgreement(net, {RandomTensor(k.c, k.ih, k.iw, 150)});
    EXPECT_EQ(run.kernels, (std::vector<std::string>{k.kernel}));
  }
}

TEST(Resize, RefusedModesAndRatios) {
  struct Case {
    int mode, ih, oh;
  };
  // Corners aligned from 64 to 32 is a ratio of 63 / 31 = 2.03.
  for (const Case& k : {Case{1, 64, 32}, Case{2, 8, 8}}) {
    SCOPED_TRACE(k.mode);
    LayerNet net;
    net.Output(net.Add(netconv::ResizeLayer{k.mode}, {net.Input(2, k.ih, k.ih)}, 2, k.oh, k.oh));
    EXPECT_EQ(segtest::RunOnDevice(net, {RandomTensor(2, k.ih, k.ih, 151)}).runCode, kResizeUnsupported);
  }
}

TEST(Blend, MixesTheImagesByTheMasksFirstChannel) {
  for (int channels : {3, 5}) {
    SCOPED_TRACE(channels);
    LayerNet net;
    const int source = net.Input(channels, 7, 10), styled = net.Input(channels, 7, 10);
    // The second mask channel holds other random values, so using it would break the agreement.
    const int mask = net.Input(2, 7, 10);
    net.Output(net.Add(netconv::BlendLayer{}, {source, styled, mask}, channels, 7, 10));
    netconv::Tensor m = RandomTensor(2, 7, 10, 162);
    // Maps -1 to 0 and 1 to 1, turning random values into mixing weights.
    for (float& v : m.data) v = (v + 1.0f) * 0.5f;
    const segtest::DeviceRun run =
        segtest::ExpectAgreement(net, {RandomTensor(channels, 7, 10, 160), RandomTensor(channels, 7, 10, 161), m});
    EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcNewBlendImg"}));
  }
}

}  // namespace
