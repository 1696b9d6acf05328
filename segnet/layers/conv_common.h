// What the convolution layers share: the description of one kernel (its
// window and the output block of its work items), the launch it makes for
// an output, the group loop, and the padded input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"
#include "segnet/layers/launch_shapes.h"

// Convolution group 00.
constexpr int32_t kConvErrMissing = 0x1100002;   // input or output without its memory object
constexpr int32_t kConvErrShape = 0x1100004;     // no kernel for the shape or grouping
constexpr int32_t kConvErrNoSlopes = 0x1100005;  // fused layer without its ReLU record

struct ConvKernelInfo {
  int slot;
  int32_t kernelH, kernelW, strideH, strideW, dilation;  // dilation in both directions
  // Output block of one work item: columns, rows (rowStep apart), channels.
  int32_t cols, rows, rowStep, chans;
  size_t local[3];
  size_t heavyLocal[3];  // for outputs with many more channels than rows and columns; zeros: none
  bool flushing;
  bool failsAs30;  // a failed kernel creation returns -30 instead of the driver's code
};

// The first kernel of the table whose window, strides and dilation are the
// convolution's, or null.
const ConvKernelInfo* FindConvWindow(const ConvKernelInfo* table, size_t count, const ConvParams& c);
template <size_t N>
const ConvKernelInfo* FindConvWindow(const ConvKernelInfo (&table)[N], const ConvParams& c) {
  return FindConvWindow(table, N, c);
}

// The launch of a kernel for an output (of the group, in grouped runs).
GpuLaunch ConvLaunchFor(const ConvKernelInfo& k, const GpuTensorDesc& out);

// Whether `groups` splits both tensors' channels evenly.
bool ConvGroupsDivide(int32_t groups, const GpuTensorDesc& in, const GpuTensorDesc& out);

// Runs step(inOffset, outOffset, groupIn, groupOut) for each of `groups`
// groups, on descriptor copies with the group's channel counts; the first
// failure ends the loop with its code.
template <typename Step>
int32_t ForEachConvGroup(int32_t groups, const GpuTensorDesc& in, const GpuTensorDesc& out, Step step) {
  const int32_t inPer = in.channels / groups, outPer = out.channels / groups;
  const GpuTensorDesc groupIn = WithChannels(in, inPer), groupOut = WithChannels(out, outPer);
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t err = step(g * inPer, g * outPer, groupIn, groupOut);
    if (err != 0) return err;
  }
  return 0;
}

// The tensor a convolution reads: its input, or with padding enabled the
// padded temporary, acquired by Prepare and given back when this goes.
class ConvInput {
 public:
  ConvInput() = default;
  ConvInput(const ConvInput&) = delete;
  ConvInput& operator=(const ConvInput&) = delete;
  ~ConvInput();

  // 0, or the code of the acquisition or of the padding.
  int32_t Prepare(GpuNetContext* ctx, uint32_t paddedId, const PadParams& pad, const GpuTensorDesc& in);
  const GpuTensorDesc& tensor() const { return *tensor_; }

 private:
  GpuTensorDesc temp_{};
  bool acquired_ = false;
  const GpuTensorDesc* tensor_ = nullptr;
};
