/*
 * Joins or splits tensors along one axis using kernels that handle two tensors at a time. The
 * layer code selects the axis and the kernel pair from one table. Two tensors need a single
 * launch; longer lists become a chain whose intermediate results alternate between two pooled
 * temporaries, so no launch reads and writes the same image. Concatenation grows the intermediate
 * extent step by step, and slicing shrinks it.
 */
#include "segnet/layers/concat_slice_layers.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"
#include "segnet/layers/chain_temporaries.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardConcat(void* params) {
  auto* p = static_cast<ConcatParams*>(params);
  return RunConcatLayer(p->ctx, p->tempA, p->tempB, p->layerCode, p->elemType, p->inputCount, p->inputs, &p->out);
}

int32_t ForwardSlice(void* params) {
  auto* p = static_cast<SliceParams*>(params);
  return RunSliceLayer(p->ctx, p->tempA, p->tempB, p->elemType, p->layerCode, &p->in, p->outputCount, p->outputs);
}

namespace {

enum Axis { kChannels, kRows, kColumns };

// The code holds the rank in its high byte and the axis in its low byte, counted from the
// outermost dimension: 0x302 is rank 3, axis 2, the columns, while in rank 1 the columns are axis
// 0.
struct TwoWayKernels {
  int32_t code;
  Axis axis;
  int concat;
  int slice;
  bool concatFlushes;
};

// Every slice launcher flushes after a successful enqueue; the concatenations
// along a width or the rows of a rank-3 tensor do too.
constexpr TwoWayKernels kKernels[] = {
    {0x100, kColumns, kSlotConcatDim1Axis0Knl, kSlotSliceDim1AxisWKnl, false},
    {0x200, kRows, kSlotConcatDim2Axis0Knl, kSlotSliceDim2AxisHKnl, true},
    {0x201, kColumns, kSlotConcatDim2Axis1Knl, kSlotSliceDim2AxisWKnl, true},
    {0x300, kChannels, kSlotConcatDim3Axis0Knl, kSlotSliceDim3AxisCKnl, false},
    {0x301, kRows, kSlotConcatDim3Axis1Knl, kSlotSliceDim3AxisHKnl, true},
    {0x302, kColumns, kSlotConcatDim3Axis2Knl, kSlotSliceDim3AxisWKnl, true},
};

const TwoWayKernels* KernelsFor(int32_t code) {
  for (const TwoWayKernels& k : kKernels) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

// Returns a reference so that the chains can overwrite just the joined or split extent after
// copying the rest of a shape.
int32_t& Extent(GpuTensorDesc& t, Axis axis) {
  return axis == kChannels ? t.channels : (axis == kRows ? t.height : t.width);
}
int32_t ExtentOf(const GpuTensorDesc& t, Axis axis) {
  return axis == kChannels ? t.channels : (axis == kRows ? t.height : t.width);
}

// Fewer than two tensors also counts as unbound, because a two-way kernel needs a pair.
bool AllBound(const GpuTensorDesc* t, int32_t n) {
  if (t == nullptr || n < 2) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (MemOf(&t[i]) == nullptr) return false;
  }
  return true;
}

// The work sizes of a two-way kernel over `grid` (the output of a
// concatenation, the input of a slice): one texel per work item, except that
// slices through the channels cover two rows and slices through the rows two
// channels.
GpuLaunch TwoWayLaunch(int slot, int32_t layerCode, bool slice, const GpuTensorDesc* grid) {
  // For a slice with code 0x300, a tensor 64 wide, 33 high and 20 channels deep gives 16 by 17 by
  // 20 work items; a concatenation with that code and output shape keeps all 33 rows.
  const size_t w = CeilDiv(grid->width, 4);
  if ((layerCode >> 8) == 1) return GpuLaunchOf(slot, 1, {w, 1, 1}, {8, 1, 1});
  if ((layerCode >> 8) == 2) {
    const size_t local = slice && layerCode == 0x200 ? 1 : 8;
    return GpuLaunchOf(slot, 3, {w, Side(grid->height), 1}, {local, local, 1});
  }
  const size_t h = slice && layerCode == 0x300 ? CeilDiv(grid->height, 2) : Side(grid->height);
  const size_t c = slice && layerCode == 0x301 ? CeilDiv(grid->channels, 2) : Side(grid->channels);
  return GpuLaunchOf(slot, 3, {w, h, c}, {8, 8, 8});
}

// Flushing two-way launchers push the queue to the device after a successful enqueue.
int32_t EnqueueTwoWay(GpuNetContext* ctx, const GpuLaunch& launch, bool flushes,
                      std::initializer_list<GpuKernelArg> args) {
  const int32_t err = GpuLaunchKernel(ctx, launch, args);
  // clFlush submits the queued work without waiting for it. Its own result is dropped, so the
  // caller sees only the enqueue's code.
  if (err == CL_SUCCESS && flushes) clFlush(ctx->cache.queue);
  return err;
}

}  // namespace

int32_t RunConcatLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t layerCode, uint32_t /*elemType*/,
                       int32_t inputCount, const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  // This check must precede the next one, which reads inputs[0]; a null array or an empty list
  // stops here.
  if (!AllBound(inputs, inputCount) || MemOf(out) == nullptr) return kConcatMissing;
  if (KernelsFor(layerCode) == nullptr || (layerCode >> 8) != inputs[0].rank) return kConcatCode;
  return ConcatChain(ctx, layerCode, tempA, tempB, inputCount, inputs, out);
}

int32_t RunSliceLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, uint32_t /*elemType*/, int32_t layerCode,
                      const GpuTensorDesc* in, int32_t outputCount, const GpuTensorDesc* outputs) {
  // The code must be in the table and its rank must equal the input's, so 0x301 is refused for a
  // rank-2 tensor.
  if (KernelsFor(layerCode) == nullptr || (layerCode >> 8) != in->rank) return kSliceCode;
  if (outputCount < 2) return kSliceCode;
  if (MemOf(in) == nullptr || !AllBound(outputs, outputCount)) return kSliceMissing;
  return SliceChain(ctx, layerCode, tempA, tempB, in, outputCount, outputs);
}

// Folds the inputs from left to right. With channel counts 16, 8, 4 and 12, the first launch puts
// 24 channels in a, the second puts 28 in b, and the last writes all 40 to the output.
int32_t ConcatChain(GpuNetContext* ctx, int32_t layerCode, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                    const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  const TwoWayKernels* k = KernelsFor(layerCode);
  if (k == nullptr) return kConcatCode;
  if (inputCount == 2) return LaunchConcat(ctx, layerCode, &inputs[0], &inputs[1], out);
  ChainTemporaries t;
  // The output's shape is the largest the chain needs, as each partial result is a prefix of it
  // along the joined axis.
  int32_t result = t.Acquire(ctx, *out, tempA, tempB);
  if (result != kGpuOk) return result;
  GpuTensorDesc& a = t.a;
  GpuTensorDesc& b = t.b;
  // A temporary takes the shape of what it holds; its pooled image keeps the
  // output's size.
  const auto hold = [k](GpuTensorDesc& target, const GpuTensorDesc& first, const GpuTensorDesc& second) {
    target.rank = first.rank;
    target.height = first.height;
    target.width = first.width;
    target.channels = first.channels;
    Extent(target, k->axis) = ExtentOf(first, k->axis) + ExtentOf(second, k->axis);
  };
  hold(a, inputs[0], inputs[1]);
  result |= LaunchConcat(ctx, layerCode, &inputs[0], &inputs[1], &a);
  for (int32_t i = 2; i < inputCount; ++i) {
    // Even steps read a and odd steps read b, matching the first launch, which filled a.
    GpuTensorDesc& source = i % 2 == 0 ? a : b;
    GpuTensorDesc& target = i % 2 == 0 ? b : a;
    // The last step writes to the output, so the spare temporary needs no new shape.
    if (i < inputCount - 1) hold(target, source, inputs[i]);
    // Codes are ORed and the chain runs on after a failure, so the result can be a mix of several
    // codes; test it only against zero.
    result |= LaunchConcat(ctx, layerCode, &source, &inputs[i], i == inputCount - 1 ? out : &target);
  }
  t.Release();
  return result;
}

// Peels one output off the front per launch and carries the remainder forward. With 40 input
// channels and outputs of 16, 8, 4 and 12, b holds 24, then a holds 16, and the final launch
// splits that into 4 and 12.
int32_t SliceChain(GpuNetContext* ctx, int32_t layerCode, uint32_t tempA, uint32_t tempB, const GpuTensorDesc* in,
                   int32_t outputCount, const GpuTensorDesc* outputs) {
  const TwoWayKernels* k = KernelsFor(layerCode);
  if (k == nullptr || outputCount < 2) return kSliceCode;
  if (outputCount == 2) return LaunchSlice(ctx, layerCode, in, &outputs[0], &outputs[1]);
  ChainTemporaries t;
  int32_t result = t.Acquire(ctx, *in, tempA, tempB);
  if (result != kGpuOk) return result;
  GpuTensorDesc& a = t.a;
  GpuTensorDesc& b = t.b;
  const GpuTensorDesc* source = in;
  // The loop leaves the last two outputs for the launch below. Unlike the concatenation, it stops
  // at the first error, and the temporaries are still released.
  for (int32_t i = 0; i + 2 < outputCount && result == kGpuOk; ++i) {
    GpuTensorDesc& rest = i % 2 == 0 ? b : a;
    rest.rank = source->rank;
    rest.height = source->height;
    rest.width = source->width;
    rest.channels = source->channels;
    Extent(rest, k->axis) = ExtentOf(*source, k->axis) - ExtentOf(outputs[i], k->axis);
    result = LaunchSlice(ctx, layerCode, source, &outputs[i], &rest);
    // The remainder becomes the next source, and the parity above then picks the other temporary
    // as its target.
    source = &rest;
  }
  if (result == kGpuOk) {
    result = LaunchSlice(ctx, layerCode, source, &outputs[outputCount - 2], &outputs[outputCount - 1]);
  }
  t.Release();
  return result;
}

int32_t LaunchConcat(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* first, const GpuTensorDesc* second,
                     const GpuTensorDesc* out) {
  const TwoWayKernels* k = KernelsFor(layerCode);
  if (k == nullptr) return kConcatCode;
  // The kernel gets only the first tensor's extent, which marks where the second begins in the
  // output.
  return EnqueueTwoWay(
      ctx, TwoWayLaunch(k->concat, layerCode, false, out), k->concatFlushes,
      {ArgMem(MemOf(first)), ArgMem(MemOf(second)), ArgInt(ExtentOf(*first, k->axis)), ArgMem(MemOf(out))});
}

int32_t LaunchSlice(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* first,
                    const GpuTensorDesc* second) {
  const TwoWayKernels* k = KernelsFor(layerCode);
  if (k == nullptr) return kSliceCode;
  // The grid covers the whole input, and the first output's extent is the split position; the
  // second's is not passed.
  return EnqueueTwoWay(
      ctx, TwoWayLaunch(k->slice, layerCode, true, in), true,
      {ArgMem(MemOf(in)), ArgInt(ExtentOf(*first, k->axis)), ArgMem(MemOf(first)), ArgMem(MemOf(second))});
}
