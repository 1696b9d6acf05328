// Convolution of any kernel size, stride and dilation, computed directly from
// a table of tap offsets: the engine's path when it cannot have the column
// scratch of the matrix-product path.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/cpu_kernel_records.h"

// out[o][y][x] = b[o] + the sum over c, i, j of w[o][c][i][j] *
// in[c][y * strideH + i * dilationH][x * strideW + j * dilationW] on the
// input bordered by `pad` when it is enabled (b[o] the bias when biasTerm is
// 1, else 0). Writes height * width floats of each output plane. 0 when done;
// kConvBadRecord for a null record or data; kConvNoMemory when the tap table
// or the bordered copy cannot be had; kConvBadShape when the output size does
// not fit the (bordered) input, or a kernel, stride or dilation is below 1;
// the code of PadPlanes when the border record is refused (nothing written).
int32_t ConvDirectGeneral(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                          const ConvParams* params, const ConvPadding* pad, FeatureMap* out);
