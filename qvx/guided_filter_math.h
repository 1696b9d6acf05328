// Per-pixel steps of the guided filters, each over whole planes in row
// stripes. Planes are single-channel; float planes are 32F, guide and source
// planes 8U.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/mat.h"

namespace qvx {

// product (16U, created) = a * b of two 8-bit planes, exact.
void multiplyPlanes(const Mat& a, const Mat& b, Mat& product);

// x = x - a * b.
void subtractProduct(Mat& x, const Mat& a, const Mat& b);

// x = (x + e) - m * m: a variance with its regulariser.
void regulariseVariance(Mat& x, float e, const Mat& m);

// out (created) = a * b.
void multiplyFloat(const Mat& a, const Mat& b, Mat& out);

// out (created) = a0 * b0 + a1 * b1 + a2 * b2.
void sumOfThreeProducts(const Mat* a[3], const Mat* b[3], Mat& out);

// x = x - t0 * m0 (one channel) or x - (t0 * m0 + t1 * m1 + t2 * m2).
void subtractModel(Mat& x, const std::vector<Mat>& t, const std::vector<Mat>& m);

// x = 1 / x.
void invertInPlace(Mat& x);

// The six planes of symmetric 3 x 3 matrices, entries (0,0), (0,1), (1,1),
// (0,2), (1,2), (2,2), become their inverses: cofactors times 1 / determinant,
// or the cofactors alone where the determinant is within 1e-6 of zero.
// The double form computes in double precision; the single form in single
// precision, taking the reciprocal of groups of four pixels from the
// reciprocal estimate refined by two Newton-Raphson steps.
void invertSymmetric3Double(std::vector<Mat>& terms);
void invertSymmetric3Single(std::vector<Mat>& terms);

// The single-precision reciprocal estimate of the ARMv7 NEON instruction
// (VRECPE.F32): about 8 bits.
float reciprocalEstimate(float x);

// dst (8U, created rows x cols) = b + sum of a[k] * guide[k], plus 0.5,
// truncated and saturated (NaN gives 0).
void applyLinearModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                      const Mat& b);

}  // namespace qvx
