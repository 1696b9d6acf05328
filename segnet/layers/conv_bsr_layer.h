// A convolution fused with the ReLU layer that follows it: the twin of the
// convolution layer whose kernels add the ReLU's activation (its slopes and
// its clamp) before they write.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"
#include "segnet/layers/conv_common.h"

// The runner's entry: block = {convolution parameters, 0, 0, ReLU parameters}.
int32_t ForwardConvBSR(void* block);
int32_t RunConvBSRLayer(const ConvLayerParams* conv, const ReluParams* relu);

// kConvErrNoSlopes without a slopes record, kConvErrShape without a kernel
// for the window.
int32_t ChooseConvBSRKernel(GpuNetContext* ctx, int32_t inOffset, int32_t outOffset, const ConvParams* conv,
                            const GpuTensorDesc* in, const GpuWeightImage* kernel, const GpuFloatBuffer* bias,
                            const GpuFloatBuffer* slopes, const GpuTensorDesc* out, int32_t reluType);

const ConvKernelInfo* FindBSRConvKernel(const ConvParams& c);
const ConvKernelInfo* FindBSRDepthwiseConvKernel(const ConvParams& c);

int32_t LaunchConvBSRKernel(GpuNetContext* ctx, const ConvKernelInfo& k, int32_t inOffset, int32_t outOffset,
                            const GpuTensorDesc* in, const GpuTensorDesc* out, cl_mem kernel, cl_mem bias,
                            const GpuFloatBuffer* slopes, int32_t reluType);
int32_t LaunchConvBSRDepthwiseKernel(GpuNetContext* ctx, const ConvKernelInfo& k, const GpuTensorDesc* in,
                                     const GpuTensorDesc* out, cl_mem kernel, cl_mem bias, const GpuFloatBuffer* slopes,
                                     int32_t reluType);
