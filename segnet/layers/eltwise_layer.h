// Element-wise maximum, product and (weighted) sum of two or more tensors,
// computed as a chain of two-operand launches through two pooled temporaries,
// and the product of a tensor with one value per channel.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"

// Group 10: 2 a missing tensor (fewer than two inputs included), 4 an
// operation other than 0, 1, 2, 5 a channel product without a 1 x 1 operand.
constexpr int32_t kEltwiseMissing = 0x1100102;
constexpr int32_t kEltwiseOperation = 0x1100104;
constexpr int32_t kEltwiseChannelProduct = 0x1100105;

int32_t ForwardEltwise(void* params);
int32_t RunEltwiseLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, uint32_t elemType, int32_t operation,
                        int32_t inputCount, const GpuTensorDesc* inputs, const EltwiseCoefficients* coeffs,
                        const GpuTensorDesc* out);

// The chains: for N inputs, (in0, in1) into temporary A, then each further
// input with the previous result into B, A, B ... and the last into the output.
// The result is the OR of the acquisition codes and of every launch's code.
int32_t EltwiseMaxChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const GpuTensorDesc* out);
int32_t EltwiseProdChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                         const GpuTensorDesc* inputs, const GpuTensorDesc* out);
int32_t EltwiseSumChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const GpuTensorDesc* out);
int32_t EltwiseSumVecChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                           const GpuTensorDesc* inputs, const GpuTensorDesc* out);
// Weights c0, c1 for the first launch, then 1 and c(i).
int32_t EltwiseMadChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const EltwiseCoefficients* coeffs, const GpuTensorDesc* out);
int32_t EltwiseChannelProduct(GpuNetContext* ctx, int32_t inputCount, const GpuTensorDesc* inputs,
                              const GpuTensorDesc* out);

int32_t LaunchMaxEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out);
int32_t LaunchProdEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out);
int32_t LaunchSumEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out);
int32_t LaunchMadEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out,
                        float weight0, float weight1);
int32_t LaunchSumEltVec(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out);
// `perChannel` holds one value per channel.
int32_t LaunchChlProdEltImg(GpuNetContext* ctx, const GpuTensorDesc* perChannel, const GpuTensorDesc* full,
                            const GpuTensorDesc* out);
