// The padding operations of the layer library: a tensor surrounded by rows
// and columns of a constant or of its edge values, and the cut of rows and
// columns off a tensor. The convolution, pooling and deconvolution layers
// build their padded or cropped temporaries with them.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"
#include "segnet/layer_params.h"

// Padding group 12.
constexpr int32_t kPadErrMissing = 0x1100122;  // a tensor without its memory object
constexpr int32_t kPadErrShape = 0x1100124;    // padding not enabled, or a negative pad

// Padding enabled and no pad negative.
bool PadRecordValid(const PadParams& pad);

// Pads `in` into `out`, which the caller sized (input plus the pads) and
// acquired: padMode 0 with padValue, any other mode with the nearest edge value.
int32_t RunPadLayer(GpuNetContext* ctx, uint32_t elemType, const PadParams* pad, const GpuTensorDesc* in,
                    GpuTensorDesc* out);
int32_t LaunchAddConstPad(GpuNetContext* ctx, uint32_t elemType, const PadParams* pad, const GpuTensorDesc* in,
                          const GpuTensorDesc* out);
int32_t LaunchAddEdgePad(GpuNetContext* ctx, uint32_t elemType, const PadParams* pad, const GpuTensorDesc* in,
                         const GpuTensorDesc* out);
// Copies `in` without padTop rows above, padBottom below, padLeft columns left
// and padRight right into `out`.
int32_t LaunchCutPad(GpuNetContext* ctx, uint32_t elemType, const PadParams* crop, const GpuTensorDesc* in,
                     const GpuTensorDesc* out);

// Describes a temporary of height x width with the input's rank and channels,
// acquires it by `tempId` and pads `in` into it. On failure the temporary is
// given back before the code is returned; on success the caller gives it
// back (GpuMemRelease).
int32_t PadIntoTemporary(GpuNetContext* ctx, uint32_t tempId, const PadParams& pad, const GpuTensorDesc& in,
                         int32_t height, int32_t width, GpuTensorDesc* temp);
