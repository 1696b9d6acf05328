// The small transform module of the correlation-filter tracker: an in-place
// radix-2 complex FFT in one dimension, the two-dimensional forward and
// inverse transforms on it for sides of 32, 64 and 128, and the element-wise
// complex products and quotient. All arithmetic on the data is single
// precision, so results are the same on every host.
#pragma once

#include <cstdint>

struct Complex {
  float re;
  float im;
};

// Result codes of the transforms.
constexpr int32_t kFftOk = 0;
constexpr int32_t kFftBadSize = 2;  // a side that is not 2^log2 (32, 64 or 128 for Fft2d), or a null array

// Entry i of the table for n = 2^log2n (log2n 5, 6 or 7) is i with its
// log2n bits reversed; null for any other log2n.
const int32_t* BitReverseTable(int32_t log2n);

// The forward DFT X_k = sum_j x_j exp(-2 pi i j k / n), without scaling, of
// data given in bit-reversed order; the result is in natural order. n must be
// 2^log2n with log2n at most 7.
int32_t FftRadix2(int32_t n, int32_t log2n, Complex* data);

// Transforms a row-major rows x cols array in place: rows first, then
// columns. inverse 0 is the forward transform (negative exponent, no
// scaling), 1 the inverse including the division by rows * cols. scratch holds
// max(rows, cols) values. Sides must be 32, 64 or 128.
int32_t Fft2d(int32_t rows, int32_t cols, int32_t log2Rows, int32_t log2Cols, Complex* data, Complex* scratch,
              int32_t inverse);

// out = a * b.
void ComplexMul(float aRe, float aIm, float bRe, float bIm, Complex* out);
// out = a / b, with no guard for b = 0.
void ComplexDiv(float aRe, float aIm, float bRe, float bIm, Complex* out);
// out = a * conj(b).
void ComplexMulConj(float aRe, float aIm, float bRe, float bIm, Complex* out);
// out[i] = in[i].re for i < n.
void ComplexRealParts(const Complex* in, float* out, int32_t n);
