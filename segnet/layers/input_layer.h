// The Input layer: takes the host tensor matched to the layer's blob, turns it
// into float planes of the network input's size (planar copy, two-plane YUV
// conversion on the GPU, or resize and layout conversion of interleaved
// bytes), uploads it and applies the input's mean subtraction and scaling.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Pixel formats with a path of their own; every other code is a layout code
// of interleaved bytes (ImageToPlanarFloat).
constexpr int32_t kInputPlanar = 16;
constexpr int32_t kInputNV12 = 32;
constexpr int32_t kInputNV21 = 64;

int32_t ForwardInput(void* params);

int32_t RunInputLayer(GpuNetContext* ctx, int32_t channels, int32_t width, int32_t height, const void* data,
                      int32_t pixelFormat, uint32_t elemType, int32_t subtractMean, int32_t applyScale,
                      const GpuFloatBuffer* means, const GpuFloatBuffer* scales, uint32_t tempId, GpuTensorDesc* out);

int32_t LaunchNVxxToRGB(GpuNetContext* ctx, int32_t nvType, const GpuFloatBuffer* means, const GpuFloatBuffer* scales,
                        int32_t subtractMean, int32_t applyScale, const GpuTensorDesc* yuvSource,
                        const GpuTensorDesc* out);

int32_t LaunchInputNormalize(GpuNetContext* ctx, int32_t subtractMean, int32_t applyScale, const GpuFloatBuffer* means,
                             const GpuFloatBuffer* scales, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchSubMean(GpuNetContext* ctx, const GpuFloatBuffer* means, const GpuTensorDesc* in,
                      const GpuTensorDesc* out);
int32_t LaunchNorm(GpuNetContext* ctx, const GpuFloatBuffer* scales, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchSubMeanAndNorm(GpuNetContext* ctx, const GpuFloatBuffer* means, const GpuFloatBuffer* scales,
                             const GpuTensorDesc* in, const GpuTensorDesc* out);
