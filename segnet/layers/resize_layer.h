// The resize layer: bilinear sampling of every plane (half-pixel centres, or
// corners aligned), and for exact reductions by 2 and 4 the subsampling
// kernels that take every second or fourth row and column.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 26: 2 a tensor absent at the entry, or the chosen launcher failed;
// 4 a tensor absent at the layer, a mode other than 0 and 1, or a
// corner-aligned reduction by more than 2.001.
constexpr int32_t kResizeFailed = 0x1100262;
constexpr int32_t kResizeUnsupported = 0x1100264;

int32_t ForwardResize(void* params);
int32_t CheckResizeTensors(const GpuTensorDesc* in, const GpuTensorDesc* out);
// resizeMode 0: ratios input / output, sampled at half-pixel centres; 1:
// ratios (input - 1) / (output - 1), corners aligned.
int32_t RunResizeLayer(GpuNetContext* ctx, int32_t resizeMode, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchResizeBilinearUp(GpuNetContext* ctx, const GpuTensorDesc* in, int32_t inWidth, int32_t inHeight,
                               float ratioW, float ratioH, bool alignCorners, const GpuTensorDesc* out);
// Every fourth row and column.
int32_t LaunchPooling1x1S4(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
