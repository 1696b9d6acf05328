// Small shape-preserving layers: sigmoid, dropout scaling, the per-channel
// sums of the integral layer, nearest-neighbour upsampling by 2 and the
// channel shuffle.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Sigmoid (group 03) and Upsample (group 31) codes.
constexpr int32_t kSigmoidMissing = 0x1100032;
constexpr int32_t kUpsampleBadTensors = 0x1100312;
constexpr int32_t kUpsampleScale = 0x1100314;

int32_t ForwardSigmoid(void* params);
int32_t ForwardDropout(void* params);
int32_t ForwardIntegral(void* params);
int32_t ForwardUpsample(void* params);
int32_t ForwardChannelShuffle(void* params);

int32_t RunSigmoidLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchSigmoidImg(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuTensorDesc* out);
int32_t LaunchSigmoidVec(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuTensorDesc* out);

int32_t RunDropoutLayer(GpuNetContext* ctx, float scale, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchDropOut(GpuNetContext* ctx, const GpuTensorDesc* in, float scale, const GpuTensorDesc* out);

// Output elements 2c and 2c + 1: the sum and the sum of squares of channel c
// over the plane sampled every `stride` rows and columns.
int32_t RunIntegralLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuTensorDesc* out,
                         int32_t stride);

int32_t CheckUpsample(const GpuTensorDesc* in, int32_t scaleH, int32_t scaleW, const GpuFloatBuffer* scales,
                      const GpuTensorDesc* out);
int32_t RunUpsampleLayer(GpuNetContext* ctx, const GpuTensorDesc* in, int32_t scaleH, int32_t scaleW,
                         const GpuFloatBuffer* scales, const GpuTensorDesc* out);
int32_t LaunchUpSampleNN2x2(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuFloatBuffer* scales,
                            const GpuTensorDesc* out);

// Groups that do not divide the channels give kGpuErrBadNetwork.
int32_t RunChannelShuffleLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, int32_t groups,
                               const GpuTensorDesc* out);
