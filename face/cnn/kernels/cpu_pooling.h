// Windowed and global pooling of float planes: the kernels behind the
// network's Pooling layers.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// Global pooling when params.global is 1 (into globalVector when vectorOutput
// is set, else into globalOutput), otherwise windowed pooling into output.
int32_t CpuPoolingForward(PoolLayerArgs* args);

// Windowed pooling of square windows with one stride: the output must have
// the ceiling-rule size of the input and its margins; windows that reach past
// the input run over a bordered copy. 0, kPoolBadShape, kWindowPoolNoData, or
// a code of PadPlanes (kPadNoData when no block for the copy was had).
int32_t WindowPool(const FeatureMap* in, const PoolParams* params, FeatureMap* out);

// One value per channel over the whole plane (maximum, or the mean), written
// to data[c] of a CnnVector (vectorOutput set) or to the first float of plane
// c of a FeatureMap. 0 (also for an unknown method: nothing is written),
// kPoolBadShape, kGlobalPoolNoData.
int32_t GlobalPool(const FeatureMap* in, const PoolParams* params, void* out);

// A dedicated windowed-pooling path: output row dst of outWidth values from
// the working-map rows that start at `window` (pitch floats apart).
using PoolRowFn = void (*)(const float* window, int32_t pitch, int32_t outWidth, float* dst);

struct PoolRowPath {
  int32_t method;
  int32_t kernel;
  int32_t stride;
  PoolRowFn vector;  // groups of four outputs, then the rest one at a time
  PoolRowFn scalar;  // its twin
};

// The dedicated path of a method, window and stride, or null.
const PoolRowPath* FindPoolRowPath(int32_t method, int32_t kernel, int32_t stride);

// Sum and maximum of n floats of a 16-byte-aligned plane in the order of the
// global pooling: blocks of eight into four lanes, the lanes combined, then
// the last n mod 8 values one at a time. PlaneMax needs n >= 1.
float PlaneSum(const float* p, int32_t n);
float PlaneMax(const float* p, int32_t n);
float PlaneSum_C(const float* p, int32_t n);
float PlaneMax_C(const float* p, int32_t n);

// Scalar twins of the dedicated paths (vector paths in the same table).
void PoolRowMax2x2S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowMax3x3S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowMax3x3S1_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowMax5x5S1_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowAverage2x2S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowAverage3x3S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
void PoolRowAverage3x3S1_C(const float* window, int32_t pitch, int32_t outWidth, float* dst);
