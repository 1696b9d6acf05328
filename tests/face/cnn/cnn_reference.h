// A plain-loop executor of CPU network descriptions, written straight from
// the layer rules without any of the library's code: the reference the
// library's layers and kernels are compared with. It trusts its description
// (tests build valid ones with the writer) and keeps every tensor in the
// library's layout (planes of H * W floats rounded up to 4 in four
// dimensions, rows rounded up to 4 in three), so that layers which read or
// write densely mean the same values in both.
#pragma once

#include <cstdint>
#include <vector>

#include "face/cnn/cnn_tensor.h"

namespace cnnref {

struct Tensor {
  int32_t ndims = 0;
  int64_t dims[4] = {0, 0, 0, 0};
  int64_t rowStride = 0;
  std::vector<float> data;  // the storage length

  void Shape(int32_t n, const int64_t* d);
  int64_t Count() const;
  float& Plane(int64_t n, int64_t c, int64_t i);  // four dimensions: plane (n, c), value i
};

// The values that carry data: every plane's H * W values for four
// dimensions, the element count of dense values otherwise.
std::vector<float> Logical(const Tensor& t);
std::vector<float> Logical(const CnnTensor& t);

// Runs the description on `input` (channels planes of height x width floats,
// dense). Returns the tensor table after the pass; a layer type it does not
// know (the inner prior boxes, version B's prior boxes, the region and
// proposal types) stops the run there. Prior boxes are version A's.
std::vector<Tensor> Run(const std::vector<float>& desc, const std::vector<float>& weights,
                        const std::vector<float>& input, int32_t channels, int32_t width, int32_t height);

// The plain convolution of one slice-free layer: out[o][y][x] = b[o] + the sum
// over c of group g, i, j of w * in[c][y * sh - ph + i * d][x * sw - pw + j * d]
// (zeros outside the planes); `in` and `out` are planes rowStride apart.
void Convolve(const Tensor& in, int32_t group, int32_t numOutput, int32_t kernelH, int32_t kernelW, int32_t padH,
              int32_t padW, int32_t strideH, int32_t strideW, int32_t dilationH, int32_t dilationW,
              const float* weights, const float* bias, Tensor* out);

}  // namespace cnnref
