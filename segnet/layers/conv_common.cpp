/*
 * Matches a convolution to a kernel table row, turns that row and an output shape into a launch,
 * and supplies the input with its padding already applied. The layers call ConvInput::Prepare
 * first and launch on its tensor afterwards; the object keeps the padded temporary until it is
 * destroyed.
 */
#include "segnet/layers/conv_common.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/layers/padding_layer.h"

const ConvKernelInfo* FindConvWindow(const ConvKernelInfo* table, size_t count, const ConvParams& c) {
  // A row holds one dilation for both directions, so unequal ones cannot match.
  if (c.dilationH != c.dilationW) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const ConvKernelInfo& k = table[i];
    if (k.kernelH == c.kernelH && k.kernelW == c.kernelW && k.strideH == c.strideH && k.strideW == c.strideW &&
        k.dilation == c.dilationH) {
      return &k;
    }
  }
  return nullptr;
}

GpuLaunch ConvLaunchFor(const ConvKernelInfo& k, const GpuTensorDesc& out) {
  // A width of 30 with 4 columns per work item gives 8 items. Rows that lie rowStep apart cannot
  // be counted by plain division.
  const size_t rows = k.rowStep == 1 ? CeilDiv(out.height, k.rows) : PairedRows(out.height, k.rowStep);
  const bool heavy = k.heavyLocal[0] != 0 && ChannelHeavy(out);
  const size_t(&local)[3] = heavy ? k.heavyLocal : k.local;
  GpuLaunch launch = GpuLaunchOf(k.slot, 3, {CeilDiv(out.width, k.cols), rows, CeilDiv(out.channels, k.chans)},
                                 {local[0], local[1], local[2]});
  // Every convolution kernel reads a parameter buffer, which a half network
  // stores as halves: each has a half build.
  launch.hasHalf = true;
  launch.flushing = k.flushing;
  launch.creationFailure = k.failsAs30 ? kGpuErrKernelCreation : 0;
  return launch;
}

bool ConvGroupsDivide(int32_t groups, const GpuTensorDesc& in, const GpuTensorDesc& out) {
  return groups >= 1 && in.channels % groups == 0 && out.channels % groups == 0;
}

ConvInput::~ConvInput() {
  if (acquired_) GpuMemRelease(&temp_);
}

int32_t ConvInput::Prepare(GpuNetContext* ctx, uint32_t paddedId, const PadParams& pad, const GpuTensorDesc& in) {
  // Kept by address, so `in` must outlive this object.
  tensor_ = &in;
  // Zero pads would copy the input unchanged; the planner reserves no
  // temporary for them either.
  const bool noPads = pad.padTop == 0 && pad.padBottom == 0 && pad.padLeft == 0 && pad.padRight == 0;
  if (pad.padEnabled != 1 || noPads) return kGpuOk;
  // Summed in 64 bits because int32 could overflow; negative pads can also bring a side below 1.
  const int64_t h = static_cast<int64_t>(in.height) + pad.padTop + pad.padBottom;
  const int64_t w = static_cast<int64_t>(in.width) + pad.padLeft + pad.padRight;
  if (h < 1 || w < 1 || h > 0x7FFFFFFF || w > 0x7FFFFFFF) return kPadErrShape;
  const int32_t err =
      PadIntoTemporary(ctx, paddedId, pad, in, static_cast<int32_t>(h), static_cast<int32_t>(w), &temp_);
  if (err != kGpuOk) return err;
  // Set only on success, so the destructor releases nothing after a failed Prepare.
  acquired_ = true;
  tensor_ = &temp_;
  return kGpuOk;
}
