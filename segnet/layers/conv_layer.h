// The convolution layer and the convolution fused with an element-wise sum:
// padding, the handling of groups (plain, grouped, depthwise, depthwise with
// a channel multiplier, full depth), the choice of a kernel by window, stride
// and dilation, and the launchers.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"
#include "segnet/layers/conv_common.h"

int32_t ForwardConvolution(void* params);
int32_t ForwardConvEltSum(void* params);

int32_t RunConvolutionLayer(GpuNetContext* ctx, uint32_t paddedId, const ConvParams* conv, const PadParams* pad,
                            const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                            GpuTensorDesc* out);
int32_t RunConvEltSumLayer(GpuNetContext* ctx, uint32_t paddedId, const ConvParams* conv, const PadParams* pad,
                           const GpuTensorDesc* in, const GpuTensorDesc* addend, const GpuWeightImage* kernel,
                           const GpuFloatBuffer* bias, GpuTensorDesc* out, int32_t reluType);

// Runs the regular kernel of the convolution's window on the channels of
// `in` and `out` (the group's, in grouped runs) from the given offsets;
// kConvErrShape when no kernel matches.
int32_t ChooseConvKernel(GpuNetContext* ctx, int32_t inOffset, int32_t outOffset, const ConvParams* conv,
                         const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                         const GpuTensorDesc* out);

// The kernel tables (null when no kernel matches).
const ConvKernelInfo* FindRegularConvKernel(const ConvParams& c);
const ConvKernelInfo* FindDepthwiseConvKernel(const ConvParams& c);
const ConvKernelInfo* FindMultiplierConvKernel(const ConvParams& c);
const ConvKernelInfo* FindEltSumConvKernel(const ConvParams& c);

int32_t LaunchConvKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                         const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel, cl_mem bias);
// multiplier 0 for the plain depthwise kernels.
int32_t LaunchDepthwiseConvKernel(GpuNetContext* ctx, const ConvKernelInfo& k, const GpuTensorDesc* in,
                                  const GpuTensorDesc* out, cl_mem kernel, cl_mem bias, int32_t multiplier);
int32_t LaunchConvEltSumKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                               const GpuTensorDesc* in, const GpuTensorDesc* addend, const GpuTensorDesc* out,
                               cl_mem kernel, cl_mem bias, int32_t reluType);
int32_t LaunchConvFullDepth(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel,
                            cl_mem bias);
// The full-depth launch for an output vector.
GpuLaunch ConvFullDepthLaunchFor(const GpuTensorDesc& out);
