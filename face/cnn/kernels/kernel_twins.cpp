// Scalar twins of the vector layer kernels (pooling paths, plane sums and
// maxima, inner product, activation, bias planes): the definition the vector
// kernels are tested against bit for bit (built without auto-vectorisation).
#include <cstddef>

#include "face/cnn/kernels/bias_planes.h"
#include "face/cnn/kernels/cpu_activation.h"
#include "face/cnn/kernels/cpu_inner_product.h"
#include "face/cnn/kernels/cpu_pooling.h"
#include "face/cnn/kernels/pool_window_math.h"

namespace {

// Output x pools the K x K window that starts x * S floats into the row, so with K 3 and S 2
// output 5 covers columns 10 to 12. Each of the K rows must therefore hold at least (outWidth - 1)
// * S + K values.
template <int K, int S>
void MaxRow(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  for (int32_t x = 0; x < outWidth; ++x) dst[x] = WindowMaxAt<K>(window + x * S, pitch);
}

}  // namespace

void PoolRowMax2x2S2_C(const float* w, int32_t pitch, int32_t n, float* dst) { MaxRow<2, 2>(w, pitch, n, dst); }
void PoolRowMax3x3S2_C(const float* w, int32_t pitch, int32_t n, float* dst) { MaxRow<3, 2>(w, pitch, n, dst); }
void PoolRowMax3x3S1_C(const float* w, int32_t pitch, int32_t n, float* dst) { MaxRow<3, 1>(w, pitch, n, dst); }
void PoolRowMax5x5S1_C(const float* w, int32_t pitch, int32_t n, float* dst) { MaxRow<5, 1>(w, pitch, n, dst); }

void PoolRowAverage2x2S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  // A quarter is a power of two, so this product equals a division by 4 and the leftover outputs
  // need no factor of their own, unlike the 3x3 averages.
  for (int32_t x = 0; x < outWidth; ++x) dst[x] = WindowSumAt<2>(window + 2 * x, pitch) * 0.25f;
}

void PoolRowAverage3x3S2_C(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  // Outputs below this bound belong to full groups of four. For outWidth 10 it is 8: outputs 0 to
  // 7 are multiplied by the rounded constant, while 8 and 9 are divided by 9. A window sum of 9
  // gives about 0.99999 in the first case and 1 in the second, so the split shows in the results.
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < outWidth; ++x) {
    const float s = WindowSumAt<3>(window + 2 * x, pitch);
    dst[x] = x < groups ? s * kAverage3x3S2Group : s / 9.0f;
  }
}

void PoolRowAverage3x3S1_C(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < outWidth; ++x) {
    const float s = WindowSumAt<3>(window + x, pitch);
    // The leftover outputs are scaled in double and rounded to float once; a float product could
    // differ in its last bit. The constants differ too: a sum of 9 gives about 0.999999 in a group
    // and 0.99999 here.
    dst[x] = x < groups ? s * kAverage3x3S1Group : static_cast<float>(static_cast<double>(s) * kAverage3x3S1Rest);
  }
}

float PlaneSum_C(const float* p, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < blocks; i += 8) {
    // Both halves of a block of eight go into the same four lanes, so lane 0 gathers elements 0,
    // 4, 8, 12 and so on. Float addition is not associative, and a plain running sum could round
    // differently.
    for (int l = 0; l < 4; ++l) lane[l] += p[i + l];
    for (int l = 0; l < 4; ++l) lane[l] += p[i + 4 + l];
  }
  float s = 0.0f;
  // The lanes are folded before the tail is added. For n 19 the lanes hold elements 0 to 15, and
  // 16 to 18 follow one by one.
  for (int l = 0; l < 4; ++l) s += lane[l];
  for (int32_t i = blocks; i < n; ++i) s += p[i];
  return s;
}

float PlaneMax_C(const float* p, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  // The first value is read without a test, so n must be at least 1.
  float m = p[0];
  if (blocks > 0) {
    float lane[4];
    // The first block seeds the lanes, which is why the loop below starts at 8. Seeding with zero
    // would give a wrong maximum for a plane of negative values.
    for (int l = 0; l < 4; ++l) lane[l] = PoolMax(p[l], p[4 + l]);
    for (int32_t i = 8; i < blocks; i += 8) {
      for (int l = 0; l < 4; ++l) lane[l] = PoolMax(lane[l], p[i + l]);
      for (int l = 0; l < 4; ++l) lane[l] = PoolMax(lane[l], p[i + 4 + l]);
    }
    m = lane[0];
    for (int l = 1; l < 4; ++l) m = PoolMax(m, lane[l]);
  }
  // Without a full block m already holds p[0], so the scan starts at 1; otherwise it picks up
  // after the last block.
  for (int32_t i = blocks > 0 ? blocks : 1; i < n; ++i) m = PoolMax(m, p[i]);
  return m;
}

namespace {

// seed, then the four lanes of each accumulator in order.
float FlatDot_C(const float* w, const float* x, int32_t n, float seed) {
  const int32_t blocks = n / 8 * 8;
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < blocks; i += 8) {
    for (int l = 0; l < 4; ++l) lane[l] += w[i + l] * x[i + l];
    for (int l = 0; l < 4; ++l) lane[l] += w[i + 4 + l] * x[i + 4 + l];
  }
  float s = seed;
  // Here the tail joins the seed before the lanes are folded in, the opposite order to PlaneSum_C.
  // Swapping the two loops can change the last bits.
  for (int32_t i = blocks; i < n; ++i) s += w[i] * x[i];
  for (int l = 0; l < 4; ++l) s += lane[l];
  return s;
}

float PlanarDot_C(const float* w, const FeatureMap& in, float seed) {
  const int32_t plane = in.height * in.width;
  float s = seed;
  // One value per plane leaves nothing to split into lanes, so the products are added to the seed
  // in channel order.
  if (plane == 1) {
    for (int32_t c = 0; c < in.channels; ++c) s += w[c] * in.data[static_cast<size_t>(c) * in.planeStride];
    return s;
  }
  const int32_t blocks = plane / 8 * 8;
  // These eight sums run on across all channels and are folded once at the end, while each
  // channel's tail goes straight into s. With planes of 12 values, 8 go to the lanes and 4 to s.
  // Folding per channel would change the rounding.
  float lane0[4] = {0.0f, 0.0f, 0.0f, 0.0f}, lane1[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* x = in.data + static_cast<size_t>(c) * static_cast<size_t>(in.planeStride);
    // Weights are packed plane after plane without padding, whereas the input advances by
    // planeStride; the two steps must not be exchanged.
    const float* wc = w + static_cast<size_t>(c) * static_cast<size_t>(plane);
    for (int32_t i = 0; i < blocks; i += 8) {
      for (int l = 0; l < 4; ++l) lane0[l] += wc[i + l] * x[i + l];
      for (int l = 0; l < 4; ++l) lane1[l] += wc[i + 4 + l] * x[i + 4 + l];
    }
    for (int32_t i = blocks; i < plane; ++i) s += wc[i] * x[i];
  }
  for (int l = 0; l < 4; ++l) s += lane0[l];
  for (int l = 0; l < 4; ++l) s += lane1[l];
  return s;
}

}  // namespace

int32_t InnerProductKernel_C(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t biasTerm,
                             int32_t form, CnnVector* out) {
  int64_t n = 0;
  // A non-zero code is returned before any output is written. n is passed by address and later
  // serves as the length of the flat input.
  const int32_t check = CheckInnerProduct(in, weights, bias, form, out, &n);
  if (check != 0) return check;
  for (int32_t o = 0; o < out->count; ++o) {
    // The bias is read only when biasTerm is exactly 1; any other value starts the sum at zero.
    const float seed = biasTerm == 1 ? bias->data[o] : 0.0f;
    const float* w = weights->data + static_cast<size_t>(o) * static_cast<size_t>(weights->rowLength);
    out->data[o] = form == kInnerProductFlat
                       ? FlatDot_C(w, static_cast<const CnnVector*>(in)->data, static_cast<int32_t>(n), seed)
                       : PlanarDot_C(w, *static_cast<const FeatureMap*>(in), seed);
  }
  return 0;
}

void ScalePlaneNegativeInPlace_C(int32_t width, int32_t height, float slope, float* plane) {
  const int32_t n = width * height;
  for (int32_t i = 0; i < n; ++i) plane[i] = ScaleNegative(plane[i], slope);
}

void ScalePlaneNegative_C(int32_t width, int32_t height, float slope, const float* src, float* dst) {
  const int32_t n = width * height;
  for (int32_t i = 0; i < n; ++i) dst[i] = ScaleNegative(src[i], slope);
}

void AddBiasPlanes_C(float* data, int32_t channels, int32_t width, int32_t height, int32_t planeStride,
                     const float* bias) {
  const int32_t n = width * height;
  for (int32_t c = 0; c < channels; ++c) {
    float* p = data + static_cast<size_t>(c) * static_cast<size_t>(planeStride);
    // Only the width * height values get the bias; floats between them and the next plane stay as
    // they were.
    for (int32_t i = 0; i < n; ++i) p[i] += bias[c];
  }
}
