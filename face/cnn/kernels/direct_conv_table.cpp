/*
 * Maps a kernel size, stride and dilation to a direct convolution function through a constant
 * table, where a valid index can still hold null.
 */
#include "face/cnn/kernels/direct_conv_kernels.h"

namespace {

constexpr int32_t Slot(int32_t kernel, int32_t stride, int32_t dilation) {
  return (kernel - 1) * 32 + (stride - 1) * 8 + (dilation - 1);
}

constexpr std::array<DirectConvKernel, kDirectConvTableSize> MakeTable() {
  std::array<DirectConvKernel, kDirectConvTableSize> t{};
  t[Slot(1, 1, 1)] = CpuConv1x1S1;
  t[Slot(1, 2, 1)] = CpuConv1x1S2;
  t[Slot(2, 1, 1)] = CpuConv2x2S1;
  t[Slot(3, 1, 1)] = CpuConv3x3S1;
  t[Slot(3, 1, 2)] = CpuConv3x3S1D2;
  t[Slot(3, 1, 4)] = CpuConv3x3S1D4;
  t[Slot(3, 1, 8)] = CpuConv3x3S1D8;
  t[Slot(3, 2, 1)] = CpuConv3x3S2;
  t[Slot(4, 4, 1)] = CpuConv4x4S4;
  t[Slot(5, 1, 1)] = CpuConv5x5S1;
  t[Slot(5, 2, 1)] = CpuConv5x5S2;
  t[Slot(7, 1, 1)] = CpuConv7x7S1;
  t[Slot(7, 2, 1)] = CpuConv7x7S2;
  return t;
}

}  // namespace

extern const std::array<DirectConvKernel, kDirectConvTableSize> DirectConvTable = MakeTable();

int32_t DirectConvIndex(int32_t kernel, int32_t stride, int32_t dilation) {
  // The ranges are checked before the arithmetic because an oversized value would land on another
  // entry: size 3, stride 1, dilation 9 gives 72, the slot of size 3, stride 2, dilation 1.
  if (kernel < 1 || kernel > 7 || stride < 1 || stride > 4 || dilation < 1 || dilation > 8) return -1;
  return Slot(kernel, stride, dilation);
}
