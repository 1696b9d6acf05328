/*
 * Computes a fully connected layer as one dot product per output between a weight row and the
 * whole input. The entry picks the input record by form, the shared check proves that the counts
 * agree, and the kernel then runs the flat or the planar dot product for each output, seeded with
 * its bias. Both dot products gather blocks of eight in vector accumulators and the leftovers in a
 * scalar.
 */
#include "face/cnn/kernels/cpu_inner_product.h"

#include <cstddef>

#include "taskpool/neon.h"

namespace {

// The lanes are added one by one, from 0 to 3, onto s. Float addition is not associative, so
// another order, such as pairwise sums, could change the last bits.
inline float SumLanes(float s, float32x4_t v) {
  s += vgetq_lane_f32(v, 0);
  s += vgetq_lane_f32(v, 1);
  s += vgetq_lane_f32(v, 2);
  s += vgetq_lane_f32(v, 3);
  return s;
}

float FlatDot(const float* w, const float* x, int32_t n, float seed) {
  const int32_t blocks = n / 8 * 8;
  float32x4_t acc = vdupq_n_f32(0.0f);
  for (int32_t i = 0; i < blocks; i += 8) {
    acc = vmlaq_f32(acc, vld1q_f32(w + i), vld1q_f32(x + i));
    acc = vmlaq_f32(acc, vld1q_f32(w + i + 4), vld1q_f32(x + i + 4));
  }
  // Leftovers join the seed before the lanes do: for n = 10, products 8 and 9 are added to the
  // bias first, then the four lane sums of products 0 to 7.
  float s = seed;
  for (int32_t i = blocks; i < n; ++i) s += w[i] * x[i];
  return SumLanes(s, acc);
}

// Weights are packed without gaps while planes lie planeStride apart: with 3 x 3 planes and a
// stride of 12, channel 1 pairs weights from 9 with values from 12. The accumulators and s run on
// across channels and are folded together once at the end.
float PlanarDot(const float* w, const FeatureMap& in, float seed) {
  const int32_t plane = in.height * in.width;
  float s = seed;
  if (plane == 1) {
    for (int32_t c = 0; c < in.channels; ++c) s += w[c] * in.data[static_cast<size_t>(c) * in.planeStride];
    return s;
  }
  const int32_t blocks = plane / 8 * 8;
  float32x4_t acc0 = vdupq_n_f32(0.0f), acc1 = vdupq_n_f32(0.0f);
  for (int32_t c = 0; c < in.channels; ++c) {
    const float* x = in.data + static_cast<size_t>(c) * static_cast<size_t>(in.planeStride);
    const float* wc = w + static_cast<size_t>(c) * static_cast<size_t>(plane);
    for (int32_t i = 0; i < blocks; i += 8) {
      acc0 = vmlaq_f32(acc0, vld1q_f32(wc + i), vld1q_f32(x + i));
      acc1 = vmlaq_f32(acc1, vld1q_f32(wc + i + 4), vld1q_f32(x + i + 4));
    }
    for (int32_t i = blocks; i < plane; ++i) s += wc[i] * x[i];
  }
  return SumLanes(SumLanes(s, acc0), acc1);
}

}  // namespace

int32_t CheckInnerProduct(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t form,
                          const CnnVector* out, int64_t* inputCount) {
  if (in == nullptr || weights == nullptr || bias == nullptr || out == nullptr) return kInnerProductBadShape;
  if (form != kInnerProductPlanar && form != kInnerProductFlat) return kInnerProductBadShape;
  if (out->count != bias->count) return kInnerProductBadShape;
  if (form == kInnerProductFlat) {
    *inputCount = static_cast<const CnnVector*>(in)->count;
  } else {
    const auto* m = static_cast<const FeatureMap*>(in);
    // Two negative sizes would multiply to a plausible positive count, so signs are tested before
    // the product.
    if (m->channels < 0 || m->height < 0 || m->width < 0) return kInnerProductBadShape;
    *inputCount = static_cast<int64_t>(m->channels) * m->height * m->width;
  }
  // Equality with the 32-bit rowLength also makes the kernel's later narrowing of the count exact.
  if (*inputCount != weights->rowLength || out->count != weights->rows) return kInnerProductBadShape;
  return 0;
}

int32_t InnerProductKernel(const void* in, const IpWeights* weights, const CnnVector* bias, int32_t biasTerm,
                           int32_t form, CnnVector* out) {
  int64_t n = 0;
  const int32_t check = CheckInnerProduct(in, weights, bias, form, out, &n);
  if (check != 0) return check;
  for (int32_t o = 0; o < out->count; ++o) {
    // The bias data is read only when biasTerm is 1, but the record and its count must fit in
    // either case.
    const float seed = biasTerm == 1 ? bias->data[o] : 0.0f;
    const float* w = weights->data + static_cast<size_t>(o) * static_cast<size_t>(weights->rowLength);
    out->data[o] = form == kInnerProductFlat
                       ? FlatDot(w, static_cast<const CnnVector*>(in)->data, static_cast<int32_t>(n), seed)
                       : PlanarDot(w, *static_cast<const FeatureMap*>(in), seed);
  }
  return 0;
}

int32_t CpuInnerProductForward(InnerProductArgs* args) {
  // An unknown form selects the flat input here and is then rejected by the kernel's check.
  const void* in = args->form == kInnerProductPlanar ? static_cast<const void*>(&args->input)
                                                     : static_cast<const void*>(&args->inputVector);
  return InnerProductKernel(in, &args->weights, &args->bias, args->biasTerm, args->form, &args->output);
}
