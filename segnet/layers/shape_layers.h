// Layers that move values between layouts: permutation (type 3 only),
// flattening to a vector, reshaping, and the output conversion of float planes
// into 8-bit interleaved pixels or a two-plane YUV frame in a plain buffer.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Dispatcher codes, and the checks of flattening, reshaping and conversion.
constexpr int32_t kPermuteUnsupported = 0x304;
constexpr int32_t kFlattenUnsupported = 0x324;
constexpr int32_t kReshapeUnsupported = 0x354;
constexpr int32_t kConvertMissing = 0x1100322;
constexpr int32_t kFlattenWidth = 0x1100324;  // also a conversion size below 1 or odd for YUV
constexpr int32_t kReshapeWidth = 0x1100354;
constexpr int32_t kConvertMode = 0x1100364;

int32_t ForwardPermute(void* params);
int32_t ForwardFlatten(void* params);
int32_t ForwardReshape(void* params);
int32_t ForwardOutputConvert(void* params);

int32_t RunPermuteLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, int32_t permutation,
                        const GpuTensorDesc* out);
int32_t RunFlattenLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, int32_t firstAxis,
                        int32_t lastAxis, const GpuTensorDesc* out);
int32_t RunReshapeLayer(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t CheckOutputConvert(const GpuTensorDesc* in, int32_t mode, const GpuTensorDesc* out);
int32_t RunOutputConvert(GpuNetContext* ctx, uint32_t elemType, const GpuTensorDesc* in, int32_t mode,
                         const GpuTensorDesc* out);

int32_t LaunchPermuteD3Type3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
// Refuses (kFlattenWidth) input widths the kernel's texel packing does not
// take: 3, and 1 with an odd height.
int32_t LaunchFlattenAxis0_2(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchReshapeD1ToD3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
// Refuses (kReshapeWidth) inputs whose row pitch exceeds the width by more
// than one, or by one with a width below 4.
int32_t LaunchReshapeD3ToD3(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
int32_t LaunchFloatCHW2UcharHWC(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
// nvType 0: chroma U, V (NV12); 1: V, U (NV21).
int32_t LaunchFloatCHW2NVxx(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, int32_t nvType);
