// What the layers decide on the host before anything reaches the device:
// the kernel of a window, stride, dilation, grouping or input, the work
// sizes of its launch, and the checks and codes that end a layer before it
// launches (tensors here carry memory records that are never handed to
// OpenCL).
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/kernel_slots.h"
#include "segnet/kernel_table.h"
#include "segnet/layers/conv_bsr_layer.h"
#include "segnet/layers/conv_layer.h"
#include "segnet/layers/deconv_layer.h"
#include "segnet/layers/inner_product_layer.h"
#include "segnet/layers/padding_layer.h"
#include "segnet/layers/pooling_layer.h"
#include "segnet/layers/relu_layer.h"
#include "segnet/tensor_planner.h"

namespace {

// A rank-3 descriptor with the planner's row pitch and no memory.
GpuTensorDesc Desc(int32_t channels, int32_t height, int32_t width) {
  // The choice functions read sizes and the row pitch, here 12 for a width of 10. The slice pitch
  // is left at 0 and the memory null, so such a descriptor is not fit for the Run functions.
  return GpuTensorDesc{3, 0, height, width, channels, (width + 3) & ~3, 0, nullptr};
}

// Copies the three sizes into a vector, so that a failed comparison prints them all at once.
std::vector<size_t> GlobalOf(const GpuLaunch& l) { return {l.global[0], l.global[1], l.global[2]}; }
std::vector<size_t> LocalOf(const GpuLaunch& l) { return {l.local[0], l.local[1], l.local[2]}; }

// Arguments come in pairs, height before width: window, stride, dilation. The value-initialisation
// leaves fullDepth at 0, and groups must be set to 1 because the layer refuses 0.
ConvParams Conv(int kh, int kw, int sh, int sw, int dh, int dw) {
  ConvParams c{};
  c.kernelH = kh;
  c.kernelW = kw;
  c.strideH = sh;
  c.strideW = sw;
  c.dilationH = dh;
  c.dilationW = dw;
  c.groups = 1;
  return c;
}

// A square window with equal strides and no dilation. Kernel choice also depends on the channel
// counts of the descriptors, not on groups alone.
DeconvParams Deconv(int kernel, int stride, int groups) {
  DeconvParams d{};
  d.kernelH = d.kernelW = kernel;
  d.strideH = d.strideW = stride;
  d.dilationH = d.dilationW = 1;
  d.groups = groups;
  return d;
}

// Like Desc, but with a free rank and a memory record, for the tests that call the layers
// themselves.
GpuTensorDesc Tensor(int32_t rank, int32_t channels, int32_t height, int32_t width, GpuMemRecord* memory) {
  return GpuTensorDesc{rank, 0, height, width, channels, (width + 3) & ~3, 0, memory};
}

// Global sizes are compared as the launch holds them, not rounded up to the group: {3, 5, 8} with
// groups of {8, 8, 8} is an expected pair.
void ExpectWork(const GpuLaunch& l, std::vector<size_t> global, std::vector<size_t> local, bool flush) {
  EXPECT_EQ(GlobalOf(l), global);
  EXPECT_EQ(LocalOf(l), local);
  EXPECT_EQ(l.flushing, flush);
}

TEST(ConvKernelChoice, WindowsStridesAndDilations) {
  struct Case {
    ConvParams conv;
    int slot;  // -1: no kernel
  };
  // Strides and dilations are matched per axis, so a 1x3 window has a kernel for strides 1 and 2
  // but not for 2 and 1. Dilation 2 exists at stride 1 and not together with stride 2.
  const Case cases[] = {
      {Conv(1, 3, 1, 2, 1, 1), kSlotConv1x3S1x2}, {Conv(1, 3, 2, 1, 1, 1), -1},  // strides 2 and 1
      {Conv(3, 1, 2, 1, 1, 1), kSlotConv3x1S2x1}, {Conv(3, 3, 1, 1, 2, 1), -1},  // dilation 2 in rows, 1 in columns
      {Conv(3, 3, 1, 1, 8, 8), kSlotConv3x3S1D8}, {Conv(3, 3, 2, 2, 2, 2), -1},
      {Conv(5, 5, 1, 1, 1, 1), kSlotConv5x5S1},   {Conv(6, 6, 1, 1, 1, 1), -1},
  };
  for (const Case& c : cases) {
    const ConvKernelInfo* k = FindRegularConvKernel(c.conv);
    EXPECT_EQ(k == nullptr ? -1 : k->slot, c.slot) << c.conv.kernelH << "x" << c.conv.kernelW;
  }
  // The depthwise, multiplier and sum families cover fewer windows than the regular one, which
  // does have 3x3 with dilation 8 and 5x5. A window found there cannot be assumed for the others.
  EXPECT_EQ(FindDepthwiseConvKernel(Conv(3, 3, 1, 1, 8, 8)), nullptr);
  EXPECT_EQ(FindDepthwiseConvKernel(Conv(3, 3, 1, 1, 2, 2))->slot, kSlotConv3x3S1D2DW);
  EXPECT_EQ(FindMultiplierConvKernel(Conv(5, 5, 1, 1, 1, 1)), nullptr);
  EXPECT_EQ(FindEltSumConvKernel(Conv(3, 3, 2, 2, 1, 1)), nullptr);
}
TEST(ConvKernelChoice, WorkSizes) {
  // 3x3 stride 1, 15 output channels: {W/4, H/2, 8} items.
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(3, 3, 1, 1, 1, 1)), Desc(15, 9, 10)), {3, 5, 8}, {8, 8, 8},
             true);
  // The 1x1 kernel takes one row and one slice of four channels per item: width 10 gives 3, height
  // 9 stays 9, and 15 channels give 4. The 3x3 kernel above halves the rows to 5 and has two items
  // per slice, hence 8.
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(1, 1, 1, 1, 1, 1)), Desc(15, 9, 10)), {3, 9, 4}, {16, 4, 16},
             false);
  // Dilated kernels pair rows d apart: 2 ceil(H/4), 4 ceil(H/8), 8 ceil(H/16).
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(3, 3, 1, 1, 2, 2)), Desc(4, 9, 8)), {2, 6, 2}, {8, 8, 8}, true);
  // Nine rows at dilation 4 give 4 * ceil(9 / 8) = 8 items. At dilation 2 above it is 2 * ceil(9 /
  // 4) = 6, and the 17 rows below at dilation 8 give 8 * ceil(17 / 16) = 16.
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(3, 3, 1, 1, 4, 4)), Desc(4, 9, 8)), {2, 8, 2}, {4, 8, 8}, true);
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(3, 3, 1, 1, 8, 8)), Desc(4, 17, 8)), {2, 16, 2}, {4, 8, 8},
             true);
  // Here an item covers one texel, two rows and a single channel: 8 / 4 = 2, ceil(9 / 2) = 5, and
  // 5 channels.
  ExpectWork(ConvLaunchFor(*FindRegularConvKernel(Conv(7, 7, 2, 2, 1, 1)), Desc(5, 9, 8)), {2, 5, 5}, {4, 8, 8}, true);
  // The three depthwise shapes divide the same 5 x 9 x 17 output differently. 1x3 takes 8 columns
  // and 2 rows per item (3, 5), 3x1 takes 4 columns and 4 rows (5, 3), and 1x1 takes one row but a
  // whole slice of channels (9 rows, 2 slices).
  ExpectWork(ConvLaunchFor(*FindDepthwiseConvKernel(Conv(1, 3, 1, 1, 1, 1)), Desc(5, 9, 17)), {3, 5, 5}, {8, 8, 8},
             true);
  ExpectWork(ConvLaunchFor(*FindDepthwiseConvKernel(Conv(3, 1, 1, 1, 1, 1)), Desc(5, 9, 17)), {5, 3, 5}, {8, 8, 8},
             true);
  ExpectWork(ConvLaunchFor(*FindDepthwiseConvKernel(Conv(1, 1, 1, 1, 1, 1)), Desc(5, 9, 17)), {5, 9, 2}, {8, 8, 8},
             true);
  // A full-depth convolution writes a vector, so the launch has one item per output texel: ten
  // values fill three.
  GpuTensorDesc vector = Desc(1, 1, 10);
  vector.rank = 1;
  ExpectWork(ConvFullDepthLaunchFor(vector), {3, 1, 1}, {8, 1, 1}, true);
  // Creation failures that return -30.
  EXPECT_TRUE(ConvLaunchFor(*FindRegularConvKernel(Conv(1, 3, 1, 2, 1, 1)), vector).creationFailure == -30);
  // The failure code belongs to the kernel that was chosen: for the same output, 5x5 keeps 0 where
  // 1x3 with strides 1 and 2 sets -30.
  EXPECT_TRUE(ConvLaunchFor(*FindRegularConvKernel(Conv(5, 5, 1, 1, 1, 1)), vector).creationFailure == 0);
}
// Host-only checks: the layer refuses before it reaches the device.
TEST(ConvLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  // Input and output share one record. That is enough here, since no call in this test gets as far
  // as a launch.
  GpuTensorDesc in{3, 0, 4, 4, 2, 4, 16, &record}, out = in;
  ConvParams conv = Conv(3, 3, 1, 1, 1, 1);
  // The sixth field is padEnabled. With padding on, the layer first needs a temporary for the
  // padded input, which decides the code of the calls that follow.
  PadParams pad{1, 1, 1, 1, 0, 1, 0.0f};
  GpuWeightImage kernel{};
  GpuFloatBuffer bias{};
  // No weight image.
  EXPECT_EQ(RunConvolutionLayer(&ctx, 0, &conv, &pad, &in, &kernel, &bias, &out), kGpuErrWeights);
  // From here on the weights and bias count as present, so the next call gets past those checks
  // and fails on the temporary instead.
  kernel.image = record.mem;
  bias.buffer = record.mem;
  // No memory for the padded temporary (an empty pool): nothing is launched.
  EXPECT_EQ(RunConvolutionLayer(&ctx, 0, &conv, &pad, &in, &kernel, &bias, &out), kGpuErrGpuMemory);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
  // Padding is still enabled, yet the missing input is reported and not the lack of pool memory:
  // the tensor check comes before the temporary is requested.
  GpuTensorDesc unbound = in;
  unbound.memory = nullptr;
  EXPECT_EQ(RunConvolutionLayer(&ctx, 0, &conv, &pad, &unbound, &kernel, &bias, &out), kConvErrMissing);
  // Groups below 1, and full depth with a kernel smaller than the plane.
  pad.padEnabled = 0;
  conv.groups = 0;
  EXPECT_EQ(RunConvolutionLayer(&ctx, 0, &conv, &pad, &in, &kernel, &bias, &out), kConvErrShape);
  // Two groups fit the two channels again, so what remains wrong is the window: full depth wants a
  // kernel that covers the plane, and 3x3 does not cover 4x4.
  conv.groups = 2;
  conv.fullDepth = 1;
  out.rank = 1;
  out.width = 2;
  EXPECT_EQ(RunConvolutionLayer(&ctx, 0, &conv, &pad, &in, &kernel, &bias, &out), kConvErrShape);
  // A conv-plus-sum with full depth launches nothing.
  EXPECT_EQ(RunConvEltSumLayer(&ctx, 0, &conv, &pad, &in, &in, &kernel, &bias, &out, 0), kConvErrShape);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}
TEST(ConvBSRKernelChoice, ChannelHeavyOutputsSplitDeeper) {
  // One launch description serves different work-group shapes: above 32 output channels the group
  // grows along the channels, here from {4, 8, 4} to {16, 4, 16}.
  const ConvKernelInfo& k1x1 = *FindBSRConvKernel(Conv(1, 1, 1, 1, 1, 1));
  EXPECT_EQ(LocalOf(ConvLaunchFor(k1x1, Desc(64, 8, 8))), (std::vector<size_t>{16, 4, 16}));
  EXPECT_EQ(LocalOf(ConvLaunchFor(k1x1, Desc(32, 8, 8))), (std::vector<size_t>{4, 8, 4}));  // 32 is not > 32
  // The global size does not depend on that choice: 8 / 4 = 2 texels, 8 rows and 64 / 4 = 16
  // slices.
  EXPECT_EQ(GlobalOf(ConvLaunchFor(k1x1, Desc(64, 8, 8))), (std::vector<size_t>{2, 8, 16}));
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRConvKernel(Conv(1, 1, 2, 2, 1, 1)), Desc(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRConvKernel(Conv(3, 3, 1, 1, 1, 1)), Desc(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  // Thirty-three channels is the first count past the threshold and already takes the deeper
  // group.
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRConvKernel(Conv(3, 3, 1, 1, 2, 2)), Desc(33, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  // Dilation 4 does not share the {4, 4, 16} group of its neighbours, even with 64 channels.
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRConvKernel(Conv(3, 3, 1, 1, 4, 4)), Desc(64, 8, 8))),
            (std::vector<size_t>{4, 8, 8}));
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRDepthwiseConvKernel(Conv(3, 3, 1, 1, 1, 1)), Desc(64, 8, 8))),
            (std::vector<size_t>{4, 4, 16}));
  // For the depthwise kernel the width matters as well: with 64 channels a width of 8 takes the
  // deep group, while 16 goes back to {8, 8, 8}.
  EXPECT_EQ(LocalOf(ConvLaunchFor(*FindBSRDepthwiseConvKernel(Conv(3, 3, 1, 1, 1, 1)), Desc(64, 8, 16))),
            (std::vector<size_t>{8, 8, 8}));
  // 7x7 stride 1: four rows per item.
  EXPECT_EQ(GlobalOf(ConvLaunchFor(*FindBSRConvKernel(Conv(7, 7, 1, 1, 1, 1)), Desc(5, 9, 8))),
            (std::vector<size_t>{2, 3, 5}));
  // The upper bound of the activation: type 3 clips at 6, and type 0 gets FLT_MAX, so that a
  // minimum with it leaves finite values as they are.
  EXPECT_EQ(ReluFltMax(3), 6.0f);
  EXPECT_EQ(ReluFltMax(0), FLT_MAX);
  // The fused set is smaller than the plain one, which has kernels for 5x5 and for depthwise 3x3
  // with dilation 2. Such convolutions cannot be fused with their activation.
  EXPECT_EQ(FindBSRConvKernel(Conv(5, 5, 1, 1, 1, 1)), nullptr);
  EXPECT_EQ(FindBSRDepthwiseConvKernel(Conv(3, 3, 1, 1, 2, 2)), nullptr);
}
TEST(ConvBSRLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  ConvLayerParams conv{};
  conv.ctx = &ctx;
  conv.conv = Conv(3, 3, 1, 1, 1, 1);
  conv.in = conv.out = GpuTensorDesc{3, 0, 4, 4, 2, 4, 16, &record};
  conv.kernel.image = record.mem;
  conv.bias.buffer = record.mem;
  // Value-initialised, so the record exists but its slopes have no buffer. The layer must treat
  // that like a null record.
  ReluParams relu{};
  EXPECT_EQ(RunConvBSRLayer(&conv, nullptr), kConvErrNoSlopes);
  // ForwardConvBSR takes its arguments as an array of pointers with the layer's record first. With
  // the other entries null it has to end in the same refusal as the direct call.
  void* block[4] = {&conv, nullptr, nullptr, nullptr};
  EXPECT_EQ(ForwardConvBSR(block), kConvErrNoSlopes);
  // A slopes record without its buffer.
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrNoSlopes);
  relu.slopes.buffer = record.mem;
  // A padding failure (no pooled memory for the temporary) ends the layer
  // before any convolution is launched.
  conv.pad = PadParams{1, 1, 1, 1, 0, 1, 0.0f};
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kGpuErrGpuMemory);
  // The pool is still empty, so a code other than kGpuErrGpuMemory shows that a negative pad is
  // refused before memory for the temporary is requested.
  conv.pad.padLeft = -1;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), 0x1100124);
  // Turning padding off also takes the negative pad out of play: padLeft is still -1, and the next
  // code is about the groups.
  conv.pad.padEnabled = 0;
  conv.conv.groups = 0;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrShape);
  conv.conv.groups = 1;
  conv.conv.kernelH = 5;  // 5x5 stride 1: no fused kernel
  conv.conv.kernelW = 5;
  EXPECT_EQ(RunConvBSRLayer(&conv, &relu), kConvErrShape);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}
// The runner fuses exactly the windows that have a regular fused kernel.
TEST(ConvBSRKernelChoice, FusableWindowsAreTheFusedKernels) {
  // Covers square, column and row windows with the same stride and dilation in both directions;
  // for k = 1 the three coincide. Windows with unequal strides are outside this comparison.
  for (int k : {1, 2, 3, 5, 7}) {
    for (int s : {1, 2}) {
      for (int d : {1, 2, 4, 8}) {
        for (const bool rows : {false, true}) {
          const int kh = rows ? k : 1, kw = rows ? 1 : k;
          for (const ConvParams& c : {Conv(k, k, s, s, d, d), Conv(kh, kw, s, s, d, d)}) {
            // Equality in both directions: a window added to the fused kernels without
            // GpuConvFusable, or the other way round, fails here. The runner would otherwise fuse
            // a pair that has no kernel, or leave one unfused.
            EXPECT_EQ(GpuConvFusable(c.kernelH, c.kernelW, c.strideH, c.strideW, c.dilationH, c.dilationW),
                      FindBSRConvKernel(c) != nullptr)
                << c.kernelH << "x" << c.kernelW << " s" << s << " d" << d;
          }
        }
      }
    }
  }
  EXPECT_STREQ(GpuKernelSlotTable()[FindBSRConvKernel(Conv(3, 3, 1, 1, 8, 8))->slot].name, "mcConvBSR3x3s1d8");
}

TEST(DeconvKernelChoice, WorkSizesAndLaneMasks) {
  // A 2x2 window with stride 2 turns 7 x 7 into 14 x 14. An item covers two texels and two rows,
  // so the 14 columns need 2 items and the 14 rows need 7.
  const DeconvKernelInfo* k = ChooseDeconvKernel(Deconv(2, 2, 1), Desc(3, 7, 7), Desc(1, 14, 14));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GlobalOf(DeconvLaunchFor(*k, Desc(1, 14, 14))), (std::vector<size_t>{2, 7, 1}));
  // A one-pixel input with kernel and stride 18 gives an 18 x 18 plane. A single item spans the
  // whole row, two rows at a time, which makes 1 by 9 for each of the 6 channels.
  k = ChooseDeconvKernel(Deconv(18, 18, 1), Desc(12, 1, 1), Desc(6, 18, 18));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GlobalOf(DeconvLaunchFor(*k, Desc(6, 18, 18))), (std::vector<size_t>{1, 9, 6}));
  // Channels first.
  k = ChooseDeconvKernel(Deconv(3, 2, 1), Desc(4, 15, 15), Desc(16, 32, 32));
  ASSERT_NE(k, nullptr);
  // The first dimension counts the 16 channels one by one, and the plane follows as 32 / 8 = 4 and
  // 32 / 4 = 8. Reading the sizes in the usual order would mix up channels and columns.
  EXPECT_EQ(GlobalOf(DeconvLaunchFor(*k, Desc(16, 32, 32))), (std::vector<size_t>{16, 4, 8}));
  // Depthwise before pairwise before ungrouped.
  EXPECT_STREQ(GpuKernelSlotTable()[ChooseDeconvKernel(Deconv(4, 2, 1), Desc(1, 4, 4), Desc(1, 10, 10))->slot].name,
               "mcDeConv4x4S2DW");
  // The groups stay at 1 in these three cases, so the channel counts decide: 1 to 1 is depthwise,
  // 2 to 1 pairwise, and 3 to 1 falls through to the ungrouped kernel.
  EXPECT_STREQ(GpuKernelSlotTable()[ChooseDeconvKernel(Deconv(4, 2, 1), Desc(2, 4, 4), Desc(1, 10, 10))->slot].name,
               "mcDeConv4x4S2DWHalf");
  EXPECT_STREQ(GpuKernelSlotTable()[ChooseDeconvKernel(Deconv(4, 2, 1), Desc(3, 4, 4), Desc(1, 10, 10))->slot].name,
               "mcDeConv4x4S2");
  // The mask depends on how far the width runs into its last texel. A width of 16 ends on a full
  // texel; 13 leaves one value over (13 mod 4 = 1), which moves the lanes of the full mask up by
  // one and puts 0 in front.
  const cl_uint8 m13 = DeconvLastMask(13), m16 = DeconvLastMask(16);
  EXPECT_EQ(std::vector<cl_uint>(m13.s, m13.s + 8), (std::vector<cl_uint>{0, 4, 5, 6, 7, 0, 1, 2}));
  EXPECT_EQ(std::vector<cl_uint>(m16.s, m16.s + 8), (std::vector<cl_uint>{4, 5, 6, 7, 0, 1, 2, 3}));
  EXPECT_FALSE(
      DeconvLaunchFor(*ChooseDeconvKernel(Deconv(16, 8, 2), Desc(2, 2, 2), Desc(2, 16, 16)), Desc(2, 16, 16)).flushing);
}
TEST(PoolingKernelChoice, KernelsWorkSizesAndFlushing) {
  PoolParams p{};
  p.kernelH = p.kernelW = 2;
  p.strideH = p.strideW = 2;
  int32_t code = 0;
  const PoolKernelInfo* k = ChoosePoolKernel(p, &code);
  ASSERT_NE(k, nullptr);
  // 56 x 56 x 15: {texels rounded up to 8, (Ho + 7) & ~7, (Co + 7) & ~7}.
  GpuLaunch l = PoolLaunchFor(*k, Tensor(3, 15, 56, 56, nullptr));
  // A width of 56 is 14 texels, rounded up to 16; 56 rows are already a multiple of 8; 15 channels
  // become 16.
  EXPECT_EQ(GlobalOf(l), (std::vector<size_t>{16, 56, 16}));
  EXPECT_FALSE(l.flushing);
  p.kernelH = p.kernelW = 3;
  p.strideH = p.strideW = 1;
  l = PoolLaunchFor(*ChoosePoolKernel(p, &code), Tensor(3, 4, 28, 28, nullptr));
  // With stride 1 the 28 rows make 14 items, rounded up to 16. The 7 texels and the 4 channels
  // each round up to 8.
  EXPECT_EQ(GlobalOf(l), (std::vector<size_t>{8, 16, 8}));  // two rows per item
  EXPECT_TRUE(l.flushing);
  p.strideH = p.strideW = 2;
  // Flushing depends on the method and not on the window alone: the same 3x3 stride 2 launch does
  // not flush for method 0 and does for method 1.
  EXPECT_FALSE(PoolLaunchFor(*ChoosePoolKernel(p, &code), Tensor(3, 4, 5, 5, nullptr)).flushing);
  p.method = 1;
  EXPECT_TRUE(PoolLaunchFor(*ChoosePoolKernel(p, &code), Tensor(3, 4, 5, 5, nullptr)).flushing);
  // Global pooling reduces each channel to one value, so the launch has one item per channel.
  // Method 1 is the average; method 0 below differs in that it flushes.
  l = GlobalPoolLaunchFor(1, Tensor(3, 12, 1, 1, nullptr));
  EXPECT_EQ(l.slot, kSlotGlobalPoolingAVEImg);
  EXPECT_EQ(GlobalOf(l), (std::vector<size_t>{1, 1, 12}));
  EXPECT_FALSE(l.flushing);
  EXPECT_TRUE(GlobalPoolLaunchFor(0, Tensor(3, 12, 1, 1, nullptr)).flushing);
  // No kernel: a method the window has none of, and a window without kernels.
  p.kernelH = p.kernelW = 4;
  p.strideH = p.strideW = 1;
  p.method = 0;
  // The two failures are told apart by the code: 4x4 stride 1 has kernels but none for this
  // method, while 6x6 has none at all. A null result therefore has to be read together with
  // `code`.
  EXPECT_EQ(ChoosePoolKernel(p, &code), nullptr);
  EXPECT_EQ(code, kPoolErrShape);
  p.kernelH = p.kernelW = 6;
  EXPECT_EQ(ChoosePoolKernel(p, &code), nullptr);
  EXPECT_EQ(code, kPoolErrNoKernel);
}
// Host-only checks: the layers refuse before anything is launched.
TEST(PoolingLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  // A 2x2 window with stride 2 over 10 x 10 gives (10 - 2) / 2 + 1 = 5 rows and columns, so this
  // pair is valid and the cases below spoil one thing at a time.
  GpuTensorDesc in = Tensor(3, 4, 10, 10, &record), out = Tensor(3, 4, 5, 5, &record);
  PoolParams p{};
  p.kernelH = p.kernelW = 2;
  p.strideH = p.strideW = 2;
  p.method = 2;  // a method 2x2 stride 2 has no kernel of: refused, not skipped
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &in, &out), kPoolErrShape);
  p.method = 0;
  GpuTensorDesc other = Tensor(3, 4, 6, 5, &record);  // not the ceil rule's size
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &in, &other), kPoolErrShape);
  other = Tensor(3, 3, 5, 5, &record);  // other channels
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &in, &other), kPoolErrShape);
  p.kernelH = p.kernelW = 6;
  p.strideH = p.strideW = 1;
  // A 6x6 window with stride 1 leaves 10 - 6 + 1 = 5, so the output size is right and the refusal
  // comes from the missing kernel.
  GpuTensorDesc six = Tensor(3, 4, 5, 5, &record);
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &in, &six), kPoolErrNoKernel);
  p.global = 1;
  p.method = 3;
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &in, &six), kPoolErrShape);
  GpuTensorDesc unbound = in;
  unbound.memory = nullptr;
  EXPECT_EQ(RunPoolingLayer(&ctx, 0, kGpuElemF32, &p, &unbound, &out), kPoolErrMissing);
  // Padding: the record must enable it and hold no negative pad.
  PadParams pad{1, 1, 1, 1, 0, 0, 0.0f};
  EXPECT_EQ(RunPadLayer(&ctx, kGpuElemF32, &pad, &in, &out), kPadErrShape);
  pad.padEnabled = 1;
  pad.padTop = -1;
  EXPECT_EQ(RunPadLayer(&ctx, kGpuElemF32, &pad, &in, &out), kPadErrShape);
  pad.padTop = 1;
  EXPECT_EQ(RunPadLayer(&ctx, kGpuElemF32, &pad, &unbound, &out), kPadErrMissing);
  // The cutting form of the padding launch repeats the check for missing memory, so it can be
  // called without going through RunPadLayer.
  EXPECT_EQ(LaunchCutPad(&ctx, kGpuElemF32, &pad, &unbound, &out), kPadErrMissing);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}
TEST(ReluLayer, WorkSizes) {
  // The fields are rank, id, height, width, channels and the two pitches. The launch has one item
  // per texel of the row pitch: 12 / 4 = 3.
  const GpuTensorDesc vector{1, 0, 1, 10, 1, 12, 12, nullptr};
  const GpuLaunch v = ReluVecLaunchFor(vector);
  EXPECT_EQ(GlobalOf(v), (std::vector<size_t>{3, 1, 1}));
  EXPECT_EQ(LocalOf(v), (std::vector<size_t>{4, 1, 1}));
  EXPECT_EQ(v.creationFailure, -30);
  // A pitch of 12 gives 3 texels, 7 rows in pairs give 4 items, and 5 channels in pairs give 3.
  const GpuTensorDesc image{3, 0, 7, 9, 5, 12, 84, nullptr};
  const GpuLaunch i = ReluImgLaunchFor(image);
  EXPECT_EQ(GlobalOf(i), (std::vector<size_t>{3, 4, 3}));
  EXPECT_EQ(LocalOf(i), (std::vector<size_t>{4, 8, 8}));
}
TEST(ReluLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord a{}, b{};
  a.mem = reinterpret_cast<cl_mem>(&a);  // never handed to OpenCL
  b.mem = reinterpret_cast<cl_mem>(&b);
  // Copying `in` also copies its memory pointer, so input and output are the same tensor until
  // `out` is moved to the second record.
  GpuTensorDesc in{3, 0, 4, 4, 3, 4, 16, &a}, out = in;
  GpuFloatBuffer slopes{0, 3, a.mem, 0};
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrMissing);  // in place
  out.memory = &b;
  slopes.count = 1;  // one slope for three channels would be read past its end
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrShape);
  // The count is still the wrong 1, yet the code changes to the missing one: absent buffers are
  // reported before counts are compared.
  slopes.buffer = nullptr;
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrMissing);
  slopes = GpuFloatBuffer{0, 3, a.mem, 0};
  in.rank = 1;  // a vector of 4 with 3 slopes
  EXPECT_EQ(RunReLULayer(&ctx, kGpuElemF32, 0, &in, &slopes, &out), kReluErrShape);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}
TEST(InnerProductLayer, KernelChoiceAndWorkSizes) {
  // The input's form decides the kernel: a 1 x 1 plane has its own, and a rank-1 input takes the
  // vector kernel whatever its width.
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 1, 1, 512, 4, 4, nullptr}), kSlotInnerProduct1x1KnlImg);
  // 7 x 7 x 96 runs the two stages; other sides or channels the image kernel.
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 7, 7, 96, 8, 56, nullptr}), kSlotInnerProductKnlImgS1);
  // The two-stage path needs the exact sizes 7, 7 and 96. One channel more, or one column less as
  // in the next case, falls back to the image kernel.
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 7, 7, 97, 8, 56, nullptr}), kSlotInnerProductKnlImg);
  EXPECT_EQ(ChooseInnerProductKernel({3, 0, 7, 6, 96, 8, 56, nullptr}), kSlotInnerProductKnlImg);
  EXPECT_EQ(ChooseInnerProductKernel({1, 0, 1, 30, 1, 32, 32, nullptr}), kSlotInnerProductKnlVec);
  // The intermediate: the input's 7 rows and the count row, 96 slices, a
  // column per output; the first stage covers it all, the second takes two
  // items per output texel.
  const GpuTensorDesc mid = InnerProductIntermediate({3, 0, 7, 7, 96, 8, 56, nullptr}, 10);
  EXPECT_EQ(mid.rank, 3);
  EXPECT_EQ(mid.height, 8);
  EXPECT_EQ(mid.width, 10);
  EXPECT_EQ(mid.channels, 96);
  // The first stage runs over the intermediate itself: 10 columns give 3 texels, then its 8 rows
  // and 96 slices without any grouping.
  GpuLaunch s = InnerProductLaunchFor(kSlotInnerProductKnlImgS1, mid);
  EXPECT_EQ(s.dims, 3u);
  EXPECT_EQ(s.global[0], 3u);
  EXPECT_EQ(s.global[1], 8u);
  EXPECT_EQ(s.global[2], 96u);
  EXPECT_EQ(s.local[0], 1u);
  EXPECT_EQ(s.local[1], 4u);
  EXPECT_EQ(s.local[2], 4u);
  EXPECT_EQ(s.creationFailure, -30);
  for (const int outputs : {10, 11, 12, 13}) {
    s = InnerProductLaunchFor(kSlotInnerProductKnlImgS2, {1, 0, 1, outputs, 1, 16, 16, nullptr});
    // Two items per texel of four outputs: 10, 11 and 12 outputs all give 6 items, and 13 opens a
    // fourth texel and gives 8. Clearing the lowest bit keeps the count even, for example (11 + 3)
    // / 2 = 7 becomes 6.
    EXPECT_EQ(s.global[0], static_cast<size_t>(((outputs + 3) / 2) & ~1));
    EXPECT_EQ(s.local[0], 4u);
    EXPECT_EQ(s.creationFailure, -30);
  }
  const GpuTensorDesc out{1, 0, 1, 10, 1, 12, 12, nullptr};
  GpuLaunch l = InnerProductLaunchFor(kSlotInnerProductKnlImg, out);
  EXPECT_EQ(l.dims, 1u);
  EXPECT_EQ(l.global[0], 3u);
  EXPECT_EQ(l.local[0], 8u);
  l = InnerProductLaunchFor(kSlotInnerProductKnlVec, out);
  EXPECT_EQ(l.global[0], 3u);  // the output's host row pitch / 4
  EXPECT_EQ(l.creationFailure, -30);
}
TEST(InnerProductLayer, ChecksBeforeLaunching) {
  GpuNetContext ctx{};
  GpuMemRecord record{};
  record.mem = reinterpret_cast<cl_mem>(&record);  // never handed to OpenCL
  // The tensors and the four biases for four outputs are valid, which leaves the absent weight
  // image as the reason for the first refusal.
  GpuTensorDesc in{3, 0, 2, 2, 2, 4, 8, &record}, out{1, 0, 1, 4, 1, 4, 4, &record};
  GpuWeightImage kernel{};
  GpuFloatBuffer bias{0, 4, record.mem, 0};
  EXPECT_EQ(RunInnerProductLayer(&ctx, kGpuElemF32, &in, &kernel, &bias, &out, 1), kGpuErrWeights);
  kernel.image = record.mem;
  GpuTensorDesc image = out;
  // A fully connected layer writes a vector, so an output of rank 3 is refused even though its
  // sizes are the same.
  image.rank = 3;
  EXPECT_EQ(RunInnerProductLayer(&ctx, kGpuElemF32, &in, &kernel, &bias, &image, 1), kGpuErrOutputs);
  EXPECT_EQ(ctx.nextKernelInstance, 0);
}
}  // namespace
