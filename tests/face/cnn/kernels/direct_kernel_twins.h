// The direct and line convolution kernels with their scalar twins and the
// geometry each is built for, for the twin tests and the kernel benchmark.
#pragma once

#include <cstdint>

#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/direct_conv_kernels.h"

namespace cnntest {

// Puts two functions of one signature side by side, so a caller can loop over the table, run both
// on the same input and compare or time them. The geometry travels with the pair because the
// caller needs it to size the input.
struct DirectKernelTwin {
  const char* name;
  DirectConvKernel vector;
  DirectConvKernel scalar;
  // One stride and one dilation serve both axes. With dilation 8 a 3x3 kernel spans 1 + 2 * 8 = 17
  // input pixels each way.
  int32_t kernelH, kernelW, stride, dilation;
};

// Rows are positional, height before width: 1x3 is one high and three wide.
inline const DirectKernelTwin kDirectKernelTwins[] = {
    {"1x1S1", CpuConv1x1S1, CpuConv1x1S1_C, 1, 1, 1, 1},
    {"1x1S2", CpuConv1x1S2, CpuConv1x1S2_C, 1, 1, 2, 1},
    {"2x2S1", CpuConv2x2S1, CpuConv2x2S1_C, 2, 2, 1, 1},
    {"3x3S1", CpuConv3x3S1, CpuConv3x3S1_C, 3, 3, 1, 1},
    {"3x3S1D2", CpuConv3x3S1D2, CpuConv3x3S1D2_C, 3, 3, 1, 2},
    {"3x3S1D4", CpuConv3x3S1D4, CpuConv3x3S1D4_C, 3, 3, 1, 4},
    {"3x3S1D8", CpuConv3x3S1D8, CpuConv3x3S1D8_C, 3, 3, 1, 8},
    {"3x3S2", CpuConv3x3S2, CpuConv3x3S2_C, 3, 3, 2, 1},
    {"4x4S4", CpuConv4x4S4, CpuConv4x4S4_C, 4, 4, 4, 1},
    {"5x5S1", CpuConv5x5S1, CpuConv5x5S1_C, 5, 5, 1, 1},
    {"5x5S2", CpuConv5x5S2, CpuConv5x5S2_C, 5, 5, 2, 1},
    {"7x7S1", CpuConv7x7S1, CpuConv7x7S1_C, 7, 7, 1, 1},
    {"7x7S2", CpuConv7x7S2, CpuConv7x7S2_C, 7, 7, 2, 1},
    {"1x3S1", CpuConv1x3S1, CpuConv1x3S1_C, 1, 3, 1, 1},
    {"1x5S1", CpuConv1x5S1, CpuConv1x5S1_C, 1, 5, 1, 1},
    {"1x7S1", CpuConv1x7S1, CpuConv1x7S1_C, 1, 7, 1, 1},
    {"3x1S1", CpuConv3x1S1, CpuConv3x1S1_C, 3, 1, 1, 1},
    {"5x1S1", CpuConv5x1S1, CpuConv5x1S1_C, 5, 1, 1, 1},
    {"7x1S1", CpuConv7x1S1, CpuConv7x1S1_C, 7, 1, 1, 1},
};

}  // namespace cnntest
