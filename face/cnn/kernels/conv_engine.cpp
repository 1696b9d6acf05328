/*
 * Runs a convolution layer by checking its records once, cutting it into groups and choosing an
 * algorithm for each group. Square and one-dimensional kernels with a direct routine read a
 * working map that already holds the border. The rest go to the matrix product, or to the general
 * direct convolution when scratch for the columns cannot be had. Those two apply the border
 * themselves, so they are given the original input. Only ConvGroupSplit validates everything; the
 * functions after it rely on that.
 */
#include "face/cnn/kernels/conv_engine.h"

#include <cstddef>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/column_convolution.h"
#include "face/cnn/kernels/column_matrix.h"
#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/conv_direct_general.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/plane_padding.h"

namespace {

// Column scratch beyond this many floats is not asked for: the general
// direct convolution computes such a slice without it.
constexpr int64_t kMaxColumnFloats = int64_t{1} << 28;

// Bordered size 7, kernel 3, dilation 1 and stride 2 give (7 - 1 - 2) / 2 + 1 = 3. The stride must
// already be known to be positive.
int64_t ExpectedSide(int64_t bordered, int64_t kernel, int64_t dilation, int64_t stride) {
  return (bordered - 1 - (kernel - 1) * dilation) / stride + 1;
}

// The input itself, or its bordered copy when the border is enabled.
struct WorkingMap {
  FeatureMap map;
  float* owned = nullptr;
  // Copying a WorkingMap would make two destructors release one block, so it stays in the frame
  // that opened it and is passed by pointer.
  ~WorkingMap() { AlignedFree16(owned); }
};

int32_t OpenWorkingMap(const FeatureMap* in, const ConvPadding* border, WorkingMap* work) {
  work->map = *in;
  if (border->enabled != 1) return 0;
  const int32_t result = MakeBorderedCopy(in, border, &work->map);
  work->owned = work->map.data;
  return result;
}

// Null is an ordinary answer, for 1 x 1 or 3 x 5 for instance, and sends the caller to the column
// path.
DirectConvKernel LineKernel(int32_t kernelH, int32_t kernelW) {
  if (kernelH == 1) {
    if (kernelW == 3) return CpuConv1x3S1;
    if (kernelW == 5) return CpuConv1x5S1;
    if (kernelW == 7) return CpuConv1x7S1;
  } else if (kernelW == 1) {
    if (kernelH == 3) return CpuConv3x1S1;
    if (kernelH == 5) return CpuConv5x1S1;
    if (kernelH == 7) return CpuConv7x1S1;
  }
  return nullptr;
}

}  // namespace

int32_t ValidateConvArgs(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* p,
                         const ConvPadding* b, const FeatureMap* out) {
  if (in == nullptr || weights == nullptr || bias == nullptr || p == nullptr || b == nullptr || out == nullptr) {
    return kConvBadRecord;
  }
  if (in->data == nullptr || weights->data == nullptr || out->data == nullptr) return kConvBadRecord;
  if (p->biasTerm == 1 && bias->data == nullptr) return kConvBadRecord;
  if (in->width < 1 || in->height < 1 || p->kernelW < 1 || p->kernelH < 1) return kConvBadShape;
  if (b->top < 0 || b->bottom < 0 || b->left < 0 || b->right < 0) return kConvBadShape;
  if (out->channels < 1 || out->height < 1 || out->width < 1 || p->strideW < 1 || p->strideH < 1) {
    return kConvBadShape;
  }
  if (p->group != 1) {
    // The test for group < 2 stands before the remainders, so a group of 0 never divides. With 8
    // input and 12 output channels, 4 groups pass and 3 fail on 8 % 3.
    if (p->group > out->channels || p->group < 2 || p->group > in->channels || in->channels % p->group != 0 ||
        out->channels % p->group != 0) {
      return kConvBadShape;
    }
  }
  // The margins count here whatever border->enabled says, while later size checks measure the map
  // really read. A disabled border with non-zero margins can therefore pass here and be refused
  // there.
  const int64_t rows = int64_t{b->top} + in->height + b->bottom;
  const int64_t cols = int64_t{b->left} + in->width + b->right;
  if (ExpectedSide(rows, p->kernelH, p->dilationH, p->strideH) != out->height ||
      ExpectedSide(cols, p->kernelW, p->dilationW, p->strideW) != out->width) {
    return kConvBadShape;
  }
  if (p->dilationH < 1 || p->dilationW < 1) return kConvBadShape;
  // ExpectedSide alone lets some oversized windows through: 4 rows, kernel 5, dilation 1 and
  // stride 2 give -1 / 2 + 1 = 1. Here 4 <= 4 refuses them.
  if (rows <= int64_t{p->kernelH - 1} * p->dilationH || cols <= int64_t{p->kernelW - 1} * p->dilationW) {
    return kConvBadShape;
  }
  if ((p->kernelH % 2 == 0 && p->dilationH > 1) || (p->kernelW % 2 == 0 && p->dilationW > 1)) return kConvBadShape;
  return 0;
}

int32_t ConvGroupSplit(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out) {
  const int32_t check = ValidateConvArgs(in, weights, bias, params, border, out);
  if (check != 0) return check;
  const int32_t groups = params->group;
  const int32_t cin = in->channels / groups, cout = out->channels / groups;
  for (int32_t g = 0; g < groups; ++g) {
    // Slices are views into the caller's arrays, nothing is copied. With 8 inputs, 12 outputs and
    // 4 groups, cin is 2 and cout 3, so group 2 starts at input plane 4, output plane 6 and weight
    // kernel 12. The slices share params and thus any colBuffer in it, so they must run one after
    // another.
    FeatureMap sliceIn = {cin, in->height, in->width, in->planeStride,
                          in->data + static_cast<size_t>(g) * cin * static_cast<size_t>(in->planeStride)};
    const ConvWeights sliceWeights = {
        cin * cout, weights->kernelArea,
        weights->data + static_cast<size_t>(g) * cin * cout * static_cast<size_t>(weights->kernelArea)};
    const ConvBias sliceBias = {cout, bias->data ? bias->data + static_cast<size_t>(g) * cout : nullptr};
    FeatureMap sliceOut = {cout, out->height, out->width, out->planeStride,
                           out->data + static_cast<size_t>(g) * cout * static_cast<size_t>(out->planeStride)};
    const int32_t result = ConvSelectAlgorithm(&sliceIn, &sliceWeights, &sliceBias, params, border, &sliceOut);
    // Output planes of earlier groups have already been written when a later one fails.
    if (result != 0) return result;
  }
  return 0;
}

int32_t ConvSelectAlgorithm(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                            const ConvParams* params, const ConvPadding* border, FeatureMap* out) {
  // A 3 x 3 kernel with strides (1, 2) takes the rectangular branch, finds no line kernel and ends
  // in the column path; dilations (1, 2) go there directly.
  if (params->dilationH == params->dilationW && params->dilationH <= 8) {
    if (params->kernelH == params->kernelW && params->strideH == params->strideW) {
      return ConvSquareKernel(in, weights, bias, params, border, out);
    }
    return ConvRectKernel(in, weights, bias, params, border, out);
  }
  return ConvColumnPath(in, weights, bias, params, border, out);
}

int32_t ConvSquareKernel(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                         const ConvParams* params, const ConvPadding* border, FeatureMap* out) {
  const int32_t k = params->kernelW, s = params->strideW, d = params->dilationH;
  const int32_t index = DirectConvIndex(k, s, d);
  const DirectConvKernel kernel = index < 0 ? nullptr : DirectConvTable[static_cast<size_t>(index)];
  // Decided before the working map is opened, so that falling back costs no unused bordered copy.
  if (kernel == nullptr) return ConvColumnPath(in, weights, bias, params, border, out);
  WorkingMap work;
  const int32_t opened = OpenWorkingMap(in, border, &work);
  if (opened != 0) return opened;
  // The kernel returns no status, so a size mismatch has to be caught before it runs.
  if (out->width != WindowCount(work.map.width, k, s, d) || out->height != WindowCount(work.map.height, k, s, d)) {
    return kConvBadShape;
  }
  kernel(&work.map, weights, bias, params->biasTerm, out);
  return 0;
}

int32_t ConvRectKernel(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out) {
  const DirectConvKernel kernel = LineKernel(params->kernelH, params->kernelW);
  const bool unit = params->strideH == 1 && params->strideW == 1 && params->dilationH == 1 && params->dilationW == 1;
  if (kernel == nullptr || !unit) return ConvColumnPath(in, weights, bias, params, border, out);
  WorkingMap work;
  const int32_t opened = OpenWorkingMap(in, border, &work);
  if (opened != 0) return opened;
  if (out->width != WindowCount(work.map.width, params->kernelW, 1, 1) ||
      out->height != WindowCount(work.map.height, params->kernelH, 1, 1)) {
    return kConvBadShape;
  }
  kernel(&work.map, weights, bias, params->biasTerm, out);
  return 0;
}

int32_t ConvColumnPath(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, const ConvParams* params,
                       const ConvPadding* border, FeatureMap* out) {
  if (params->colBuffer != nullptr) return ColumnConvolution(in, weights, bias, params, border, out);
  // Taps round up to a multiple of four, so 3 x 3 counts as 12. The buffer holds the column
  // matrix, but the size also covers the product: a 1 x 1 kernel from 3 to 64 channels needs 12
  // floats per position for columns and 64 for the product.
  const int64_t taps = (int64_t{params->kernelH} * params->kernelW + 3) & ~int64_t{3};
  const int64_t columns = int64_t{in->channels} * out->planeStride * taps;
  const int64_t product = int64_t{out->channels} * out->height * out->width;
  const int64_t floats = columns > product ? columns : product;
  float* scratch = nullptr;
  if (floats <= kMaxColumnFloats) {
    scratch = static_cast<float*>(NuMemAlloc(nullptr, static_cast<size_t>(floats) * sizeof(float)));
  }
  // Covers both a size above the limit and a failed allocation.
  if (scratch == nullptr) return ConvDirectGeneral(in, weights, bias, params, border, out);
  // The scratch pointer goes into a copy, so the caller's params never keep an address that is
  // released below.
  ConvParams withBuffer = *params;
  withBuffer.colBuffer = scratch;
  const int32_t result = ColumnConvolution(in, weights, bias, &withBuffer, border, out);
  NuMemFree(nullptr, scratch);
  return result;
}

// Expects a non-null args; the record checks further down see addresses of its members, so there
// only the data pointers can be null.
int32_t CpuConvLayerForward(ConvLayerArgs* args) {
  return ConvGroupSplit(&args->input, &args->weights, &args->bias, &args->params, &args->border, &args->output);
}
