// Softmax along one axis of a rank-1, rank-2 or rank-3 tensor, chosen by the
// layer code rank * 256 + axis (axes counted from the outermost dimension).
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 16: 2 a missing memory object, 4 shapes or a code the layer does not take.
constexpr int32_t kSoftmaxMissing = 0x1100162;
constexpr int32_t kSoftmaxShape = 0x1100164;

// Equal rank, height, width, channels, host row pitch and host plane size
// (the packed id and the memory record do not count).
bool TensorDescSameShape(const GpuTensorDesc* a, const GpuTensorDesc* b);

int32_t ForwardSoftmax(void* params);
int32_t RunSoftmaxLayer(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* out);
// The launcher of the kernel for `layerCode` (one of the six codes).
int32_t LaunchSoftmax(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* out);
