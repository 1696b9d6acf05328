// The ReLU layer: plain, leaky (one shared slope), per-channel slopes and
// clipped at 6, on images and on vectors.
#pragma once

#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"

// ReLU group 04.
constexpr int32_t kReluErrMissing = 0x1100042;  // a missing tensor or slopes, or output = input
constexpr int32_t kReluErrShape = 0x1100044;    // slopes that do not fit the input

int32_t ForwardReLU(void* params);
int32_t RunReLULayer(GpuNetContext* ctx, uint32_t elemType, int32_t reluType, const GpuTensorDesc* in,
                     GpuFloatBuffer* slopes, GpuTensorDesc* out);
int32_t LaunchReluImg(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuFloatBuffer* slopes, int32_t reluType,
                      const GpuTensorDesc* out);
int32_t LaunchReluVec(const GpuTensorDesc* in, GpuNetContext* ctx, const GpuFloatBuffer* slopes, int32_t reluType,
                      const GpuTensorDesc* out);

GpuLaunch ReluImgLaunchFor(const GpuTensorDesc& out);
GpuLaunch ReluVecLaunchFor(const GpuTensorDesc& out);

// The vector kernel reads the slopes of whole texels: a slope buffer whose
// length is not a multiple of 4 is replaced by one padded with zeros (same
// element count). 0 or an OpenCL code.
int32_t PadSlopesToTexels(GpuNetContext* ctx, GpuFloatBuffer* slopes);
