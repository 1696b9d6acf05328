/*
 * Pools planar maps with maximum or average, over sliding windows or over whole planes. The entry
 * chooses between the two by the global flag. Windowed pooling checks the output size, makes a
 * bordered copy when the windows reach past the input, then looks up a row routine for its method,
 * kernel and stride, falling back to the general window code. Row routines produce four outputs
 * per step from small row helpers and finish the row with scalar windows.
 */
#include "face/cnn/kernels/cpu_pooling.h"

#include <cmath>
#include <cstddef>

#include "face/cnn/kernels/aligned_block.h"
#include "face/cnn/kernels/plane_padding.h"
#include "face/cnn/kernels/pool_window_math.h"
#include "face/cnn/kernels/pool_windows.h"
#include "taskpool/neon.h"

namespace {

// Columns 2x + 2 .. 2x + 8 step 2 from the even columns of a pair load and the
// one value after them.
inline float32x4_t NextEven(float32x4_t even, const float* after) { return vextq_f32(even, vld1q_dup_f32(after), 1); }

// The load splits eight floats into even and odd columns, so lane i holds the larger of r[2i] and
// r[2i + 1].
inline float32x4_t RowMax2S2(const float* r) {
  const float32x4x2_t v = vld2q_f32(r);
  return vmaxq_f32(v.val[0], v.val[1]);
}

// Lane i covers r[2i] to r[2i + 2]. The third columns are r[2], r[4], r[6] and r[8], which is why
// one float beyond the pair load is read; it is the last column of the fourth window, so the read
// stays within the windows.
inline float32x4_t RowMax3S2(const float* r) {
  const float32x4x2_t v = vld2q_f32(r);
  return vmaxq_f32(vmaxq_f32(v.val[0], v.val[1]), NextEven(v.val[0], r + 8));
}

inline float32x4_t RowSum2S2(const float* r) {
  const float32x4x2_t v = vld2q_f32(r);
  return vaddq_f32(v.val[0], v.val[1]);
}

inline float32x4_t RowSum3S2(const float* r) {
  const float32x4x2_t v = vld2q_f32(r);
  return vaddq_f32(vaddq_f32(v.val[0], v.val[1]), NextEven(v.val[0], r + 8));
}

// K loads, each shifted by one column, line up so that lane i covers r[i] to r[i + K - 1]. K + 3
// floats are read, exactly the span of four neighbouring windows.
template <int K>
inline float32x4_t RowMaxS1(const float* r) {
  float32x4_t m = vld1q_f32(r);
  for (int j = 1; j < K; ++j) m = vmaxq_f32(m, vld1q_f32(r + j));
  return m;
}

inline float32x4_t RowSum3S1(const float* r) {
  return vaddq_f32(vaddq_f32(vld1q_f32(r), vld1q_f32(r + 1)), vld1q_f32(r + 2));
}

// Rows of a window combined top to bottom with op, each row from rowOp.
template <int K, float32x4_t (*RowOp)(const float*), float32x4_t (*Combine)(float32x4_t, float32x4_t)>
inline float32x4_t Window4(const float* p, int32_t pitch) {
  // Starting from the first row rather than from a constant keeps windows of purely negative
  // values correct under the maximum.
  float32x4_t acc = RowOp(p);
  for (int i = 1; i < K; ++i) acc = Combine(acc, RowOp(p + static_cast<intptr_t>(i) * pitch));
  return acc;
}

// Window4 takes its combining step as a function address, which an intrinsic cannot be relied on
// to have, hence these wrappers.
inline float32x4_t Max4(float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); }
inline float32x4_t Add4(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }

// Output x starts at input column 2x. For outWidth = 7, one vector step writes outputs 0 to 3 from
// columns 0 to 7, and outputs 4 to 6 are computed one window at a time.
void PoolRowMax2x2S2(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<2, RowMax2S2, Max4>(window + 2 * x, pitch);
    vst1q_f32(dst + x, v);
  }
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowMaxAt<2>(window + 2 * x, pitch);
}

void PoolRowMax3x3S2(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<3, RowMax3S2, Max4>(window + 2 * x, pitch);
    vst1q_f32(dst + x, v);
  }
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowMaxAt<3>(window + 2 * x, pitch);
}

void PoolRowMax3x3S1(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<3, RowMaxS1<3>, Max4>(window + x, pitch);
    vst1q_f32(dst + x, v);
  }
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowMaxAt<3>(window + x, pitch);
}

void PoolRowMax5x5S1(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<5, RowMaxS1<5>, Max4>(window + x, pitch);
    vst1q_f32(dst + x, v);
  }
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowMaxAt<5>(window + x, pitch);
}

void PoolRowAverage2x2S2(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  // A quarter is exact in binary, so multiplying by it gives the same result as dividing by 4.
  const float32x4_t quarter = vdupq_n_f32(0.25f);
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<2, RowSum2S2, Add4>(window + 2 * x, pitch);
    vst1q_f32(dst + x, vmulq_f32(v, quarter));
  }
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowSumAt<2>(window + 2 * x, pitch) * 0.25f;
}

void PoolRowAverage3x3S2(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  const float32x4_t ninth = vdupq_n_f32(kAverage3x3S2Group);
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<3, RowSum3S2, Add4>(window + 2 * x, pitch);
    vst1q_f32(dst + x, vmulq_f32(v, ninth));
  }
  // The tail divides by 9 while the groups multiply by a constant, so the last bits of an average
  // may depend on which of the two handles its column.
  for (int32_t x = groups; x < outWidth; ++x) dst[x] = WindowSumAt<3>(window + 2 * x, pitch) / 9.0f;
}

void PoolRowAverage3x3S1(const float* window, int32_t pitch, int32_t outWidth, float* dst) {
  const int32_t groups = outWidth / 4 * 4;
  const float32x4_t ninth = vdupq_n_f32(kAverage3x3S1Group);
  for (int32_t x = 0; x < groups; x += 4) {
    const float32x4_t v = Window4<3, RowSum3S1, Add4>(window + x, pitch);
    vst1q_f32(dst + x, vmulq_f32(v, ninth));
  }
  for (int32_t x = groups; x < outWidth; ++x) {
    // The scaling is done in double precision and rounded to float once, at the end.
    dst[x] = static_cast<float>(static_cast<double>(WindowSumAt<3>(window + x, pitch)) * kAverage3x3S1Rest);
  }
}

// The lookup matches method, kernel and stride exactly. A combination added here is taken away
// from PoolWindows, so its row routine must cover complete rows of any width.
constexpr PoolRowPath kPoolRowPaths[] = {
    {kPoolMax, 2, 2, PoolRowMax2x2S2, PoolRowMax2x2S2_C},
    {kPoolMax, 3, 2, PoolRowMax3x3S2, PoolRowMax3x3S2_C},
    {kPoolMax, 3, 1, PoolRowMax3x3S1, PoolRowMax3x3S1_C},
    {kPoolMax, 5, 1, PoolRowMax5x5S1, PoolRowMax5x5S1_C},
    {kPoolAverage, 2, 2, PoolRowAverage2x2S2, PoolRowAverage2x2S2_C},
    {kPoolAverage, 3, 2, PoolRowAverage3x3S2, PoolRowAverage3x3S2_C},
    {kPoolAverage, 3, 1, PoolRowAverage3x3S1, PoolRowAverage3x3S1_C},
};

// The ceiling rule of the output size: division and ceiling in single
// precision, the + 1 in double precision, then truncated.
int64_t CeilingOutput(int64_t span, int32_t stride) {
  // For a span of 5 and stride 2, 2.5 is rounded up to 3 and gives 4 outputs. A slightly negative
  // span still gives one: width 2 with kernel 3 and stride 2 has span -1, which rounds up to zero
  // steps.
  const float steps = std::ceil(static_cast<float>(span) / static_cast<float>(stride));
  return static_cast<int64_t>(static_cast<double>(steps) + 1.0);
}

}  // namespace

// The result points into a constant table, so it stays valid and must not be freed; null means
// that no row routine fits.
const PoolRowPath* FindPoolRowPath(int32_t method, int32_t kernel, int32_t stride) {
  for (const PoolRowPath& p : kPoolRowPaths) {
    if (p.method == method && p.kernel == kernel && p.stride == stride) return &p;
  }
  return nullptr;
}

float PlaneSum(const float* p, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  float32x4_t acc = vdupq_n_f32(0.0f);
  for (int32_t i = 0; i < blocks; i += 8) {
    acc = vaddq_f32(acc, vld1q_f32(p + i));
    acc = vaddq_f32(acc, vld1q_f32(p + i + 4));
  }
  // Here the lanes are summed before the leftovers. Changing that order could change the rounding
  // of averages.
  float s = 0.0f;
  s += vgetq_lane_f32(acc, 0);
  s += vgetq_lane_f32(acc, 1);
  s += vgetq_lane_f32(acc, 2);
  s += vgetq_lane_f32(acc, 3);
  for (int32_t i = blocks; i < n; ++i) s += p[i];
  return s;
}

// Needs at least one value, since p[0] is read unconditionally. The maximum starts from real plane
// values, so an all-negative plane does not come out as 0.
float PlaneMax(const float* p, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  float m = p[0];
  if (blocks > 0) {
    float32x4_t acc = vmaxq_f32(vld1q_f32(p), vld1q_f32(p + 4));
    for (int32_t i = 8; i < blocks; i += 8) {
      acc = vmaxq_f32(acc, vld1q_f32(p + i));
      acc = vmaxq_f32(acc, vld1q_f32(p + i + 4));
    }
    m = vgetq_lane_f32(acc, 0);
    m = PoolMax(m, vgetq_lane_f32(acc, 1));
    m = PoolMax(m, vgetq_lane_f32(acc, 2));
    m = PoolMax(m, vgetq_lane_f32(acc, 3));
  }
  // Without a full block p[0] is already in m, so the scan starts at 1; otherwise it starts after
  // the last block.
  for (int32_t i = blocks > 0 ? blocks : 1; i < n; ++i) m = PoolMax(m, p[i]);
  return m;
}

int32_t WindowPool(const FeatureMap* in, const PoolParams* params, FeatureMap* out) {
  const int32_t k = params->kernel, s = params->stride;
  if (in->channels != out->channels || k < 1 || s < 1 || in->height < 1 || in->width < 1 || out->height < 1 ||
      out->width < 1) {
    return kPoolBadShape;
  }
  if (in->data == nullptr || out->data == nullptr) return kWindowPoolNoData;
  // A kernel at least as large as the stride leaves no gaps between windows and keeps the last,
  // rounded-up window starting inside the bordered input. Null data is reported before this shape
  // error.
  if (k < s) return kPoolBadShape;

  const ConvPadding& b = params->border;
  const bool bordered = b.enabled == 1;
  const int64_t top = bordered ? b.top : 0, bottom = bordered ? b.bottom : 0;
  const int64_t left = bordered ? b.left : 0, right = bordered ? b.right : 0;
  if (out->height != CeilingOutput(in->height - k + top + bottom, s) ||
      out->width != CeilingOutput(in->width - k + left + right, s)) {
    return kPoolBadShape;
  }
  // The extent the windows really cover. Width 6 with kernel 3, stride 2 and no border gives 3
  // outputs, which need 2 * 2 + 3 = 7 columns, one more than the input has.
  const int64_t needH = static_cast<int64_t>(out->height - 1) * s + k;
  const int64_t needW = static_cast<int64_t>(out->width - 1) * s + k;

  FeatureMap work = *in;
  float* owned = nullptr;
  if (needH > in->height || needW > in->width) {
    ConvPadding margins;
    if (bordered) {
      // Top and left stay as requested because they fix where the windows start; bottom and right
      // grow to the needed extent. Width 6 with margins of 1, kernel 3 and stride 2 gives 4
      // outputs and needs 9 columns, so the right margin becomes 9 - 1 - 6 = 2.
      margins = {b.top,        static_cast<int32_t>(needH - b.top - in->height),
                 b.left,       static_cast<int32_t>(needW - b.left - in->width),
                 b.borderMode, 1,
                 b.value};
    } else {
      // Without a border the missing rows and columns repeat the edge. That leaves a maximum
      // unchanged, while an average counts the edge values again.
      margins = {0,
                 static_cast<int32_t>(needH - in->height),
                 0,
                 static_cast<int32_t>(needW - in->width),
                 kBorderReplicate,
                 1,
                 0.0f};
    }
    const int32_t result = MakeBorderedCopy(in, &margins, &work);
    // A failed allocation is reported as kPadNoData; other failures keep their code.
    if (result != 0) return result == kConvNoMemory ? kPadNoData : result;
    // Set only for a copy made here. Otherwise work still points at the caller's data, which must
    // not be freed.
    owned = work.data;
  }

  int32_t result = 0;
  if (const PoolRowPath* path = FindPoolRowPath(params->method, k, s)) {
    for (int32_t c = 0; c < out->channels; ++c) {
      const float* plane = work.data + static_cast<size_t>(c) * static_cast<size_t>(work.planeStride);
      float* dst = out->data + static_cast<size_t>(c) * static_cast<size_t>(out->planeStride);
      for (int32_t y = 0; y < out->height; ++y) {
        // Rows are packed, so output row y starts y * s rows down the working plane, and the pitch
        // is the bordered width rather than the input's.
        path->vector(plane + static_cast<size_t>(y) * s * work.width, work.width, out->width,
                     dst + static_cast<size_t>(y) * out->width);
      }
    }
  } else {
    result = PoolWindows(&work, params, out);
  }
  AlignedFree16(owned);
  return result;
}

int32_t GlobalPool(const FeatureMap* in, const PoolParams* params, void* out) {
  if (in->height < 1 || in->width < 1) return kPoolBadShape;
  const int64_t n = static_cast<int64_t>(in->height) * in->width;
  // The plane helpers take a 32-bit count, so a larger plane is refused before the narrowing
  // below.
  if (n > INT32_MAX) return kPoolBadShape;
  float* values;
  int32_t count;
  size_t stride;
  // vectorOutput decides what out is cast to, so the caller must pass the matching record. A
  // vector gets adjacent values; a map gets one value at the start of each plane, planeStride
  // apart.
  if (params->vectorOutput != 0) {
    auto* v = static_cast<CnnVector*>(out);
    values = v->data;
    count = v->count;
    stride = 1;
  } else {
    auto* m = static_cast<FeatureMap*>(out);
    values = m->data;
    count = m->channels;
    stride = static_cast<size_t>(m->planeStride);
  }
  if (count != in->channels) return kPoolBadShape;
  if (in->data == nullptr || values == nullptr) return kGlobalPoolNoData;
  if (params->method != kPoolMax && params->method != kPoolAverage) return 0;
  for (int32_t c = 0; c < in->channels; ++c) {
    const float* plane = in->data + static_cast<size_t>(c) * static_cast<size_t>(in->planeStride);
    const int32_t size = static_cast<int32_t>(n);
    values[static_cast<size_t>(c) * stride] =
        params->method == kPoolMax ? PlaneMax(plane, size) : PlaneSum(plane, size) / static_cast<float>(size);
  }
  return 0;
}

int32_t CpuPoolingForward(PoolLayerArgs* args) {
  if (args->params.global == 1) {
    void* out = args->params.vectorOutput != 0 ? static_cast<void*>(&args->globalVector)
                                               : static_cast<void*>(&args->globalOutput);
    return GlobalPool(&args->input, &args->params, out);
  }
  return WindowPool(&args->input, &args->params, &args->output);
}
