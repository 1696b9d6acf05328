// Concatenation of two or more tensors along one axis and the cut of one
// tensor into two or more, as chains of two-way launches through two pooled
// temporaries. Layer codes are rank * 256 + axis (axes counted from the
// outermost dimension): 0x100, 0x200, 0x201, 0x300, 0x301, 0x302.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 28 (Concat) and 29 (Slice): 2 a missing tensor (fewer than two inputs
// or outputs included), 4 a code the layer does not take or whose rank is not
// the tensor's.
constexpr int32_t kConcatMissing = 0x1100282;
constexpr int32_t kConcatCode = 0x1100284;
constexpr int32_t kSliceMissing = 0x1100292;
constexpr int32_t kSliceCode = 0x1100294;

int32_t ForwardConcat(void* params);
int32_t ForwardSlice(void* params);

int32_t RunConcatLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t layerCode, uint32_t elemType,
                       int32_t inputCount, const GpuTensorDesc* inputs, const GpuTensorDesc* out);
int32_t RunSliceLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, uint32_t elemType, int32_t layerCode,
                      const GpuTensorDesc* in, int32_t outputCount, const GpuTensorDesc* outputs);

// For N inputs: (in0, in1) into temporary A, then the previous result with
// each further input into B, A, B ... and the last into the output. The result
// is the OR of the acquisition codes and every launch's code.
int32_t ConcatChain(GpuNetContext* ctx, int32_t layerCode, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                    const GpuTensorDesc* inputs, const GpuTensorDesc* out);
// For N outputs: the input into out0 and the rest into B, that rest into out1
// and A, and so on, the last launch into the last two outputs. The first
// failing launch ends the chain with its code.
int32_t SliceChain(GpuNetContext* ctx, int32_t layerCode, uint32_t tempA, uint32_t tempB, const GpuTensorDesc* in,
                   int32_t outputCount, const GpuTensorDesc* outputs);

// The two-way kernels of a layer code: `first` is written (concatenation) or
// cut off (slice) at the start of the axis.
int32_t LaunchConcat(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* first, const GpuTensorDesc* second,
                     const GpuTensorDesc* out);
int32_t LaunchSlice(GpuNetContext* ctx, int32_t layerCode, const GpuTensorDesc* in, const GpuTensorDesc* first,
                    const GpuTensorDesc* second);
