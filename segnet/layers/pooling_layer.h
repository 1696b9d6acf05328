// The Pooling layer: maximum and average windows (the input padded or
// extended first when a window would leave it), every second value, and the
// global maximum and average.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segnet/gpu_launch.h"
#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"

// Pooling group 02.
constexpr int32_t kPoolErrMissing = 0x1100022;   // a tensor without its memory object
constexpr int32_t kPoolErrShape = 0x1100024;     // sizes, channels or method the layer does not take
constexpr int32_t kPoolErrNoKernel = 0x1100025;  // no kernel for the window and stride

constexpr int32_t kPoolAnyMethod = -1;

struct PoolKernelInfo {
  int slot;
  int32_t kernelH, kernelW, strideH, strideW;
  int32_t method;  // 0 maximum, 1 average, kPoolAnyMethod
  bool flushing;
};

int32_t ForwardPooling(void* params);
int32_t RunPoolingLayer(GpuNetContext* ctx, uint32_t tempId, uint32_t elemType, const PoolParams* pool,
                        const GpuTensorDesc* in, GpuTensorDesc* out);

// The kernel of a window, stride and method; null with *code set when there
// is none (kPoolErrShape for a method the window has no kernel of,
// kPoolErrNoKernel for a window without kernels).
const PoolKernelInfo* ChoosePoolKernel(const PoolParams& pool, int32_t* code);
GpuLaunch PoolLaunchFor(const PoolKernelInfo& k, const GpuTensorDesc& out);
// Global pooling: the image kernels for a rank-3 output, else the vector kernels.
GpuLaunch GlobalPoolLaunchFor(int32_t method, const GpuTensorDesc& out);

int32_t LaunchPooling(GpuNetContext* ctx, const PoolKernelInfo& k, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchGlobalPooling(GpuNetContext* ctx, int32_t method, const GpuTensorDesc* in, const GpuTensorDesc* out);
