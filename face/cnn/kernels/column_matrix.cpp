/*
 * Lays the windows of a convolution input out as a matrix, one row per channel and kernel tap, one
 * column per output position. Both fill functions open a source, either the caller's planes or a
 * bordered copy, size the sweep with WindowCount on the opened map, and write dst front to back
 * without gaps. Im2Col hands strides it has no copying path for to Im2ColGeneral before it opens
 * anything, so the border is applied once. Whichever function opened a copy releases it at its
 * end.
 */
#include "face/cnn/kernels/column_matrix.h"

#include <cstddef>
#include <cstring>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/plane_padding.h"
#include "taskpool/neon.h"

namespace {

// The planes the columns are read from: the source itself, or its bordered copy.
struct ColumnSource {
  FeatureMap map;
  // Null while map aliases the caller's planes, so the release at the end never targets memory the
  // caller owns.
  float* owned;
};

int32_t OpenSource(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
                   const ConvPadding* pad, ColumnSource* source) {
  const FeatureMap in = {channels, height, width, srcPlaneStride, const_cast<float*>(src)};
  source->map = in;
  source->owned = nullptr;
  if (pad->enabled != 1) return 0;
  const int32_t result = MakeBorderedCopy(&in, pad, &source->map);
  // On either failure owned is still null and the callers return at once, with nothing to release.
  if (result == kConvNoMemory) return kColumnsNoMemory;
  if (result != 0) return result;
  source->owned = source->map.data;
  return 0;
}

// dst[k] = row[2 * k] for k < count.
void CopyEvenColumns(const float* row, int32_t count, int32_t rowRemaining, float* dst) {
  // With count 8 and 15 floats left in the row, the last value needed is row[14], but the vector
  // step would also load row[15]. The bound on rowRemaining sends such a row to the scalar loop.
  int32_t k = 0;
  // Sixteen inputs per step, all inside the row.
  for (; k + 8 <= count && 2 * k + 16 <= rowRemaining; k += 8) {
    const float32x4x2_t a = vld2q_f32(row + 2 * k);
    const float32x4x2_t b = vld2q_f32(row + 2 * k + 8);
    vst1q_f32(dst + k, a.val[0]);
    vst1q_f32(dst + k + 4, b.val[0]);
  }
  for (; k < count; ++k) dst[k] = row[2 * k];
}

}  // namespace

int32_t WindowCount(int64_t size, int32_t kernel, int32_t stride, int32_t dilation) {
  if (kernel < 1 || stride < 1 || dilation < 1) return 0;
  const int64_t span = static_cast<int64_t>(dilation) * (kernel - 1) + 1;
  // Division truncates toward zero, so without this test size 4 with span 5 at stride 2 would give
  // -1 / 2 + 1 = 1 position. Size 7 with kernel 3, dilation 2 and stride 2 has span 5 and gives 2.
  if (size < span) return 0;
  return static_cast<int32_t>((size - span) / stride + 1);
}

int32_t Im2Col(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
               int32_t kernelH, int32_t kernelW, int32_t strideH, int32_t strideW, const ConvPadding* pad,
               int32_t dilationH, int32_t dilationW, float* dst) {
  if (src == nullptr || dst == nullptr || pad == nullptr) return kColumnsNoData;
  const bool unit = strideH == 1 && strideW == 1;
  const bool twice = strideH == 2 && strideW == 2;
  if (!unit && !twice) {
    return Im2ColGeneral(src, channels, height, width, srcPlaneStride, kernelH, kernelW, strideH, strideW, pad,
                         dilationH, dilationW, dst);
  }
  ColumnSource source;
  const int32_t opened = OpenSource(src, channels, height, width, srcPlaneStride, pad, &source);
  if (opened != 0) return opened;
  const FeatureMap& m = source.map;
  const int32_t outH = WindowCount(m.height, kernelH, strideH, dilationH);
  const int32_t outW = WindowCount(m.width, kernelW, strideW, dilationW);
  if (outH > 0 && outW > 0) {
    float* out = dst;
    for (int32_t c = 0; c < channels; ++c) {
      const float* plane = m.data + static_cast<size_t>(c) * static_cast<size_t>(m.planeStride);
      for (int32_t i = 0; i < kernelH; ++i) {
        for (int32_t j = 0; j < kernelW; ++j) {
          for (int32_t oy = 0; oy < outH; ++oy, out += outW) {
            const int32_t col = j * dilationW;
            // Rows lie m.width apart in the opened map, border included. With strideH 2 and
            // dilationH 3, tap row i = 1 of output row 2 reads input row 2 * 2 + 1 * 3 = 7.
            const float* row = plane + static_cast<size_t>(oy * strideH + i * dilationH) * m.width + col;
            if (unit) {
              std::memcpy(out, row, static_cast<size_t>(outW) * sizeof(float));
            } else {
              CopyEvenColumns(row, outW, m.width - col, out);
            }
          }
        }
      }
    }
  }
  // Also reached when the window does not fit: dst is then untouched and the result is still 0.
  AlignedFree16(source.owned);
  return 0;
}

int32_t Im2ColGeneral(const float* src, int32_t channels, int32_t height, int32_t width, int32_t srcPlaneStride,
                      int32_t kernelH, int32_t kernelW, int32_t strideH, int32_t strideW, const ConvPadding* pad,
                      int32_t dilationH, int32_t dilationW, float* dst) {
  if (src == nullptr || dst == nullptr || pad == nullptr) return kColumnsNoData;
  ColumnSource source;
  const int32_t opened = OpenSource(src, channels, height, width, srcPlaneStride, pad, &source);
  if (opened != 0) return opened;
  const FeatureMap& m = source.map;
  const int32_t outH = WindowCount(m.height, kernelH, strideH, dilationH);
  const int32_t outW = WindowCount(m.width, kernelW, strideW, dilationW);
  if (outH > 0 && outW > 0) {
    float* out = dst;
    for (int32_t c = 0; c < channels; ++c) {
      const float* plane = m.data + static_cast<size_t>(c) * static_cast<size_t>(m.planeStride);
      for (int32_t i = 0; i < kernelH; ++i) {
        for (int32_t j = 0; j < kernelW; ++j) {
          for (int32_t oy = 0; oy < outH; ++oy) {
            const float* row = plane + static_cast<size_t>(oy * strideH + i * dilationH) * m.width;
            for (int32_t ox = 0; ox < outW; ++ox) *out++ = row[ox * strideW + j * dilationW];
          }
        }
      }
    }
  }
  AlignedFree16(source.owned);
  return 0;
}
