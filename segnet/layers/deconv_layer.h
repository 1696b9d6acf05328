// The Deconvolution layer: a transposed convolution with a bias per output
// channel, into the output or, with cropping, into a full-size temporary
// whose margins are then cut off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"

// Deconvolution group 21.
constexpr int32_t kDeconvErrMissing = 0x1100212;  // a tensor without its memory object
constexpr int32_t kDeconvErrShape = 0x1100214;    // no kernel, or sizes that do not fit

// Arguments after the four images and buffers, in kernel order.
enum class DeconvArg { kInChannels, kOutChannels, kInHeight, kInWidth, kOutPitch, kOutHeight, kLastMask };

enum class DeconvForm { kFull, kDepthwise, kPairs };

struct DeconvKernelInfo {
  int slot;
  int32_t kernel, stride;
  DeconvForm form;
  // Output block of one work item; channelsFirst puts the channels in the
  // first dimension of the global size, floorDiv divides columns and rows
  // rounding down.
  int32_t cols, rows, chans;
  bool channelsFirst, floorDiv;
  std::array<DeconvArg, 7> args;
  size_t argCount;
  size_t local[3];
  bool flushing;
};

int32_t ForwardDeconvolution(void* params);
int32_t RunDeconvolutionLayer(GpuNetContext* ctx, uint32_t tempId, const DeconvParams* deconv, const PadParams* crop,
                              const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                              GpuTensorDesc* out);

// The kernel for the window, stride and grouping, or null.
const DeconvKernelInfo* ChooseDeconvKernel(const DeconvParams& d, const GpuTensorDesc& in, const GpuTensorDesc& out);
GpuLaunch DeconvLaunchFor(const DeconvKernelInfo& k, const GpuTensorDesc& target);
// The lanes mask chosen by the input width modulo 4.
cl_uint8 DeconvLastMask(int32_t inputWidth);

int32_t LaunchDeconvKernel(GpuNetContext* ctx, const DeconvKernelInfo& k, const GpuTensorDesc* in,
                           const GpuTensorDesc* target, cl_mem kernel, cl_mem bias);
