// Copies a stack of float planes into larger planes with a border of a
// constant value or of replicated edge values.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// dst receives `channels` planes of (height + top + bottom) rows of
// (width + left + right) floats, dstPlaneStride floats apart; source planes
// are srcPlaneStride floats apart with packed rows. 0 when done, also when
// there is nothing to do (all margins zero, no channel, an empty plane):
// dst is then left as it was; kPadNoData for a null src or dst; kPadBadBorder
// for a border mode other than constant and replicate or a negative margin.
int32_t PadPlanes(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
                  const ConvPadding* pad, int32_t dstPlaneStride, float* dst);

// A bordered copy of `in` with the margins of `pad` (whether or not it is
// enabled) in one 16-byte-aligned block of AlignedMalloc16, planes rounded up
// to a multiple of 4 floats: the working map of a convolution or pooling whose
// windows reach past the input. Without margins the planes are copied as they
// are. 0 when done; kPadNoData for null input data; kPadBadBorder for a bad
// border record;
// kConvNoMemory when no block was had. On success the caller frees copy->data
// with AlignedFree16; on failure copy->data is null.
int32_t MakeBorderedCopy(const FeatureMap* in, const ConvPadding* pad, FeatureMap* copy);

// Floats of one plane of a map of that many rows and columns, rounded up to a
// multiple of 4; -1 when it does not fit in 32 bits.
int64_t PaddedPlaneFloats(int64_t rows, int64_t cols);
