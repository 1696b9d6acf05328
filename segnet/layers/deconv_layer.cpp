/*
 * Runs a transposed convolution, with an optional crop of its result. RunDeconvolutionLayer picks
 * a kernel by grouping, size and stride, checks that the output has the size the parameters imply,
 * and launches straight into the output or, when cropping, into a temporary that LaunchCutPad then
 * trims. Each table row describes its kernel fully, including the list of extra arguments, so
 * LaunchDeconvKernel can build the call from the row alone. The work sizes are taken from the
 * tensor actually written, be it the output or the temporary.
 */
#include "segnet/layers/deconv_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/launch_shapes.h"
#include "segnet/layers/padding_layer.h"

namespace {

using A = DeconvArg;
using F = DeconvForm;

// Fills two neighbouring fields of a row, the argument list and its length, from one list so that
// they cannot disagree. LaunchDeconvKernel relies on the length to know where the list ends.
#define QV_ARGS(...) {__VA_ARGS__}, std::initializer_list<A>{__VA_ARGS__}.size()

// Kernel size, stride, form, output block (columns, rows, channels),
// channels first, rounding down, arguments, local size, flushing.
// clang-format off
const DeconvKernelInfo kDepthwise[] = {
    {kSlotDeConv4x4S2DW, 4, 2, F::kDepthwise, 8, 2, 2, false, false,
     QV_ARGS(A::kInChannels, A::kOutChannels, A::kInWidth, A::kInHeight, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv16x16S8DW, 16, 8, F::kDepthwise, 32, 1, 1, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kOutPitch, A::kLastMask), {4, 8, 8}, false},
    {kSlotDeConv8x8S4DW, 8, 4, F::kDepthwise, 16, 1, 1, false, false,
     QV_ARGS(A::kOutPitch, A::kInHeight, A::kInWidth), {4, 8, 8}, true},
    {kSlotDeConv2x2S2DW, 2, 2, F::kDepthwise, 8, 2, 2, false, false, QV_ARGS(A::kOutChannels), {4, 8, 8}, true},
    {kSlotDeConv3x3S2DW, 3, 2, F::kDepthwise, 4, 4, 1, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kOutChannels, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv3x3S1DW, 3, 1, F::kDepthwise, 4, 4, 1, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kOutChannels, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv4x4S4DW, 4, 4, F::kDepthwise, 16, 4, 1, false, false, QV_ARGS(A::kOutChannels), {4, 8, 8}, true},
    {kSlotDeConv4x4S1DW, 4, 1, F::kDepthwise, 4, 4, 1, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kOutChannels, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv8x8S8DW, 8, 8, F::kDepthwise, 32, 8, 1, false, false, QV_ARGS(A::kOutChannels), {4, 8, 8}, true},
};

// Two input channels and one output channel per group; 4x4 at stride 2 is the only such window.
const DeconvKernelInfo kPairs[] = {
    {kSlotDeConv4x4S2DWHalf, 4, 2, F::kPairs, 8, 2, 1, false, false,
     QV_ARGS(A::kInChannels, A::kOutChannels, A::kInWidth, A::kInHeight, A::kLastMask), {4, 8, 8}, true},
};

// The ungrouped kernels. The 3x3 stride 2 row puts channels first, so its local size is in that
// order as well.
const DeconvKernelInfo kFull[] = {
    {kSlotDeConv2x2S2, 2, 2, F::kFull, 8, 2, 2, false, false, QV_ARGS(A::kInChannels, A::kOutChannels), {4, 8, 8}, true},
    {kSlotDeConv4x4S2, 4, 2, F::kFull, 8, 2, 2, false, false,
     QV_ARGS(A::kInChannels, A::kOutChannels, A::kInWidth, A::kInHeight, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv3x3S1, 3, 1, F::kFull, 4, 2, 2, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kInChannels, A::kOutChannels, A::kLastMask), {8, 4, 8}, true},
    {kSlotDeConv4x4S4, 4, 4, F::kFull, 16, 2, 2, false, false, QV_ARGS(A::kInChannels, A::kOutChannels), {4, 8, 8}, true},
    {kSlotDeConv4x4S1, 4, 1, F::kFull, 4, 2, 2, false, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kInChannels, A::kOutChannels, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv3x3S2, 3, 2, F::kFull, 8, 4, 1, true, false,
     QV_ARGS(A::kInHeight, A::kInWidth, A::kInChannels, A::kOutChannels, A::kOutPitch, A::kOutHeight, A::kLastMask),
     {8, 4, 8}, true},
    {kSlotDeConv16x16S8, 16, 8, F::kFull, 32, 1, 1, false, false,
     QV_ARGS(A::kInChannels, A::kOutChannels, A::kOutPitch, A::kInHeight, A::kInWidth, A::kLastMask), {4, 8, 8}, true},
    {kSlotDeConv8x8S4, 8, 4, F::kFull, 16, 1, 1, false, false,
     QV_ARGS(A::kInChannels, A::kOutChannels, A::kOutPitch, A::kInWidth, A::kInHeight), {4, 8, 8}, true},
    {kSlotDeConv8x8S8, 8, 8, F::kFull, 32, 1, 2, false, false, QV_ARGS(A::kInChannels, A::kOutChannels), {4, 8, 8}, true},
    {kSlotDeConv18x18S18, 18, 18, F::kFull, 18, 2, 1, false, true, QV_ARGS(A::kInChannels, A::kOutChannels), {4, 8, 8}, true},
};
// clang-format on

#undef QV_ARGS

template <size_t N>
const DeconvKernelInfo* Find(const DeconvKernelInfo (&table)[N], const DeconvParams& d) {
  // Rows hold one size and one stride for both directions and no dilation, so anything unequal or
  // dilated has no kernel.
  if (d.kernelH != d.kernelW || d.strideH != d.strideW || d.dilationH != 1 || d.dilationW != 1) {
    return nullptr;
  }
  for (const DeconvKernelInfo& k : table) {
    if (k.kernel == d.kernelH && k.stride == d.strideH) return &k;
  }
  return nullptr;
}

int64_t FullSize(int32_t in, int32_t stride, int32_t dilation, int32_t kernel) {
  // An input of 16 with stride 2, kernel 4 and dilation 1 gives 15 * 2 + 3 + 1 = 34. The products
  // are formed in 64 bits so that the caller can test the size against the int32 range.
  return static_cast<int64_t>(in - 1) * stride + static_cast<int64_t>(dilation) * (kernel - 1) + 1;
}

}  // namespace

const DeconvKernelInfo* ChooseDeconvKernel(const DeconvParams& d, const GpuTensorDesc& in, const GpuTensorDesc& out) {
  const int32_t G = d.groups, Ci = in.channels, Co = out.channels;
  // The first grouping that fits decides, and a window missing from its table is not looked up in
  // another. One input and one output channel with one group therefore count as depthwise.
  if (G == Ci && G == Co) return Find(kDepthwise, d);
  if (Ci == 2 * G && Co == G) return Find(kPairs, d);
  // The full kernels know no groups: a grouped weight layout would be read
  // as an ungrouped one.
  if (G != 1) return nullptr;
  const DeconvKernelInfo* k = Find(kFull, d);
  // The 18x18 kernel is only for a 1x1 input, which it spreads over one 18x18 block.
  if (k != nullptr && k->slot == kSlotDeConv18x18S18 && (in.height != 1 || in.width != 1)) {
    return nullptr;
  }
  return k;
}

GpuLaunch DeconvLaunchFor(const DeconvKernelInfo& k, const GpuTensorDesc& target) {
  // `target` is what the kernel writes: the uncropped temporary when cropping, otherwise the
  // output. Rounding up lets a last, partly filled block have its work item.
  const size_t x = k.floorDiv ? static_cast<size_t>(target.width / k.cols) : CeilDiv(target.width, k.cols);
  // The shift stands for the two rows per item of the 18x18 kernel, the only row that rounds down:
  // a height of 18 gives 9.
  const size_t y = k.floorDiv ? static_cast<size_t>(target.height >> 1) : CeilDiv(target.height, k.rows);
  const size_t c = CeilDiv(target.channels, k.chans);
  GpuLaunch launch =
      k.channelsFirst ? GpuLaunchOf(k.slot, 3, {c, x, y}, k.local) : GpuLaunchOf(k.slot, 3, {x, y, c}, k.local);
  // The bias buffer holds halves in a half network.
  launch.hasHalf = true;
  launch.flushing = k.flushing;
  return launch;
}

// Picks one of four index vectors by the input width modulo 4, so a width of 30 takes row 2. A
// negative remainder is folded into range, -1 becoming 3, so the table is never indexed below 0.
cl_uint8 DeconvLastMask(int32_t inputWidth) {
  static const cl_uint kMasks[4][8] = {
      {4, 5, 6, 7, 0, 1, 2, 3}, {0, 4, 5, 6, 7, 0, 1, 2}, {0, 1, 4, 5, 6, 7, 2, 3}, {0, 1, 2, 4, 5, 6, 7, 3}};
  const int32_t r = inputWidth % 4;  // signed remainder
  cl_uint8 mask;
  for (int i = 0; i < 8; ++i) mask.s[i] = kMasks[r < 0 ? r + 4 : r][i];
  return mask;
}

int32_t LaunchDeconvKernel(GpuNetContext* ctx, const DeconvKernelInfo& k, const GpuTensorDesc* in,
                           const GpuTensorDesc* target, cl_mem kernel, cl_mem bias) {
  // Four memory objects plus up to seven listed arguments. The 3x3 stride 2 row uses all 11
  // places, so a row with a longer list needs a larger array.
  GpuKernelArg args[11] = {ArgMem(MemOf(in)), ArgMem(MemOf(target)), ArgMem(kernel), ArgMem(bias)};
  size_t count = 4;
  // The row's order is the order of the kernel's parameters, and it differs between kernels: the
  // full 4x4 stride 2 kernel takes width before height, the 3x3 ones height before width.
  for (size_t i = 0; i < k.argCount; ++i) {
    switch (k.args[i]) {
      case A::kInChannels:
        args[count++] = ArgInt(in->channels);
        break;
      case A::kOutChannels:
        args[count++] = ArgInt(target->channels);
        break;
      case A::kInHeight:
        args[count++] = ArgInt(in->height);
        break;
      case A::kInWidth:
        args[count++] = ArgInt(in->width);
        break;
      case A::kOutPitch:
        args[count++] = ArgInt(target->rowPitch);
        break;
      case A::kOutHeight:
        args[count++] = ArgInt(target->height);
        break;
      case A::kLastMask:
        args[count++] = GpuKernelArg::Of(DeconvLastMask(in->width));
        break;
    }
  }
  return GpuLaunchKernel(ctx, DeconvLaunchFor(k, *target), args, count);
}

int32_t ForwardDeconvolution(void* params) {
  auto* p = static_cast<DeconvLayerParams*>(params);
  return RunDeconvolutionLayer(p->ctx, p->tempId, &p->deconv, &p->crop, &p->in, &p->kernel, &p->bias, &p->out);
}

int32_t RunDeconvolutionLayer(GpuNetContext* ctx, uint32_t tempId, const DeconvParams* deconv, const PadParams* crop,
                              const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                              GpuTensorDesc* out) {
  if (MemOf(in) == nullptr || MemOf(out) == nullptr) return kDeconvErrMissing;
  if (kernel->image == nullptr || bias->buffer == nullptr) return kGpuErrWeights;
  // Chosen before any memory is acquired, so an unsupported grouping or window fails early.
  const DeconvKernelInfo* k = ChooseDeconvKernel(*deconv, *in, *out);
  if (k == nullptr) return kDeconvErrShape;
  // The output is the full size, or with cropping the full size less the
  // cropped margins.
  const int64_t fullH = FullSize(in->height, deconv->strideH, deconv->dilationH, deconv->kernelH);
  const int64_t fullW = FullSize(in->width, deconv->strideW, deconv->dilationW, deconv->kernelW);
  // Only the value 1 turns cropping on; with any other value the margins are neither subtracted
  // nor checked.
  const bool cropping = crop->padEnabled == 1;
  const int64_t cutH = cropping ? static_cast<int64_t>(crop->padTop) + crop->padBottom : 0;
  const int64_t cutW = cropping ? static_cast<int64_t>(crop->padLeft) + crop->padRight : 0;
  // The output must match exactly. A full height of 34 with margins 1 and 1 needs an output height
  // of 32. The int32 limits protect the casts below, and negative margins are refused because they
  // would ask for an output larger than the full result.
  if (fullH - cutH != out->height || fullW - cutW != out->width || fullH > 0x7FFFFFFF || fullW > 0x7FFFFFFF ||
      (cropping && (crop->padTop < 0 || crop->padBottom < 0 || crop->padLeft < 0 || crop->padRight < 0))) {
    return kDeconvErrShape;
  }
  if (!cropping) return LaunchDeconvKernel(ctx, *k, in, out, kernel->image, bias->buffer);

  // Only the plane differs from the output; rank and channels are the same, so the kernel chosen
  // for `out` fits this tensor too.
  GpuTensorDesc full =
      TemporaryDesc(out->rank, tempId, static_cast<int32_t>(fullH), static_cast<int32_t>(fullW), out->channels);
  int32_t err = GpuMemAcquire(ctx, &full);
  if (err != kGpuOk) return err;
  err = LaunchDeconvKernel(ctx, *k, in, &full, kernel->image, bias->buffer);
  // Cuts the margins off into the real output, and is skipped when the deconvolution failed so
  // that its code is the one returned.
  if (err == kGpuOk) err = LaunchCutPad(ctx, kGpuElemF32, crop, &full, out);
  // Reached after success and after either launch failing, so an acquired temporary is always
  // given back.
  GpuMemRelease(&full);
  return err;
}
