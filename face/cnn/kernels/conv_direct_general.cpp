/*
 * Computes each output value on its own by walking a table of tap offsets from the window's top
 * left corner, once per input channel. The only memory it asks for is that table and, with a
 * border enabled, the bordered copy. Everything that can fail is settled before the first output
 * value is written, and the later exits release both blocks.
 */
#include "face/cnn/kernels/conv_direct_general.h"

#include <cstddef>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/column_matrix.h"
#include "face/cnn/kernels/plane_padding.h"

int32_t ConvDirectGeneral(const FeatureMap* in, const ConvWeights* weights, const ConvBias* bias,
                          const ConvParams* params, const ConvPadding* pad, FeatureMap* out) {
  if (in == nullptr || weights == nullptr || bias == nullptr || params == nullptr || pad == nullptr || out == nullptr) {
    return kConvBadRecord;
  }
  if (in->data == nullptr || weights->data == nullptr || out->data == nullptr) return kConvBadRecord;
  const bool withBias = params->biasTerm == 1;
  if (withBias && bias->data == nullptr) return kConvBadRecord;
  const int32_t kh = params->kernelH, kw = params->kernelW;
  // The product is taken in 64 bits so that it cannot wrap before the test. The limit keeps taps,
  // and taps times four bytes, within int32_t.
  if (kh < 1 || kw < 1 || params->strideH < 1 || params->strideW < 1 || params->dilationH < 1 ||
      params->dilationW < 1 || static_cast<int64_t>(kh) * kw > INT32_MAX / 4) {
    return kConvBadShape;
  }

  const int32_t taps = kh * kw;
  auto* offsets = static_cast<int32_t*>(NuMemAlloc(nullptr, static_cast<size_t>(taps) * sizeof(int32_t)));
  if (offsets == nullptr) return kConvNoMemory;
  FeatureMap work = *in;
  float* owned = nullptr;
  if (pad->enabled == 1) {
    const int32_t result = MakeBorderedCopy(in, pad, &work);
    if (result != 0) {
      NuMemFree(nullptr, offsets);
      return result;
    }
    owned = work.data;
  }
  const int32_t H = work.height, W = work.width;
  if (out->width != WindowCount(W, kw, params->strideW, params->dilationW) ||
      out->height != WindowCount(H, kh, params->strideH, params->dilationH) || out->width < 1 || out->height < 1) {
    NuMemFree(nullptr, offsets);
    AlignedFree16(owned);
    return kConvBadShape;
  }
  // Offsets depend on the width of the map that is read, so they are built after the border is
  // applied. With W = 10, kw = 3 and both dilations 2, tap (1, 2) is entry 5 and holds 20 + 4 =
  // 24.
  for (int32_t i = 0; i < kh; ++i) {
    for (int32_t j = 0; j < kw; ++j) offsets[i * kw + j] = i * params->dilationH * W + j * params->dilationW;
  }

  const int32_t cin = work.channels;
  for (int32_t o = 0; o < out->channels; ++o) {
    float* plane = out->data + static_cast<size_t>(o) * static_cast<size_t>(out->planeStride);
    const float* wo = weights->data + static_cast<size_t>(o) * static_cast<size_t>(cin) * static_cast<size_t>(taps);
    for (int32_t y = 0; y < out->height; ++y) {
      for (int32_t x = 0; x < out->width; ++x) {
        // The bias goes in first, then channels and taps in order; float addition rounds, so
        // another order can change the last bits.
        float sum = withBias ? bias->data[o] : 0.0f;
        for (int32_t c = 0; c < cin; ++c) {
          const float* window = work.data + static_cast<size_t>(c) * static_cast<size_t>(work.planeStride) +
                                static_cast<size_t>(y) * params->strideH * W + static_cast<size_t>(x) * params->strideW;
          const float* wc = wo + static_cast<size_t>(c) * static_cast<size_t>(taps);
          for (int32_t t = 0; t < taps; ++t) sum += window[offsets[t]] * wc[t];
        }
        // Rows are packed by out->width; floats past height * width in a plane keep their old
        // contents.
        plane[y * out->width + x] = sum;
      }
    }
  }
  NuMemFree(nullptr, offsets);
  AlignedFree16(owned);
  return 0;
}
