// The InnerProduct layer: a fully connected layer on a weight image with one
// row per output.
#pragma once

#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"

int32_t ForwardInnerProduct(void* params);
// 0, kGpuErrOutputs (an output that is not a vector, a tensor without its
// memory object, or a two-stage input without the context's intermediate),
// kGpuErrWeights (no weight image), the instance-table code or an OpenCL code.
int32_t RunInnerProductLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in,
                             const GpuWeightImage* kernel, const GpuFloatBuffer* bias, GpuTensorDesc* out,
                             int32_t biasTerm);

// The kernel for an input: the vector kernel for rank 1, the two stages
// (their first kernel is returned) for a 7 x 7 x 96 image, the 1 x 1 kernel
// for an input of one row and column, the image kernel for any other.
int ChooseInnerProductKernel(const GpuTensorDesc& in);
// Whether an input runs through the two stages and their intermediate.
bool InnerProductTakesTwoStages(const GpuTensorDesc& in);
// The intermediate of the two stages for an input and a number of outputs:
// texel (x, y, c) holds, for outputs 4x .. 4x + 3, the sum over input row y
// of channel c; rows from the input's height on are zero but for the last,
// whose first texel holds the number of outputs (the second stage reads no
// bias past them). Height and channels are even, as the image's are, so that
// the first stage writes every texel the second reads.
GpuTensorDesc InnerProductIntermediate(const GpuTensorDesc& in, int64_t outputs);

// The launch of a kernel writing `out` (for the first stage, the intermediate).
GpuLaunch InnerProductLaunchFor(int slot, const GpuTensorDesc& out);

int32_t LaunchInnerProduct(GpuNetContext* ctx, int slot, const GpuTensorDesc* in, const GpuTensorDesc* out,
                           cl_mem kernel, cl_mem bias, int32_t biasTerm);
// The two stages: input and weights into the intermediate, then the
// intermediate and the bias into the output.
int32_t LaunchInnerProductS1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* intermediate,
                             cl_mem kernel);
int32_t LaunchInnerProductS2(GpuNetContext* ctx, const GpuTensorDesc* intermediate, const GpuTensorDesc* out,
                             cl_mem bias, int32_t biasTerm);
