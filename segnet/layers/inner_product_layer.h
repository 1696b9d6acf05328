// The InnerProduct layer: a fully connected layer on a weight image with one
// row per output.
#pragma once

#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"

int32_t ForwardInnerProduct(void* params);
// 0, kGpuErrOutputs (an output that is not a vector, or a tensor without its
// memory object), kGpuErrWeights (no weight image), the instance-table code
// or an OpenCL code.
int32_t RunInnerProductLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in,
                             const GpuWeightImage* kernel, const GpuFloatBuffer* bias, GpuTensorDesc* out,
                             int32_t biasTerm);

// The kernel for an input: the vector kernel for rank 1, the 1 x 1 kernel
// for an input of one row and column, the image kernel for any other.
int ChooseInnerProductKernel(const GpuTensorDesc& in);
GpuLaunch InnerProductLaunchFor(int slot, const GpuTensorDesc& out);

int32_t LaunchInnerProduct(GpuNetContext* ctx, int slot, const GpuTensorDesc* in, const GpuTensorDesc* out,
                           cl_mem kernel, cl_mem bias, int32_t biasTerm);
