// Row kernels of the area downscale. Box sums are exact integer sums whatever
// the box size. A NEON kernel handles a multiple of its step; its _Any_NEON
// wrapper runs it on the bulk and the scalar twin on the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// Column sums: sums[c] = sum of src[r * pitch + c] over rows 0 <= r < rows.
void AreaSumColumns_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);
void AreaSumColumns_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);  // count % 16
void AreaSumColumns_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);

// Running sums with a stride of S (1, or 2 for interleaved pairs): out[k] = 0
// for k < S and out[k + S] = out[k] + in[k] for k < count, so that the sum of
// in[a .. b) (in steps of S) is out[b] - out[a]. The sums wrap modulo 2^32;
// differences of boxes below 2^32 stay exact.
template <int S>
void AreaRunningSums_C(const uint32_t* in, uint32_t* out, int count);
template <int S>
void AreaRunningSums_NEON(const uint32_t* in, uint32_t* out, int count);  // count % 4
template <int S>
void AreaRunningSums_Any_NEON(const uint32_t* in, uint32_t* out, int count);

// Sums of boxes K columns wide side by side from column 0:
// sums[i] = sum of src[r * pitch + K * i + k] over r < rows, k < K.
// K is 2, 4, 8 or 16.
template <int K>
void AreaSumUniformBoxes_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);
template <int K>
void AreaSumUniformBoxes_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums,
                              int count);  // count % (64 / K)
template <int K>
void AreaSumUniformBoxes_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);

// The same for boxes of K interleaved pairs from pair 0: first[i] and
// second[i] sum the first and the second bytes of box i. K is 2 or 4.
template <int K>
void AreaSumUniformPairBoxes_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                               int count);
template <int K>
void AreaSumUniformPairBoxes_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                                  int count);  // count % (16 / K)
template <int K>
void AreaSumUniformPairBoxes_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* first, uint32_t* second,
                                      int count);

// The average of a box in the two narrower paths: the sum in single precision
// times `recip` (1.0 / the pixel count, computed in double precision and
// rounded to single), truncated toward zero, then limited to 255.
inline uint8_t AreaScaledAverage(uint32_t sum, float recip) {
  const float v = static_cast<float>(sum) * recip;
  const uint32_t t = static_cast<uint32_t>(v);  // v >= 0: truncation toward zero
  return static_cast<uint8_t>(t < 255 ? t : 255);
}

// out[i] = AreaScaledAverage(sums[i], recip[i]).
void AreaScaledAverages_C(const uint32_t* sums, const float* recip, int count, uint8_t* out);
void AreaScaledAverages_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out);  // count % 8
void AreaScaledAverages_Any_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out);

// Interleaved: out[2i] from first[i], out[2i + 1] from second[i].
void AreaScaledPairAverages_C(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                              uint8_t* out);
void AreaScaledPairAverages_NEON(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                                 uint8_t* out);  // count % 8
void AreaScaledPairAverages_Any_NEON(const uint32_t* first, const uint32_t* second, const float* recip, int count,
                                     uint8_t* out);
