// Depth conversion of rows, conversion of a Scalar to raw elements, and the
// masked-copy kernels by element size.
#pragma once

#include <cstdint>

#include "qvx/types.h"

namespace qvx {

// Converts `height` rows of `width` channel values; steps in bytes.
using DepthConvertFunc = void (*)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                  int32_t height);

// The converter from sourceDepth to the depth of destinationType, or null for
// a pair without one (every destination of depth 7 among them).
DepthConvertFunc GetDepthConvertFunc(int32_t sourceDepth, int32_t destinationType);

// Writes `count` elements of `type`, each the converted value (1 to 4 channels).
void scalarToRawData(const Scalar& value, int32_t type, void* buffer, int32_t count);

// Writes one element of `unrollTo` channels of type's depth: the first
// channels of value converted, then repeated to fill unrollTo channels.
void scalarToElement(const Scalar* value, void* buffer, int32_t type, int32_t unrollTo);

// Copies each of `width` elements per row from src to dst where the mask byte
// is non-zero.
using CopyMaskFunc = void (*)(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep, uint8_t* dst,
                              int32_t dstStep, int32_t width, int32_t height);

// The masked-copy kernel for elements of 1, 2, 3, 4, 6 or 8 bytes; null for 0,
// 5 and 7; sizes from 9 on are an error.
CopyMaskFunc getCopyMaskFunc(uint32_t elementSize);

}  // namespace qvx
