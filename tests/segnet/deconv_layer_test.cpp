// The deconvolution layer on the device against the reference executor:
// every kernel (ungrouped, depthwise, pairwise), cropping through a full-size
// temporary, and the groupings and sizes it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/layers/deconv_layer.h"
#include "tests/segnet/layer_test_nets.h"

using segtest::DeviceRun;
using segtest::ExpectAgreement;
using segtest::LayerNet;
using segtest::RandomTensor;
using segtest::RandomValues;

namespace {

// The three counts select the kind of deconvolution: {1, 3, 4} is ungrouped, {5, 5, 5} depthwise,
// and {3, 6, 3} pairwise, with two input channels for each output channel.
struct Form {
  int groups, inChannels, outChannels;
};

netconv::DeconvolutionLayer RandomDeconv(int kernel, int stride, const Form& f, uint32_t seed) {
  netconv::DeconvolutionLayer d;
  d.kernelH = d.kernelW = kernel;
  d.strideH = d.strideW = stride;
  d.groups = f.groups;
  const size_t taps = static_cast<size_t>(kernel) * kernel;
  // Every input channel has weights for the outputs of its own group only: a 4x4 kernel with {3,
  // 6, 3} needs 6 * (3 / 3) * 16 = 96. `groups` must divide outChannels, since the division drops
  // a remainder. Scaling by one over the root of the input count keeps sums over many channels in
  // a similar range.
  d.weights = RandomValues(static_cast<size_t>(f.inChannels) * (f.outChannels / f.groups) * taps, seed,
                           1.0f / std::sqrt(static_cast<float>(f.inChannels)));
  d.bias = RandomValues(static_cast<size_t>(f.outChannels), seed + 1, 0.5f);
  return d;
}

// Uncropped output side: each input pixel after the first moves the window on by one stride. Five
// pixels under a 16x16 kernel of stride 8 give 4 * 8 + 16 = 48. Expects at least one pixel.
int FullSide(int in, int kernel, int stride) { return (in - 1) * stride + kernel; }

// Input -> deconvolution -> output (cropped when the layer crops).
LayerNet DeconvNet(const netconv::DeconvolutionLayer& d, const Form& f, int height, int width) {
  LayerNet net;
  const int in = net.Input(f.inChannels, height, width);
  // Crop margins count only while cropping is enabled; otherwise the declared output has the full
  // size.
  const int cutH = d.cropEnabled ? d.cropTop + d.cropBottom : 0;
  const int cutW = d.cropEnabled ? d.cropLeft + d.cropRight : 0;
  net.Output(net.Add(d, {in}, f.outChannels, FullSide(height, d.kernelH, d.strideH) - cutH,
                     FullSide(width, d.kernelW, d.strideW) - cutW));
  return net;
}

// A kernel size, stride and grouping with the exact name of the launch they must lead to.
struct Kernel {
  int kernel, stride;
  Form form;
  const char* name;
};

// The DW rows have as many groups as input and output channels; the DWHalf row has half as many
// outputs as inputs. These counts choose the kernel, so changing them can make a row ask for
// another one.
const Kernel kKernels[] = {
    {2, 2, {1, 3, 4}, "mcDeConv2x2S2"},       {3, 1, {1, 3, 4}, "mcDeConv3x3S1"},
    {4, 2, {1, 3, 4}, "mcDeConv4x4S2"},       {4, 4, {1, 3, 4}, "mcDeConv4x4S4"},
    {4, 1, {1, 3, 4}, "mcDeConv4x4S1"},       {8, 4, {1, 3, 4}, "mcDeConv8x8S4"},
    {3, 2, {1, 3, 5}, "mcDeConv3x3S2"},       {16, 8, {1, 3, 3}, "mcDeConv16x16S8"},
    {8, 8, {1, 3, 4}, "mcDeConv8x8S8"},       {2, 2, {5, 5, 5}, "mcDeConv2x2S2DW"},
    {3, 1, {5, 5, 5}, "mcDeConv3x3S1DW"},     {3, 2, {5, 5, 5}, "mcDeConv3x3S2DW"},
    {4, 1, {5, 5, 5}, "mcDeConv4x4S1DW"},     {4, 4, {5, 5, 5}, "mcDeConv4x4S4DW"},
    {8, 8, {3, 3, 3}, "mcDeConv8x8S8DW"},     {4, 2, {5, 5, 5}, "mcDeConv4x4S2DW"},
    {8, 4, {3, 3, 3}, "mcDeConv8x8S4DW"},     {16, 8, {2, 2, 2}, "mcDeConv16x16S8DW"},
    {4, 2, {3, 6, 3}, "mcDeConv4x4S2DWHalf"},
};

TEST(DeconvLayer, EveryKernelMatchesTheReference) {
  uint32_t seed = 1;
  for (const Kernel& k : kKernels) {
    // Widths are 7 and 8, so the input is tried with a partly filled last texel and with full
    // ones.
    for (const int side : {5, 6}) {
      SCOPED_TRACE(std::string(k.name) + " on " + std::to_string(side) + " x " + std::to_string(side + 2));
      const netconv::DeconvolutionLayer d = RandomDeconv(k.kernel, k.stride, k.form, seed += 10);
      const DeviceRun run = ExpectAgreement(DeconvNet(d, k.form, side, side + 2),
                                            {RandomTensor(k.form.inChannels, side, side + 2, seed + 3)});
      // One launch is expected in each case: depthwise forms are not split per channel, and
      // without cropping no copy follows.
      EXPECT_EQ(run.kernels, std::vector<std::string>{k.name});
    }
  }
  // 18x18 stride 18 from a 1 x 1 input.
  const Form form{1, 12, 6};
  const DeviceRun run =
      ExpectAgreement(DeconvNet(RandomDeconv(18, 18, form, 300), form, 1, 1), {RandomTensor(12, 1, 1, 301)});
  EXPECT_EQ(run.kernels, std::vector<std::string>{"mcDeConv18x18S18"});
}

TEST(DeconvLayer, CroppingCutsTheMarginsOfAFullSizeTemporary) {
  const Form form{1, 3, 4};
  // Left margins 0 to 3 start the cut at each position within a texel of four pixels; from 1 on,
  // an output texel gathers pixels from two source texels.
  for (int left : {0, 1, 2, 3}) {
    SCOPED_TRACE(left);
    netconv::DeconvolutionLayer d = RandomDeconv(4, 2, form, 400 + static_cast<uint32_t>(left));
    d.cropEnabled = true;
    d.cropTop = 1;
    d.cropBottom = 2;
    d.cropLeft = left;
    d.cropRight = 1;
    // 10 x 10 into a 22 x 22 temporary, cut to 19 x (21 - left).
    const DeviceRun run = ExpectAgreement(DeconvNet(d, form, 10, 10), {RandomTensor(3, 10, 10, 410)});
    // The deconvolution writes its full result first, then mcCutPad copies the part inside the
    // margins.
    EXPECT_EQ(run.kernels, (std::vector<std::string>{"mcDeConv4x4S2", "mcCutPad"}));
  }
}

// `side` belongs to the case because the 18x18 kernel is refused for its input size, while the
// other rows have no kernel for their size and grouping.
TEST(DeconvLayer, ShapesWithoutAKernelAreRefused) {
  struct Case {
    int kernel, stride;
    Form form;
    int side;
  };
  const Case cases[] = {
      {5, 1, {4, 4, 4}, 4},    // depthwise 5x5
      {18, 18, {1, 2, 2}, 2},  // 18x18 stride 18 on 2 x 2
      {2, 2, {2, 4, 4}, 4},    // grouped, neither depthwise nor pairwise
      {3, 2, {2, 4, 2}, 4},    // pairwise 3x3
  };
  for (const Case& c : cases) {
    // The kernel size alone identifies a case, as no two rows share one.
    SCOPED_TRACE(std::to_string(c.kernel) + "x" + std::to_string(c.kernel));
    const DeviceRun run =
        segtest::RunOnDevice(DeconvNet(RandomDeconv(c.kernel, c.stride, c.form, 5), c.form, c.side, c.side),
                             {RandomTensor(c.form.inChannels, c.side, c.side, 6)});
    // Creation accepts these layers; the refusal comes only when the layer runs, so both codes are
    // checked.
    EXPECT_EQ(run.createCode, kGpuOk);
    EXPECT_EQ(run.runCode, kDeconvErrShape);
  }
}

}  // namespace
