/*
 * Runs a convolution and the ReLU that follows it in the same kernel launch, or in one launch per
 * channel group. RunConvBSRLayer checks the records, lets ConvInput pad the input where padding is
 * enabled, and hands the result to Convolve, which takes a depthwise kernel, a regular one or the
 * group loop. Kernels are found by window, stride and dilation in two constant tables, and the row
 * found also sets the work sizes. The slopes buffer and the clamp go along with each launch.
 */
#include "segnet/layers/conv_bsr_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"

namespace {

// As the convolution tables; the 1x1 and 3x3 stride-1 kernels split channel-
// heavy outputs deeper.
constexpr ConvKernelInfo kRegular[] = {
    {kSlotConvBSR1x1S1, 1, 1, 1, 1, 1, 4, 1, 1, 4, {4, 8, 4}, {16, 4, 16}, false, false},
    {kSlotConvBSR1x1S2, 1, 1, 2, 2, 1, 4, 1, 1, 4, {4, 8, 4}, {4, 4, 16}, false, false},
    {kSlotConvBSR1x3S1, 1, 3, 1, 1, 1, 4, 1, 1, 2, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR3x1S1, 3, 1, 1, 1, 1, 4, 2, 1, 2, {8, 4, 8}, {}, true, false},
    {kSlotConvBSR3x3S1, 3, 3, 1, 1, 1, 4, 2, 1, 2, {8, 8, 8}, {4, 4, 16}, false, true},
    {kSlotConvBSR3x3s1d2, 3, 3, 1, 1, 2, 4, 2, 2, 2, {8, 8, 8}, {4, 4, 16}, false, true},
    {kSlotConvBSR3x3s1d4, 3, 3, 1, 1, 4, 4, 2, 4, 2, {4, 8, 8}, {}, false, true},
    {kSlotConvBSR3x3s1d8, 3, 3, 1, 1, 8, 4, 2, 8, 2, {4, 8, 8}, {}, false, true},
    {kSlotConvBSR3x3S2, 3, 3, 2, 2, 1, 4, 2, 1, 2, {4, 4, 4}, {}, false, true},
    {kSlotConvBSR5x5S2, 5, 5, 2, 2, 1, 4, 2, 1, 2, {4, 4, 4}, {}, false, false},
    {kSlotConvBSR7x7S1, 7, 7, 1, 1, 1, 4, 4, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR7x7S2, 7, 7, 2, 2, 1, 4, 2, 1, 1, {16, 1, 16}, {}, false, false},
};

// Consulted only when the group count equals both channel counts. A window that has no row here,
// such as the dilated 3x3, is run group by group through kRegular instead.
constexpr ConvKernelInfo kDepthwise[] = {
    {kSlotConvBSR1x1S1DW, 1, 1, 1, 1, 1, 4, 1, 1, 4, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR1x1S2DW, 1, 1, 2, 2, 1, 4, 1, 1, 4, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR1x3S1DW, 1, 3, 1, 1, 1, 8, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR3x1S1DW, 3, 1, 1, 1, 1, 4, 4, 1, 1, {8, 8, 8}, {}, false, false},
    {kSlotConvBSR3x3S1DW, 3, 3, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {4, 4, 16}, false, false},
    {kSlotConvBSR3x3S2DW, 3, 3, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR5x5S2DW, 5, 5, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR7x7S1DW, 7, 7, 1, 1, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
    {kSlotConvBSR7x7S2DW, 7, 7, 2, 2, 1, 4, 2, 1, 1, {8, 8, 8}, {}, true, false},
};

bool Bound(const GpuTensorDesc* t) { return MemOf(t) != nullptr; }

// The launchers read slopes->buffer, so both the record and its buffer have to be there first.
bool HasSlopes(const GpuFloatBuffer* slopes) { return slopes != nullptr && slopes->buffer != nullptr; }

// The fused convolution and ReLU of the (padded) input `src`: one launch
// without groups, the depthwise kernel where each channel is a group and it
// has one, else a launch per group.
int32_t Convolve(GpuNetContext* ctx, const ConvLayerParams* p, const GpuTensorDesc& src, const GpuFloatBuffer* slopes,
                 int32_t reluType) {
  const ConvParams* c = &p->conv;
  const GpuTensorDesc* out = &p->out;
  // Has the signature that ForEachConvGroup calls, and also serves the ungrouped case with zero
  // offsets.
  auto chooseFor = [&](int32_t inOffset, int32_t outOffset, const GpuTensorDesc& groupIn,
                       const GpuTensorDesc& groupOut) {
    return ChooseConvBSRKernel(ctx, inOffset, outOffset, c, &groupIn, &p->kernel, &p->bias, slopes, &groupOut,
                               reluType);
  };
  if (c->groups == 1) return chooseFor(0, 0, src, *out);
  if (c->groups == src.channels && c->groups == out->channels) {
    // Without a depthwise row, control falls through to the group loop: 32 channels in 32 groups
    // then cost 32 launches of one channel each.
    if (const ConvKernelInfo* k = FindBSRDepthwiseConvKernel(*c)) {
      return LaunchConvBSRDepthwiseKernel(ctx, *k, &src, out, p->kernel.image, p->bias.buffer, slopes, reluType);
    }
  }
  // Also rejects a group count below 1, before ForEachConvGroup divides by it. 64 input and 128
  // output channels in 4 groups pass with 16 and 32 per group, the last group starting at channels
  // 48 and 96.
  if (!ConvGroupsDivide(c->groups, src, *out)) return kConvErrShape;
  return ForEachConvGroup(c->groups, src, *out, chooseFor);
}

GpuKernelArg ArgFltMax(int32_t reluType) { return ArgFloat(ReluFltMax(reluType)); }

}  // namespace

const ConvKernelInfo* FindBSRConvKernel(const ConvParams& c) { return FindConvWindow(kRegular, c); }
const ConvKernelInfo* FindBSRDepthwiseConvKernel(const ConvParams& c) { return FindConvWindow(kDepthwise, c); }

// The block is an array of pointers and not a parameter record, so the position of each pointer is
// the contract and the casts are unchecked.
int32_t ForwardConvBSR(void* block) {
  void** words = static_cast<void**>(block);
  return RunConvBSRLayer(static_cast<const ConvLayerParams*>(words[0]), static_cast<const ReluParams*>(words[3]));
}

int32_t RunConvBSRLayer(const ConvLayerParams* conv, const ReluParams* relu) {
  if (relu == nullptr) return kConvErrNoSlopes;
  if (!Bound(&conv->in) || !Bound(&conv->out)) return kConvErrMissing;
  if (conv->kernel.image == nullptr || conv->bias.buffer == nullptr) return kGpuErrWeights;
  // Holds the padded temporary, so it must stay in scope until Convolve returns; its destructor
  // gives the temporary back on success and on failure.
  ConvInput input;
  const int32_t err = input.Prepare(conv->ctx, conv->paddedId, conv->pad, conv->in);
  if (err != kGpuOk) return err;
  return Convolve(conv->ctx, conv, input.tensor(), &relu->slopes, relu->reluType);
}

// Serves whole tensors and single groups alike: `in` and `out` carry the channel counts to
// process, and the offsets say where those channels start.
int32_t ChooseConvBSRKernel(GpuNetContext* ctx, int32_t inOffset, int32_t outOffset, const ConvParams* conv,
                            const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                            const GpuFloatBuffer* slopes, const GpuTensorDesc* out, int32_t reluType) {
  if (!HasSlopes(slopes)) return kConvErrNoSlopes;
  const ConvKernelInfo* k = FindBSRConvKernel(*conv);
  if (k == nullptr) return kConvErrShape;
  return LaunchConvBSRKernel(ctx, *k, inOffset, outOffset, in, out, kernel->image, bias->buffer, slopes, reluType);
}

int32_t LaunchConvBSRKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                            const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel, cl_mem bias,
                            const GpuFloatBuffer* slopes, int32_t reluType) {
  // Arguments are bound by position, so this order has to match the kernels' parameter lists. The
  // global size comes from `out`, which in a grouped run covers one group only.
  return GpuLaunchKernel(
      ctx, ConvLaunchFor(k, *out),
      {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias), ArgMem(slopes->buffer), ArgFltMax(reluType),
       ArgInt(inOffset), ArgInt(outOffset), ArgInt(in->channels), ArgInt(out->channels)});
}

int32_t LaunchConvBSRDepthwiseKernel(GpuNetContext* ctx, const ConvKernelInfo& k, const GpuTensorDesc* in,
                                     const GpuTensorDesc* out, cl_mem kernel, cl_mem bias, const GpuFloatBuffer* slopes,
                                     int32_t reluType) {
  // Convolve comes here without passing through ChooseConvBSRKernel, so the slopes have to be
  // checked again.
  if (!HasSlopes(slopes)) return kConvErrNoSlopes;
  // No offsets and a single channel count: the launch spans the whole tensors, whose channel
  // counts Convolve has found equal.
  return GpuLaunchKernel(ctx, ConvLaunchFor(k, *out),
                         {ArgMem(MemOf(in)), ArgMem(MemOf(out)), ArgMem(kernel), ArgMem(bias), ArgMem(slopes->buffer),
                          ArgFltMax(reluType), ArgInt(out->channels)});
}
