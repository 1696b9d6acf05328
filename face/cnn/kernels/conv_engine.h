// The one entry every convolution layer hands its forward pass to: checks the
// arguments, splits grouped and depthwise convolutions into independent
// slices and runs each slice through a direct kernel, a one-dimensional
// kernel, the column-matrix product or, when the column scratch cannot be
// had, the general direct convolution. All scratch comes from the C heap.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// ConvGroupSplit on the record's members.
int32_t CpuConvLayerForward(ConvLayerArgs* args);

// The argument check: 0; kConvBadRecord for null data (or bias switched on
// without bias data); kConvBadShape for empty sizes, kernels, strides or
// dilations below 1, negative margins, a group that does not divide both
// channel counts, an output size other than (bordered size - 1 - (kernel - 1)
// * dilation) / stride + 1, a kernel wider than the bordered input, or an
// even kernel with a dilation above 1. The margins count whether or not the
// border is enabled.
int32_t ValidateConvArgs(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                         const ConvParams* params, const ConvPadding* border, const FeatureMap* out);

// Checks, then runs the slices in order (one for group 1, one per channel for
// depthwise, one per group otherwise); the first failing slice stops the
// loop with its code, earlier slices keep their output.
int32_t ConvGroupSplit(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out);

// One slice: the square-kernel path for equal kernel sides and strides with
// equal dilations of at most 8, the rectangular path for other shapes with
// such dilations, the column path otherwise.
int32_t ConvSelectAlgorithm(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                            const ConvParams* params, const ConvPadding* border, FeatureMap* out);

// A DirectConvTable kernel on the (bordered) slice, or the column path when
// the table has none. kConvNoMemory without a block for the bordered copy;
// kConvBadShape when the output does not fit the working map.
int32_t ConvSquareKernel(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                         const ConvParams* params, const ConvPadding* border, FeatureMap* out);

// A one-dimensional kernel (1 x 3, 5, 7 or 3, 5, 7 x 1 at stride 1 without
// dilation) on the (bordered) slice, or the column path for other shapes.
int32_t ConvRectKernel(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out);

// The column path: ColumnConvolution with the caller's column buffer or one
// of the engine's own, ConvDirectGeneral when that cannot be had.
int32_t ConvColumnPath(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out);
