// Local response normalisation across channels or within a channel window,
// on the squares of the input that the pixel-square kernel writes into a
// pooled temporary.
#pragma once

#include <cstdint>

#include "segnet/gpu_records.h"

// Group 05: a missing memory object, or a window the kernels do not have.
constexpr int32_t kLrnMissing = 0x1100052;
constexpr int32_t kLrnWindow = 0x1100054;

struct LrnSettings {
  int32_t localSize;
  float alpha;
  float beta;
  int32_t normRegion;  // 0 across channels, else within a channel (local size 3, 5 or 7)
};

int32_t ForwardLRN(void* params);

int32_t RunLRNLayer(GpuNetContext* ctx, uint32_t tempId, uint32_t elemType, const GpuTensorDesc* in,
                    const LrnSettings* settings, const GpuTensorDesc* out);
int32_t LaunchLrn(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out, const GpuTensorDesc* square,
                  const LrnSettings* settings);
// The within-channel kernel of settings->localSize (3, 5 or 7).
int32_t LaunchLrnWCLS(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out,
                      const GpuTensorDesc* square, const LrnSettings* settings);
// Every value squared.
int32_t LaunchPixelSquare(GpuNetContext* ctx, const GpuTensorDesc* in, const GpuTensorDesc* out);
