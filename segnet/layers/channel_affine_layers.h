// BatchNorm and Scale: one linear map per channel (per element for a vector
// BatchNorm), with the two weight arrays of the layer's record.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 06 (BatchNorm) and 27 (Scale): 2 a missing memory object (or, for
// Scale, input and output sharing one), 4 a count that does not fit.
constexpr int32_t kBatchNormMissing = 0x1100062;
constexpr int32_t kBatchNormShape = 0x1100064;
constexpr int32_t kScaleMissing = 0x1100272;
constexpr int32_t kScaleShape = 0x1100274;

int32_t ForwardBatchNorm(void* params);
int32_t ForwardScale(void* params);

int32_t RunBatchNormLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuFloatBuffer* arrayA,
                          const GpuFloatBuffer* arrayB, const GpuTensorDesc* out);
int32_t RunScaleLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuFloatBuffer* scale,
                      const GpuFloatBuffer* bias, const GpuTensorDesc* out);
