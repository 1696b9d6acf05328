// The blend layer: a source image and a styled image mixed by a mask
// (out = source + (styled - source) * mask, the mask's first channel).
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

int32_t ForwardBlend(void* params);
// inputs: source, styled, mask. Fewer than three inputs give kGpuErrBadNetwork.
int32_t RunBlendLayer(GpuNetContext* ctx, int32_t inputCount, const GpuTensorDesc* inputs, const GpuTensorDesc* out);
int32_t LaunchNewBlendImg(GpuNetContext* ctx, const GpuTensorDesc* source, const GpuTensorDesc* styled,
                          const GpuTensorDesc* mask, const GpuTensorDesc* out);
