// Normalisation with statistics computed on the GPU: instance normalisation,
// mean-variance normalisation (with a four-step reduction for large planes)
// and the normalisation of each position across the channels.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 33 (Normalize): switches other than (0, non-zero). Group 34 (MVN):
// switches the kernels do not compute (only normalise-variance on, across
// channels off is).
constexpr int32_t kNormalizeSwitches = 0x1100334;
constexpr int32_t kMvnSwitches = 0x1100344;

int32_t ForwardInstanceNorm(void* params);
int32_t ForwardMVN(void* params);
int32_t ForwardNormalize(void* params);

// An empty shift buffer (affine switch off) adds no shift.
int32_t RunInstanceNorm(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                        const GpuFloatBuffer* shift, const GpuFloatBuffer* mean, const GpuFloatBuffer* variance,
                        float eps, const GpuTensorDesc* out);
int32_t RunMvn(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, uint32_t scratchId,
               const GpuFloatBuffer* mean, const GpuFloatBuffer* variance, int32_t normalizeVariance,
               int32_t acrossChannels, float eps, const GpuTensorDesc* out);
int32_t RunNormalize(GpuNetContext* ctx, uint32_t elemType, int32_t secondSwitch, int32_t firstSwitch, float eps,
                     const GpuTensorDesc* in, const GpuFloatBuffer* scale, const GpuTensorDesc* out);

int32_t LaunchPixelMean(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean);
int32_t LaunchPixelVar(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                       const GpuFloatBuffer* variance);
// Partial sums per 4 x 4 block into `scratch`, then per channel.
int32_t LaunchPixelMeanStep0(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch);
int32_t LaunchPixelMeanStep1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                             const GpuFloatBuffer* mean);
int32_t LaunchPixelVarStep0(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                            const GpuFloatBuffer* mean);
int32_t LaunchPixelVarStep1(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* scratch,
                            const GpuFloatBuffer* variance);
int32_t LaunchInstanceNorm(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                           const GpuFloatBuffer* variance, const GpuFloatBuffer* scale, const GpuFloatBuffer* shift,
                           float eps, const GpuTensorDesc* out);
int32_t LaunchMvn(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* mean,
                  const GpuFloatBuffer* variance, float eps, const GpuTensorDesc* out);
int32_t LaunchNormalizeAcrossChannels(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                                      float eps, const GpuTensorDesc* out);
