// Scalar twins of the vector convolution kernels: one output value at a time,
// in the order of operations the vector kernels use lane by lane. They are
// the definition the vector kernels are tested against, bit for bit, and the
// baseline their speed is measured against (built without auto-vectorisation).
#include <cstddef>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/column_convolution.h"
#include "face/cnn/kernels/conv_1d_kernels.h"
#include "face/cnn/kernels/direct_conv_kernels.h"
#include "face/cnn/kernels/direct_conv_math.h"

namespace {

void Fill(float* p, int32_t floats, float value) {
  for (int32_t i = 0; i < floats; ++i) p[i] = value;
}

// Weights lie by output channel, then input channel, then K * K taps: with 16 input channels and K
// = 3, output 2 and input 5 start at (2 * 16 + 5) * 9 = 333.
template <int K, int S, int D>
void SpatialConv_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                   FeatureMap* out) {
  if (out->channels < 1) return;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* plane = PlaneOf(*out, o);
    // The fill runs over planeStride floats, so padding after the last row gets the bias too. It
    // has to precede the channel loop, which only adds to what the plane holds.
    Fill(plane, out->planeStride, BiasOf(bias, biasTerm, o));
    for (int32_t c = 0; c < in->channels; ++c) {
      const float* w = weights->data + (static_cast<size_t>(o) * in->channels + c) * (K * K);
      const float* src = PlaneOf(*in, c);
      for (int32_t y = 0; y < out->height; ++y) {
        for (int32_t x = 0; x < out->width; ++x) {
          // S moves the window and D spreads the taps inside it, so only S appears here. With S =
          // 2 and an input width of 9, output row 1, column 3 starts at 2 * 9 + 6 = 24.
          const float* window = src + static_cast<size_t>(y * S) * in->width + static_cast<size_t>(x) * S;
          float& v = plane[static_cast<size_t>(y) * out->width + x];
          // The running value goes in as the accumulator and comes back with this channel added.
          // Summing the channels apart and adding them afterwards could round differently.
          v = SpatialTapSum<K, D>(window, in->width, w, v);
        }
      }
    }
  }
}

template <int K, bool Horizontal>
void LineConv_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                FeatureMap* out) {
  // The distance between neighbouring taps: one float along a row, or one input row when the line
  // runs down a column. Output positions advance by one either way, and each channel pair has K
  // weights.
  const ptrdiff_t step = Horizontal ? 1 : in->width;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* plane = PlaneOf(*out, o);
    Fill(plane, out->planeStride, BiasOf(bias, biasTerm, o));
    for (int32_t c = 0; c < in->channels; ++c) {
      const float* w = weights->data + (static_cast<size_t>(o) * in->channels + c) * K;
      const float* src = PlaneOf(*in, c);
      for (int32_t y = 0; y < out->height; ++y) {
        for (int32_t x = 0; x < out->width; ++x) {
          float& v = plane[static_cast<size_t>(y) * out->width + x];
          v = LineTapSum<K>(src + static_cast<size_t>(y) * in->width + x, step, w, v);
        }
      }
    }
  }
}

}  // namespace

void CpuConv1x1S1_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out) {
  // The pixel count comes from the input and the same index p addresses both planes, so the output
  // must have the input's height and width.
  const int32_t n = in->height * in->width;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* dst = PlaneOf(*out, o);
    Fill(dst, out->planeStride, BiasOf(bias, biasTerm, o));
    const float* w = weights->data + static_cast<size_t>(o) * in->channels;
    for (int32_t c = 0; c < in->channels; ++c) {
      const float* x = PlaneOf(*in, c);
      // Each pixel receives its products in ascending channel order, the order PointwiseBlock
      // keeps across its chunks.
      for (int32_t p = 0; p < n; ++p) dst[p] += x[p] * w[c];
    }
  }
}

void CpuConv1x1S2_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out) {
  // Sizes round up, so a 5 x 7 plane becomes 3 x 4. The copy keeps the channel count, so the
  // weights apply unchanged, and it belongs to this function until freed below.
  FeatureMap s = SubsampleByTwo(*in);
  // Leaves before anything is written, so not even the bias reaches the output.
  if (s.data == nullptr) return;
  CpuConv1x1S1_C(&s, weights, bias, biasTerm, out);
  AlignedFree16(s.data);
}

void CpuConv4x4S4_C(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias, int32_t biasTerm,
                    FeatureMap* out) {
  if (out->channels < 1) return;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* plane = PlaneOf(*out, o);
    Fill(plane, out->planeStride, BiasOf(bias, biasTerm, o));
    for (int32_t c = 0; c < in->channels; ++c) {
      const float* w = weights->data + (static_cast<size_t>(o) * in->channels + c) * 16;
      const float* src = PlaneOf(*in, c);
      for (int32_t y = 0; y < out->height; ++y) {
        for (int32_t x = 0; x < out->width; ++x) {
          float& v = plane[static_cast<size_t>(y) * out->width + x];
          // Windows do not overlap: with an input width of 12, output row 1, column 2 starts at 4
          // * 12 + 8 = 56. Patch4x4 sums down the columns first, so the row-wise SpatialConv_C
          // could give other bits here.
          v = Patch4x4(v, src + static_cast<size_t>(4 * y) * in->width + 4 * x, in->width, w);
        }
      }
    }
  }
}

// The size, stride and dilation must match the first three SpatialConv arguments of the vector
// kernel. Its block sizes have no counterpart here, since grouping channels and rows does not
// alter the order of additions within one output value.
#define QV_SPATIAL_TWIN(name, k, s, d)                                                                    \
  void name(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) { \
    SpatialConv_C<k, s, d>(in, w, b, bt, out);                                                            \
  }
QV_SPATIAL_TWIN(CpuConv2x2S1_C, 2, 1, 1)
QV_SPATIAL_TWIN(CpuConv3x3S1_C, 3, 1, 1)
QV_SPATIAL_TWIN(CpuConv3x3S1D2_C, 3, 1, 2)
QV_SPATIAL_TWIN(CpuConv3x3S1D4_C, 3, 1, 4)
QV_SPATIAL_TWIN(CpuConv3x3S1D8_C, 3, 1, 8)
QV_SPATIAL_TWIN(CpuConv3x3S2_C, 3, 2, 1)
QV_SPATIAL_TWIN(CpuConv5x5S1_C, 5, 1, 1)
QV_SPATIAL_TWIN(CpuConv5x5S2_C, 5, 2, 1)
QV_SPATIAL_TWIN(CpuConv7x7S1_C, 7, 1, 1)
QV_SPATIAL_TWIN(CpuConv7x7S2_C, 7, 2, 1)
#undef QV_SPATIAL_TWIN

#define QV_LINE_TWIN(name, k, horizontal)                                                                 \
  void name(const FeatureMap* in, const ConvWeights* w, const ConvBias* b, int32_t bt, FeatureMap* out) { \
    LineConv_C<k, horizontal>(in, w, b, bt, out);                                                         \
  }
QV_LINE_TWIN(CpuConv1x3S1_C, 3, true)
QV_LINE_TWIN(CpuConv1x5S1_C, 5, true)
QV_LINE_TWIN(CpuConv1x7S1_C, 7, true)
QV_LINE_TWIN(CpuConv3x1S1_C, 3, false)
QV_LINE_TWIN(CpuConv5x1S1_C, 5, false)
QV_LINE_TWIN(CpuConv7x1S1_C, 7, false)
#undef QV_LINE_TWIN

void ColumnProduct_C(const float* a, const float* b, int32_t m, int32_t k, int32_t n, float* p) {
  // Adds the product of a (m x k) and b (k x n), both row by row, to p (m x n).
  for (int32_t r = 0; r < m; ++r) {
    for (int32_t col = 0; col < n; ++col) {
      // Starting from the stored value means p must be initialised beforehand, and k = 0 leaves it
      // unchanged. With p = 1, a = {2, 3} and b = {4, 5}, s goes 1, 9, 24.
      float s = p[static_cast<size_t>(r) * n + col];
      for (int32_t t = 0; t < k; ++t) s += a[static_cast<size_t>(r) * k + t] * b[static_cast<size_t>(t) * n + col];
      p[static_cast<size_t>(r) * n + col] = s;
    }
  }
}
