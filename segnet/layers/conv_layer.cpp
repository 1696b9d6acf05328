/*
 * Runs convolutions, plain or fused with an element-wise sum, by matching the window, strides and
 * dilation to a row of a constant table and launching that row's kernel. Both layers check tensors
 * and weights, pad the input through ConvInput, and then branch on the grouping. The plain layer
 * tries full depth, a single group, depthwise and multiplier kernels before it falls back to one
 * launch per group, while the fused layer sends each grouping through the group loop. Offsets and
 * narrowed channel counts tell a launch which group it works on, and the first failing launch ends
 * the run.
 */
#include "segnet/layers/conv_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"

namespace {

// Window (kernelH, kernelW, strideH, strideW, dilation), the output block of
// a work item (columns, rows, row step, channels), local size, no
// shape-dependent local size, flushing, -30 on a failed creation.
constexpr ConvKernelInfo kRegular[] = {
    {kSlotConv1x1S1, 1, 1, 1, 1, 1, 4, 1, 1, 4, {16, 4, 16}, {}, false, false},
    {kSlotConv1x1S2, 1, 1, 2, 2, 1, 4, 2, 1, 4, {2, 4, 16}, {}, false, false},
    {kSlotConv3x3S1, 3, 3, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {}, true, true},
    {kSlotConv3x3S2, 3, 3, 2, 2, 1, 4, 2, 1, 2, {4, 4, 4}, {}, false, true},
    {kSlotConv4x4S1, 4, 4, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {}, true, true},
    {kSlotConv5x5S1, 5, 5, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {}, true, false},
    {kSlotConv5x5S2, 5, 5, 2, 2, 1, 4, 2, 1, 2, {4, 4, 4}, {}, true, false},
    {kSlotConv7x7S1, 7, 7, 1, 1, 1, 4, 2, 1, 1, {4, 4, 8}, {}, true, false},
    {kSlotConv7x7S2, 7, 7, 2, 2, 1, 4, 2, 1, 1, {4, 8, 8}, {}, true, true},
    {kSlotConv3x3S1D2, 3, 3, 1, 1, 2, 4, 2, 2, 2, {8, 8, 8}, {}, true, false},
    {kSlotConv3x3S1D4, 3, 3, 1, 1, 4, 4, 2, 4, 2, {4, 8, 8}, {}, true, false},
    {kSlotConv3x3S1D8, 3, 3, 1, 1, 8, 4, 2, 8, 2, {4, 8, 8}, {}, true, false},
    {kSlotConv1x2S1, 1, 2, 1, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, true, false},
    {kSlotConv2x1S1, 2, 1, 1, 1, 1, 4, 2, 1, 2, {8, 4, 8}, {}, true, false},
    {kSlotConv2x2S1, 2, 2, 1, 1, 1, 4, 2, 1, 2, {8, 4, 8}, {}, true, false},
    {kSlotConv1x3S1, 1, 3, 1, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, true, false},
    {kSlotConv3x1S1, 3, 1, 1, 1, 1, 4, 2, 1, 2, {8, 4, 8}, {}, true, false},
    {kSlotConv1x3S1x2, 1, 3, 1, 2, 1, 4, 1, 1, 2, {8, 8, 8}, {}, false, true},
    {kSlotConv3x1S2x1, 3, 1, 2, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, false, true},
    {kSlotConv1x5S1, 1, 5, 1, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, false, false},
    {kSlotConv5x1S1, 5, 1, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {}, false, false},
    {kSlotConv1x7S1, 1, 7, 1, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, true, false},
    {kSlotConv7x1S1, 7, 1, 1, 1, 1, 4, 2, 1, 2, {8, 4, 8}, {}, true, false},
};

// First match wins.
constexpr ConvKernelInfo kDepthwise[] = {
    {kSlotConv3x3S1DW, 3, 3, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv3x3S2DW, 3, 3, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv5x5S1DW, 5, 5, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv5x5S2DW, 5, 5, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv7x7S1DW, 7, 7, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv7x7S2DW, 7, 7, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv1x1S2DW, 1, 1, 2, 2, 1, 4, 1, 1, 4, {8, 8, 8}, {}, true, false},
    {kSlotConv1x1S1DW, 1, 1, 1, 1, 1, 4, 1, 1, 4, {8, 8, 8}, {}, true, false},
    {kSlotConv1x3S1DW, 1, 3, 1, 1, 1, 8, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv3x1S1DW, 3, 1, 1, 1, 1, 4, 4, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv3x3S1D2DW, 3, 3, 1, 1, 2, 4, 2, 2, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv3x3S1D4DW, 3, 3, 1, 1, 4, 4, 2, 4, 1, {4, 8, 8}, {}, true, false},
};

// For groups equal to the input channels with several output channels per input channel. Only 3x3
// at strides 1 and 2 has a row, and Convolve does not send other windows of this grouping to the
// group loop.
constexpr ConvKernelInfo kMultiplier[] = {
    {kSlotConv3x3S1MXDW, 3, 3, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConv3x3S2MXDW, 3, 3, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
};

// Only undilated 1x1 and 3x3 at stride 1 can be fused with a sum; RunConvEltSumLayer refuses other
// windows.
constexpr ConvKernelInfo kEltSum[] = {
    {kSlotConv1x1S1EltSum, 1, 1, 1, 1, 1, 4, 1, 1, 4, {16, 4, 16}, {}, false, false},
    {kSlotConv3x3S1EltSum, 3, 3, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {}, true, true},
};

bool Bound(const GpuTensorDesc* t) { return MemOf(t) != nullptr; }

// The weights a layer launches with: without a kernel image (a chunk without
// dense weights) or bias there is nothing to convolve with.
bool HasWeights(const GpuWeightImage* kernel, const GpuFloatBuffer* bias) {
  return kernel->image != nullptr && bias->buffer != nullptr;
}

// Full depth: a vector output of one value per input channel, each channel
// convolved with a kernel covering its whole plane.
int32_t RunFullDepth(GpuNetContext* ctx, const ConvParams* c, const GpuTensorDesc* in, const GpuWeightImage* kernel,
                     const GpuFloatBuffer* bias, const GpuTensorDesc* out) {
  // The kernel is applied at a single position, so it has to match the plane exactly. A 7x7 input
  // with 512 channels needs 512 groups, a 7x7 kernel and a rank-1 output of width 512.
  if (out->rank != 1 || c->groups == 1 || in->channels != c->groups || out->width != c->groups ||
      c->kernelH != in->height || c->kernelW != in->width) {
    return kConvErrShape;
  }
  return LaunchConvFullDepth(ctx, in, out, kernel->image, bias->buffer);
}

// The convolution of the (padded) input `src` (`in` is the unpadded one):
// the full-depth kernel, one launch without groups, a depthwise or
// multiplier kernel where each input channel is a group, else a launch per
// group.
int32_t Convolve(GpuNetContext* ctx, const ConvParams* c, const GpuTensorDesc* in, const GpuTensorDesc& src,
                 const GpuWeightImage* kernel, const GpuFloatBuffer* bias, const GpuTensorDesc* out) {
  // Tested before the grouping, because full depth has a kernel of its own outside the tables. It
  // reads the unpadded `in`, and the window is compared with that tensor's height and width.
  if (c->fullDepth == 1) return RunFullDepth(ctx, c, in, kernel, bias, out);
  const int32_t groups = c->groups;
  auto chooseFor = [&](int32_t inOffset, int32_t outOffset, const GpuTensorDesc& groupIn,
                       const GpuTensorDesc& groupOut) {
    return ChooseConvKernel(ctx, inOffset, outOffset, c, &groupIn, kernel, bias, &groupOut);
  };
  // One group takes the regular kernels even with a single channel, so the depthwise and
  // multiplier tests below only meet two or more groups.
  if (groups == 1) return ChooseConvKernel(ctx, 0, 0, c, &src, kernel, bias, out);
  // Has to come before the remainder and the division by groups further down.
  if (groups < 1) return kConvErrShape;
  if (groups == src.channels && groups == out->channels) {
    if (const ConvKernelInfo* k = FindDepthwiseConvKernel(*c)) {
      return LaunchDepthwiseConvKernel(ctx, *k, &src, out, kernel->image, bias->buffer, 0);
    }
    // A 1x7 window at stride 1 has a regular row but no depthwise one: with 32 groups it becomes
    // 32 launches of one channel each.
    return ForEachConvGroup(groups, src, *out, chooseFor);
  }
  if (groups == src.channels) {
    // Each input channel feeds `multiplier` output channels.
    if (out->channels % groups != 0) return kConvErrShape;
    const ConvKernelInfo* k = FindMultiplierConvKernel(*c);
    // A missing multiplier kernel has its own code, unlike the other shape failures of this
    // function.
    if (k == nullptr) return kGpuErrOutputs;
    // The last argument is the multiplier: 32 input and 64 output channels give 2.
    return LaunchDepthwiseConvKernel(ctx, *k, &src, out, kernel->image, bias->buffer, out->channels / groups);
  }
  // Any other even split: 48 input and 96 output channels in 3 groups run as 16 to 32 channels,
  // starting at inputs 0, 16, 32 and outputs 0, 32, 64.
  if (!ConvGroupsDivide(groups, src, *out)) return kConvErrShape;
  return ForEachConvGroup(groups, src, *out, chooseFor);
}

}  // namespace

// The tables stay separate because one window can have a different kernel in each: 3x3 at stride 1
// has a row in all four. The caller picks the table by grouping and decides what a null result
// means.
const ConvKernelInfo* FindRegularConvKernel(const ConvParams& c) { return FindConvWindow(kRegular, c); }
const ConvKernelInfo* FindDepthwiseConvKernel(const ConvParams& c) { return FindConvWindow(kDepthwise, c); }
const ConvKernelInfo* FindMultiplierConvKernel(const ConvParams& c) { return FindConvWindow(kMultiplier, c); }
const ConvKernelInfo* FindEltSumConvKernel(const ConvParams& c) { return FindConvWindow(kEltSum, c); }

// The cast is unchecked: params must point to a ConvLayerParams, while ForwardConvEltSum expects
// the different ConvEltSumParams record.
int32_t ForwardConvolution(void* params) {
  auto* p = static_cast<ConvLayerParams*>(params);
  return RunConvolutionLayer(p->ctx, p->paddedId, &p->conv, &p->pad, &p->in, &p->kernel, &p->bias, &p->out);
}

int32_t ForwardConvEltSum(void* params) {
  auto* p = static_cast<ConvEltSumParams*>(params);
  return RunConvEltSumLayer(p->ctx, p->paddedId, &p->conv, &p->pad, &p->in, &p->addend, &p->kernel, &p->bias, &p->out,
                            p->reluType);
}

int32_t RunConvolutionLayer(GpuNetContext* ctx, uint32_t paddedId, const ConvParams* conv, const PadParams* pad,
                            const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                            GpuTensorDesc* out) {
  // Tensors and weights are checked before Prepare, so these failures cost neither a temporary nor
  // a padding launch.
  if (!Bound(in) || !Bound(out)) return kConvErrMissing;
  if (!HasWeights(kernel, bias)) return kGpuErrWeights;
  // The tensor passed on may be the temporary inside this object, so it has to live until the last
  // group has been launched. Leaving the function then releases it on each path.
  ConvInput input;
  const int32_t err = input.Prepare(ctx, paddedId, *pad, *in);
  if (err != kGpuOk) return err;
  return Convolve(ctx, conv, in, input.tensor(), kernel, bias, out);
}

int32_t RunConvEltSumLayer(GpuNetContext* ctx, uint32_t paddedId, const ConvParams* conv, const PadParams* pad,
                           const GpuTensorDesc* in, const GpuTensorDesc* addend, const GpuWeightImage* kernel,
                           const GpuFloatBuffer* bias, GpuTensorDesc* out, int32_t reluType) {
  // The addend is required here like the input and the output; without its memory object the layer
  // fails before any padding.
  if (!Bound(in) || !Bound(addend) || !Bound(out)) return kConvErrMissing;
  if (!HasWeights(kernel, bias)) return kGpuErrWeights;
  ConvInput input;
  const int32_t err = input.Prepare(ctx, paddedId, *pad, *in);
  if (err != kGpuOk) return err;
  const GpuTensorDesc& src = input.tensor();
  // Looked up once, since all groups share the same window.
  const ConvKernelInfo* k = FindEltSumConvKernel(*conv);
  // Depthwise groupings run the group loop too, so that every channel gets
  // its addend and activation.
  if (k == nullptr || conv->fullDepth == 1 || !ConvGroupsDivide(conv->groups, src, *out)) {
    return kConvErrShape;
  }
  // With one group this makes a single launch at offsets 0 with the full channel counts, so the
  // ungrouped case needs no branch.
  return ForEachConvGroup(
      conv->groups, src, *out,
      [&](int32_t inOffset, int32_t outOffset, const GpuTensorDesc& groupIn, const GpuTensorDesc& groupOut) {
        // Only the input and output descriptors are narrowed to the group. The addend goes in
        // whole, and the kernel is also given outOffset.
        return LaunchConvEltSumKernel(ctx, *k, inOffset, outOffset, &groupIn, addend, &groupOut, kernel->image,
                                      bias->buffer, reluType);
      });
}

// Both the ungrouped path and the group loop end here. The window is searched again for each
// group, which gives the same row each time because `conv` does not change.
int32_t ChooseConvKernel(GpuNetContext* ctx, int32_t inOffset, int32_t outOffset, const ConvParams* conv,
                         const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                         const GpuTensorDesc* out) {
  const ConvKernelInfo* k = FindRegularConvKernel(*conv);
  if (k == nullptr) return kConvErrShape;
  return LaunchConvKernel(ctx, *k, inOffset, outOffset, in, out, kernel->image, bias->buffer);
}

// The channel counts come from the descriptors passed in, so a group's launch covers its own share
// while the memory objects are those of the whole tensors. The offsets count channels.
int32_t LaunchConvKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                         const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel, cl_mem bias) {
  return GpuLaunchKernel(ctx, ConvLaunchFor(k, *out),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias), ArgInt(inOffset),
                          ArgInt(outOffset), ArgInt(in->channels), ArgInt(out->channels)});
}

int32_t LaunchDepthwiseConvKernel(GpuNetContext* ctx, const ConvKernelInfo& k, const GpuTensorDesc* in,
                                  const GpuTensorDesc* out, cl_mem kernel, cl_mem bias, int32_t multiplier) {
  // Four memory objects plus at most three integers: input channels, output channels and
  // multiplier. `count` tracks how many are set, and only those are passed.
  GpuKernelArg args[7] = {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias)};
  size_t count = 4;
  // The dilated kernels take both channel counts.
  if (k.slot == kSlotConv3x3S1D2DW || k.slot == kSlotConv3x3S1D4DW) args[count++] = ArgInt(in->channels);
  args[count++] = ArgInt(out->channels);
  // Zero means that the kernel has no such parameter, not a multiplier of zero, so the plain
  // depthwise kernels get one argument fewer.
  if (multiplier > 0) args[count++] = ArgInt(multiplier);
  return GpuLaunchKernel(ctx, ConvLaunchFor(k, *out), args, count);
}

int32_t LaunchConvEltSumKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                               const GpuTensorDesc* in, const GpuTensorDesc* addend, const GpuTensorDesc* out,
                               cl_mem kernel, cl_mem bias, int32_t reluType) {
  // The addend is the third argument, which moves the weights and bias one place back compared
  // with LaunchConvKernel. reluType goes last, as the integer itself.
  return GpuLaunchKernel(
      ctx, ConvLaunchFor(k, *out),
      {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(MemOf(addend)), ArgMem(kernel), ArgMem(bias), ArgInt(inOffset),
       ArgInt(outOffset), ArgInt(in->channels), ArgInt(out->channels), ArgInt(reluType)});
}

GpuLaunch ConvFullDepthLaunchFor(const GpuTensorDesc& out) {
  // The global size follows the row pitch and not the width: a pitch of 1024 gives 256 work items
  // in one row.
  GpuLaunch launch = GpuLaunchOf(kSlotConvFullDepth, 3, {static_cast<size_t>(out.rowPitch / 4), 1, 1}, {8, 1, 1});
  launch.hasHalf = true;
  launch.flushing = true;
  return launch;
}

int32_t LaunchConvFullDepth(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel,
                            cl_mem bias) {
  // The input width is passed in blocks of four, rounded up, so 7 becomes 2; the height stays in
  // single rows.
  return GpuLaunchKernel(ctx, ConvFullDepthLaunchFor(*out),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias),
                          ArgInt(static_cast<int32_t>(CeilDiv(in->width, 4))), ArgInt(in->height), ArgInt(out->width)});
}
