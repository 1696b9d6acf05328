// The per-pixel steps of the guided filters over whole planes. Steps that
// follow a box mean run in the mean's epilogue, on rows still in the cache;
// each value is rounded exactly as it would be through planes of its own.
// Guide and source planes are one-channel 8U, every other plane one-channel
// 32F of the same size; k is the box side (2 * radius + 1), borders mirrored.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx/mat.h"

namespace qvx {

// out (created) = mean(plane) of an 8U or 32F plane.
void meanOf8U(const Mat& plane, int32_t k, Mat& out);
void meanOfFloat(const Mat& plane, int32_t k, Mat& out);

// out (created) = mean(a * b) - ma * mb, the covariance of two 8-bit planes
// from their means; with `regulariser` (a variance, a equal to b) out =
// (mean(a * a) + e) - ma * ma.
void covarianceTerm(const Mat& a, const Mat& b, const Mat& ma, const Mat& mb, int32_t k, Mat& out);
void regularisedVariance(const Mat& a, const Mat& ma, float e, int32_t k, Mat& out);

// out (created) = 1 / ((mean(a * a) + e) - ma * ma): the one-channel inverse.
void inverseVariance(const Mat& a, const Mat& ma, float e, int32_t k, Mat& out);

// The six planes of symmetric 3 x 3 matrices, entries (0,0), (0,1), (1,1),
// (0,2), (1,2), (2,2), become their inverses: cofactors times 1 / determinant,
// or the cofactors alone where the determinant is within 1e-6 of zero.
// The double form computes in double precision; the single form in single
// precision, taking the reciprocal of groups of four pixels from the
// reciprocal estimate refined by two Newton-Raphson steps (pixels are counted
// along the row, or along the whole plane when the planes are continuous).
void invertSymmetric3Double(std::vector<Mat>& terms);
void invertSymmetric3Single(std::vector<Mat>& terms);

// The single-precision reciprocal estimate of the ARMv7 NEON instruction
// (VRECPE.F32): about 8 bits.
float reciprocalEstimate(float x);

// The unaveraged fit of source plane p to a one-channel guide:
// t (created) = (mean(guide * p) - m * mp) * inverse, and mp = mp - t * m.
void fitOneChannel(const Mat& guide, const Mat& p, const Mat& m, const Mat& inverse, int32_t k, Mat& mp, Mat& t);

// The same for three guide channels from their covariances with p:
// t_k (created) = cov_0 * T(0,k) + cov_1 * T(1,k) + cov_2 * T(2,k), and
// mp = mp - (t_0 * m_0 + t_1 * m_1 + t_2 * m_2).
void fitThreeChannels(const std::vector<Mat>& cov, const std::vector<Mat>& inverse, const std::vector<Mat>& m, Mat& mp,
                      std::vector<Mat>& t);

// dst (8U, created rows x cols) = b + sum of a[k] * guide[k], plus 0.5,
// truncated and saturated (NaN gives 0), with b and a[k] planes of dst's size.
void applyLinearModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                      const Mat& b);

// The same with b = mean(b0), taken in the box's epilogue.
void applyMeanModel(const Mat& b0, int32_t k, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a);

// The same with b and a[k] enlarged bilinearly to rows x cols first, exactly
// as resize by size with INTER_LINEAR enlarges them, row by row.
void applyEnlargedModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                        const Mat& b);

}  // namespace qvx
