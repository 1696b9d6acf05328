// Row kernels of the area downscale. Box sums are exact integer sums whatever
// the box size. A NEON kernel handles a multiple of its step; its _Any_NEON
// wrapper runs it on the bulk and the scalar twin on the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// sums[c] = sum of src[r * pitch + c] over rows 0 <= r < rows, for c < count.
void AreaSumColumns_C(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);
void AreaSumColumns_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);  // count % 16
void AreaSumColumns_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, uint32_t* sums, int count);

// The average of a box in the two narrower paths: the sum in single precision
// times `recip` (1.0 / the pixel count, computed in double precision and
// rounded to single), truncated toward zero, then limited to 255.
inline uint8_t AreaScaledAverage(uint32_t sum, float recip) {
  const float v = static_cast<float>(sum) * recip;
  const uint32_t t = static_cast<uint32_t>(v);  // v >= 0: truncation toward zero
  return static_cast<uint8_t>(t < 255 ? t : 255);
}

// Box i covers sums[bounds[i] - origin .. bounds[i + 1] - origin - 1];
// out[i] = AreaScaledAverage(its sum, recip[i]), for i < count.
void AreaAverageBoxes_C(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip, int count,
                        uint8_t* out);
// count % 8 == 0, boxes at most MaxWidth wide, and sums readable MaxWidth
// entries past every box start.
template <int MaxWidth>
void AreaAverageBoxes_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                           int count, uint8_t* out);
template <int MaxWidth>
void AreaAverageBoxes_Any_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                               int count, uint8_t* out);

// Boxes of one width K side by side: box i covers sums[K * i .. K * i + K - 1].
template <int K>
void AreaAverageUniformBoxes_C(const uint32_t* sums, const float* recip, int count, uint8_t* out);
template <int K>
void AreaAverageUniformBoxes_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out);  // count % 8
template <int K>
void AreaAverageUniformBoxes_Any_NEON(const uint32_t* sums, const float* recip, int count, uint8_t* out);

// Interleaved pairs: box i covers pairs bounds[i] - origin .. bounds[i + 1] -
// origin - 1 of sums (first byte at 2p, second at 2p + 1); out[2i] and
// out[2i + 1] are the averages of its first and second bytes.
void AreaAveragePairBoxes_C(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                            int count, uint8_t* out);
template <int MaxWidth>
void AreaAveragePairBoxes_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                               int count, uint8_t* out);  // count % 8, sums readable 2 x MaxWidth past each start
template <int MaxWidth>
void AreaAveragePairBoxes_Any_NEON(const uint32_t* sums, int32_t origin, const int32_t* bounds, const float* recip,
                                   int count, uint8_t* out);

// The sum of a whole box of `width` bytes by `rows` rows (the widest path).
uint64_t AreaBoxSum_C(const uint8_t* src, ptrdiff_t pitch, int rows, int width);
uint64_t AreaBoxSum_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, int width);

// The same for `pairs` interleaved pairs: the sums of their first and of their
// second bytes.
void AreaPairBoxSum_C(const uint8_t* src, ptrdiff_t pitch, int rows, int pairs, uint64_t* first, uint64_t* second);
void AreaPairBoxSum_Any_NEON(const uint8_t* src, ptrdiff_t pitch, int rows, int pairs, uint64_t* first,
                             uint64_t* second);
