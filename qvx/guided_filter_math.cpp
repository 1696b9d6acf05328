/*
 * Carries out the arithmetic of guided filtering on whole planes, from local statistics to the
 * 8-bit result. Box means of pixel products are turned into variances, covariances or fitted
 * slopes row by row, in the callback that receives each finished row of means. The steps depend on
 * each other: plain means come first, then the variances and covariances that subtract them, then
 * the inverses, then the fit. The fit replaces the source mean by the model's offset, which the
 * apply functions add to slope times guide, either directly, after another mean, or after
 * enlargement.
 */
#include "qvx/guided_filter_math.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "qvx/box_mean.h"
#include "qvx/linear_sampler.h"
#include "qvx/row_stripes.h"

namespace qvx {
namespace {

Mat& newPlane(Mat& out, const Mat& like) { return out.create(like.rows, like.cols, QVX_32FC1, 0); }

// Runs fn(y) for every row of a rows x cols plane, in row stripes.
template <typename Fn>
void forEachRow(int32_t rows, int32_t cols, Fn&& fn) {
  forEachRowStripe(rows, cols, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) fn(y);
  });
}

// Box means of a source into `out`, then `finish(y, row of out)`.
template <typename Finish>
struct MeansThen {
  // No scratch row is needed: row() hands out the row of `out` itself, so the means land there and
  // finish_ rewrites them in place.
  static constexpr bool kScratch = false;
  Mat& out;
  Finish finish_;
  float* row(int32_t y, float*) const { return out.ptr<float>(y); }
  void finish(int32_t y, float* means) const { finish_(y, means); }
};
template <typename Finish>
MeansThen<Finish> meansThen(Mat& out, Finish finish) {
  return MeansThen<Finish>{out, finish};
}

template <typename Epilogue>
void meansOfProducts(const Mat& a, const Mat& b, int32_t k, const Epilogue& epilogue) {
  // 255 * 255 = 65025 is the largest product two 8-bit pixels can give, and so the bound for the
  // integer sums.
  boxMeansOfIntegers(ProductSource{a, b}, 255 * 255, a.rows, a.cols, k, k, BORDER_REFLECT, epilogue);
}

void subtractProductRow(float* __restrict x, const float* __restrict a, const float* __restrict b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] - a[i] * b[i];
}

// On entry x holds mean(a * a). Pixels 2 and 4 give x = 10 and m = 3, so with e = 0.5 the result
// is 10.5 - 9 = 1.5. The brackets fix the order of rounding; regrouping can change the last bits.
void regulariseRow(float* __restrict x, float e, const float* __restrict m, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = (x[i] + e) - m[i] * m[i];
}

// In a flat area x is about m * m, so e alone keeps the divisor away from zero. With x = 10, m = 3
// and e = 1 the result is 1 / (11 - 9) = 0.5.
void inverseVarianceRow(float* __restrict x, float e, const float* __restrict m, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = 1.0f / ((x[i] + e) - m[i] * m[i]);
}

// On entry t holds mean(guide * p) and mp holds mean(p); on return they hold slope and offset. For
// guide 2, 4 and p 4, 8: t = 20, m = 3, mp = 6, so cov = 2. An inverse of 0.5 gives slope 1 and
// offset 6 - 3 = 3, where an inverse of 1 (e = 0) would give 2 and 0.
void fitOneRow(float* __restrict t, float* __restrict mp, const float* __restrict m, const float* __restrict inverse,
               int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float cov = t[i] - m[i] * mp[i];
    const float ti = cov * inverse[i];
    t[i] = ti;
    // Comes last because cov above needs the mean of p, which this line overwrites.
    mp[i] = mp[i] - ti * m[i];
  }
}

// One row of each plane the three-channel fit uses. `inverse` has the order of SymmetricRows::s,
// and mp is both read and written.
struct ThreeRows {
  const float* cov[3];
  const float* inverse[6];
  const float* m[3];
  float* mp;
  float* t[3];
};

void fitThreeRow(const ThreeRows& r, int32_t n) {
  const float* __restrict c0 = r.cov[0];
  const float* __restrict c1 = r.cov[1];
  const float* __restrict c2 = r.cov[2];
  const float* __restrict m0 = r.m[0];
  const float* __restrict m1 = r.m[1];
  const float* __restrict m2 = r.m[2];
  float* __restrict t0 = r.t[0];
  float* __restrict t1 = r.t[1];
  float* __restrict t2 = r.t[2];
  float* __restrict mp = r.mp;
  const float* __restrict s00 = r.inverse[0];
  const float* __restrict s01 = r.inverse[1];
  const float* __restrict s11 = r.inverse[2];
  const float* __restrict s02 = r.inverse[3];
  const float* __restrict s12 = r.inverse[4];
  const float* __restrict s22 = r.inverse[5];
  for (int32_t i = 0; i < n; ++i) {
    // Row vector times symmetric matrix: s01, s02 and s12 each stand for two mirrored entries, so
    // six planes serve all nine.
    const float a0 = (c0[i] * s00[i] + c1[i] * s01[i]) + c2[i] * s02[i];
    const float a1 = (c0[i] * s01[i] + c1[i] * s11[i]) + c2[i] * s12[i];
    const float a2 = (c0[i] * s02[i] + c1[i] * s12[i]) + c2[i] * s22[i];
    t0[i] = a0;
    t1[i] = a1;
    t2[i] = a2;
    mp[i] = mp[i] - ((a0 * m0[i] + a1 * m1[i]) + a2 * m2[i]);
  }
}

struct SymmetricRows {
  float* s[6];  // (0,0), (0,1), (1,1), (0,2), (1,2), (2,2)
};

void invertSymmetricDoubleRow(const SymmetricRows& rows, int32_t n) {
  float* __restrict p00 = rows.s[0];
  float* __restrict p01 = rows.s[1];
  float* __restrict p11 = rows.s[2];
  float* __restrict p02 = rows.s[3];
  float* __restrict p12 = rows.s[4];
  float* __restrict p22 = rows.s[5];
  // The float constant widened, not the double 1e-6, so the threshold has the same value as in the
  // single-precision form.
  const double tiny = static_cast<double>(1e-6f);
  for (int32_t i = 0; i < n; ++i) {
    // All six entries are copied first, since the results overwrite the same planes.
    const double s00 = p00[i], s01 = p01[i], s11 = p11[i], s02 = p02[i], s12 = p12[i], s22 = p22[i];
    const double c00 = s11 * s22 - s12 * s12;
    const double c01 = s02 * s12 - s01 * s22;
    const double c02 = s01 * s12 - s11 * s02;
    const double c11 = s00 * s22 - s02 * s02;
    const double c12 = s01 * s02 - s00 * s12;
    const double c22 = s00 * s11 - s01 * s01;
    // Expansion along the first row, reusing its cofactors. For a diagonal of 2, 2, 2: c00 = 4, d
    // = 8, g = 0.125, and the new (0,0) entry is 0.5.
    const double d = c00 * s00 + c01 * s01 + c02 * s02;
    // A NaN determinant fails the comparison too and takes the factor 1.
    const double g = std::fabs(d) > tiny ? 1 / d : 1.0;
    p00[i] = static_cast<float>(c00 * g);
    p01[i] = static_cast<float>(c01 * g);
    p11[i] = static_cast<float>(c11 * g);
    p02[i] = static_cast<float>(c02 * g);
    p12[i] = static_cast<float>(c12 * g);
    p22[i] = static_cast<float>(c22 * g);
  }
}

// Two Newton-Raphson steps from the estimate: r * (2 - d * r), twice.
float refinedReciprocal(float d) {
  float r = reciprocalEstimate(d);
  // Each step squares the relative error: for d = 1 the estimate 0.998047 is off by 1/512, after
  // one step by about 4e-6, and after two by less than a float can show.
  r = r * (2.0f - d * r);
  r = r * (2.0f - d * r);
  return r;
}

// Pixels [0, grouped) of the run take the refined estimate, the rest division.
void invertSymmetricSingleRow(const SymmetricRows& rows, int32_t n, int32_t grouped) {
  for (int32_t i = 0; i < n; ++i) {
    const float s00 = rows.s[0][i], s01 = rows.s[1][i], s11 = rows.s[2][i];
    const float s02 = rows.s[3][i], s12 = rows.s[4][i], s22 = rows.s[5][i];
    const float c00 = s11 * s22 - s12 * s12;
    const float c01 = s02 * s12 - s01 * s22;
    const float c02 = s01 * s12 - s11 * s02;
    const float c11 = s00 * s22 - s02 * s02;
    const float c12 = s01 * s02 - s00 * s12;
    const float c22 = s00 * s11 - s01 * s01;
    const float d = (c00 * s00 + c01 * s01) + c02 * s02;
    const float reciprocal = i < grouped ? refinedReciprocal(d) : 1.0f / d;
    // For d = 0 the refined value is NaN, from zero times infinity, but this test then discards it
    // and takes 1.
    const float g = std::fabs(d) > 1e-6f ? reciprocal : 1.0f;
    rows.s[0][i] = c00 * g;
    rows.s[1][i] = c01 * g;
    rows.s[2][i] = c11 * g;
    rows.s[3][i] = c02 * g;
    rows.s[4][i] = c12 * g;
    rows.s[5][i] = c22 * g;
  }
}

bool allContinuous(const std::vector<Mat>& planes) {
  for (const Mat& m : planes) {
    if (!m.isContinuous()) return false;
  }
  return true;
}

// Rounds half up, truncating, and saturates to 0..255; NaN gives 0.
inline uint8_t roundToByte(float q) {
  float v = q + 0.5f;
  // Written so that NaN fails the comparison and becomes 0. Both limits must apply before the
  // cast, because converting an out-of-range float to an integer is undefined. 99.5 gives 100, and
  // -3 gives 0.
  v = v > 0 ? v : 0;
  v = v < 255 ? v : 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

void applyRow1(const float* __restrict b, const float* __restrict a0, const uint8_t* __restrict i0,
               uint8_t* __restrict out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) out[x] = roundToByte(b[x] + a0[x] * static_cast<float>(i0[x]));
}

void applyRow3(const float* __restrict b, const float* __restrict a0, const uint8_t* __restrict i0,
               const float* __restrict a1, const uint8_t* __restrict i1, const float* __restrict a2,
               const uint8_t* __restrict i2, uint8_t* __restrict out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const float q = ((b[x] + a0[x] * static_cast<float>(i0[x])) + a1[x] * static_cast<float>(i1[x])) +
                    a2[x] * static_cast<float>(i2[x]);
    out[x] = roundToByte(q);
  }
}

// One output row from rows of b and of every a[k].
void applyRow(int32_t y, const float* b, const float* const* a, const std::vector<Mat>& guide, Mat& dst) {
  // Any guide count other than 1 is taken as three, so `guide` and `a` must then have three
  // entries each.
  if (guide.size() == 1) return applyRow1(b, a[0], guide[0].ptr(y), dst.ptr(y), dst.cols);
  applyRow3(b, a[0], guide[0].ptr(y), a[1], guide[1].ptr(y), a[2], guide[2].ptr(y), dst.ptr(y), dst.cols);
}

}  // namespace

void meanOf8U(const Mat& plane, int32_t k, Mat& out) {
  newPlane(out, plane);
  boxMeansOfIntegers(PlaneSource<uint8_t>{plane}, 255, plane.rows, plane.cols, k, k, BORDER_REFLECT, StoreMeans{out});
}

void meanOfFloat(const Mat& plane, int32_t k, Mat& out) {
  // A header of its own for reading: if plane and out are the same object, create on out leaves
  // this one unchanged.
  const Mat source(plane);
  newPlane(out, source);
  boxMeans<float, float>(PlaneSource<float>{source}, source.rows, source.cols, k, k, BORDER_REFLECT, StoreMeans{out});
}

// ma and mb must already hold the means of a and b for the same k. They must not share memory with
// out, which is overwritten row by row while they are still being read.
void covarianceTerm(const Mat& a, const Mat& b, const Mat& ma, const Mat& mb, int32_t k, Mat& out) {
  newPlane(out, a);
  meansOfProducts(a, b, k, meansThen(out, [&](int32_t y, float* row) {
                    subtractProductRow(row, ma.ptr<float>(y), mb.ptr<float>(y), out.cols);
                  }));
}

void regularisedVariance(const Mat& a, const Mat& ma, float e, int32_t k, Mat& out) {
  newPlane(out, a);
  meansOfProducts(a, a, k,
                  meansThen(out, [&](int32_t y, float* row) { regulariseRow(row, e, ma.ptr<float>(y), out.cols); }));
}

void inverseVariance(const Mat& a, const Mat& ma, float e, int32_t k, Mat& out) {
  newPlane(out, a);
  meansOfProducts(
      a, a, k, meansThen(out, [&](int32_t y, float* row) { inverseVarianceRow(row, e, ma.ptr<float>(y), out.cols); }));
}

void invertSymmetric3Double(std::vector<Mat>& terms) {
  forEachRow(terms[0].rows, terms[0].cols, [&](int32_t y) {
    SymmetricRows rows;
    for (int k = 0; k < 6; ++k) rows.s[k] = terms[static_cast<size_t>(k)].ptr<float>(y);
    invertSymmetricDoubleRow(rows, terms[0].cols);
  });
}

void invertSymmetric3Single(std::vector<Mat>& terms) {
  const int32_t rows = terms[0].rows;
  const int32_t cols = terms[0].cols;
  // Continuous planes are one row of rows * cols pixels: only the last few
  // pixels of the whole plane fall outside the groups of four.
  const bool oneRow = allContinuous(terms);
  const int64_t total = static_cast<int64_t>(rows) * cols;
  forEachRowStripe(rows, cols, [&](int32_t y0, int32_t y1) {
    SymmetricRows run;
    if (oneRow) {
      for (int k = 0; k < 6; ++k) run.s[k] = terms[static_cast<size_t>(k)].ptr<float>(y0);
      const int64_t first = static_cast<int64_t>(y0) * cols;
      // How many pixels from this stripe's start still belong to full groups of four in the plane.
      // For 3 rows of 5, 12 of 15 pixels do; a stripe starting at row 2 has first = 10, so 2
      // pixels take the estimate and 3 the division. The split thus doesn't depend on where
      // stripes begin.
      const int64_t grouped = std::min<int64_t>(std::max<int64_t>(total - total % 4 - first, 0), INT32_MAX);
      invertSymmetricSingleRow(run, (y1 - y0) * cols, static_cast<int32_t>(grouped));
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      for (int k = 0; k < 6; ++k) run.s[k] = terms[static_cast<size_t>(k)].ptr<float>(y);
      // With gaps between rows the groups restart on each row: of 5 columns, 4 take the estimate
      // and 1 the division.
      invertSymmetricSingleRow(run, cols, cols - cols % 4);
    }
  });
}

float reciprocalEstimate(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  const uint32_t sign = bits & 0x80000000u;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  uint32_t result;
  if (exponent == 0xFF) {
    result = fraction != 0 ? 0x7FC00000u : sign;  // NaN stays NaN, infinity gives zero
  } else if (exponent == 0) {
    result = sign | 0x7F800000u;  // zero and flushed subnormals give infinity
  } else if (exponent >= 253) {
    result = sign;  // the reciprocal would be subnormal: flushed to zero
  } else {
    // The significand scaled into [0.5, 1), taken in steps of 1/512 and
    // answered by the reciprocal of the step's middle in steps of 1/256.
    const double a = 0.5 + fraction / 16777216.0;
    const int32_t q = static_cast<int32_t>(a * 512.0);
    const double r = 1.0 / ((q + 0.5) / 512.0);
    // For x = 1: a = 0.5, q = 256, r is about 1.996 and s = 511.
    const uint32_t s = static_cast<uint32_t>(256.0 * r + 0.5);
    // s runs from 256 to 511; taking off 256 removes the implied leading bit and leaves eight
    // fraction bits. As x is a * 2^(exponent - 126), the result's exponent field is 253 -
    // exponent. For x = 1 that is 126, which gives 511 / 512 = 0.998047.
    result = sign | ((253 - exponent) << 23) | ((s - 256) << 15);
  }
  float estimate;
  std::memcpy(&estimate, &result, sizeof(estimate));
  return estimate;
}

// mp must hold mean(p) on entry and serves for one fit only, since it leaves as the offset. m and
// inverse come from the same guide and k.
void fitOneChannel(const Mat& guide, const Mat& p, const Mat& m, const Mat& inverse, int32_t k, Mat& mp, Mat& t) {
  newPlane(t, p);
  meansOfProducts(guide, p, k, meansThen(t, [&](int32_t y, float* row) {
                    fitOneRow(row, mp.ptr<float>(y), m.ptr<float>(y), inverse.ptr<float>(y), t.cols);
                  }));
}

void fitThreeChannels(const std::vector<Mat>& cov, const std::vector<Mat>& inverse, const std::vector<Mat>& m, Mat& mp,
                      std::vector<Mat>& t) {
  t.resize(3);
  // The slopes go to planes separate from cov, because each of the three needs all three
  // covariances of its pixel.
  for (Mat& plane : t) newPlane(plane, mp);
  forEachRow(mp.rows, mp.cols, [&](int32_t y) {
    ThreeRows r;
    for (int i = 0; i < 3; ++i) {
      r.cov[i] = cov[static_cast<size_t>(i)].ptr<float>(y);
      r.m[i] = m[static_cast<size_t>(i)].ptr<float>(y);
      r.t[i] = t[static_cast<size_t>(i)].ptr<float>(y);
    }
    for (int i = 0; i < 6; ++i) r.inverse[i] = inverse[static_cast<size_t>(i)].ptr<float>(y);
    r.mp = mp.ptr<float>(y);
    fitThreeRow(r, mp.cols);
  });
}

void applyLinearModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                      const Mat& b) {
  dst.create(rows, cols, QVX_8UC1, 0);
  forEachRow(rows, cols, [&](int32_t y) {
    // Room for three slopes, so `a` may have at most three planes, one for each guide plane.
    const float* coefficients[3];
    for (size_t k = 0; k < a.size(); ++k) coefficients[k] = a[k].ptr<float>(y);
    applyRow(y, b.ptr<float>(y), coefficients, guide, dst);
  });
}

namespace {

// The means of b0 go to a scratch row, and from there straight into the
// model's output row.
struct ApplyToMeans {
  static constexpr bool kScratch = true;
  const std::vector<Mat>& guide;
  const std::vector<Mat>& a;
  Mat& dst;
  float* row(int32_t, float* scratch) const { return scratch; }
  void finish(int32_t y, float* b) const {
    const float* coefficients[3];
    for (size_t k = 0; k < a.size(); ++k) coefficients[k] = a[k].ptr<float>(y);
    applyRow(y, b, coefficients, guide, dst);
  }
};

}  // namespace

void applyMeanModel(const Mat& b0, int32_t k, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a) {
  // The output takes its size from b0, so the guide and slope planes must have that size too.
  dst.create(b0.rows, b0.cols, QVX_8UC1, 0);
  boxMeans<float, float>(PlaneSource<float>{b0}, b0.rows, b0.cols, k, k, BORDER_REFLECT, ApplyToMeans{guide, a, dst});
}

void applyEnlargedModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                        const Mat& b) {
  dst.create(rows, cols, QVX_8UC1, 0);
  // The sampling of resize by size: inverse scales small / full, centres
  // aligned. Every plane has the small size, so the samplers differ only in
  // their source.
  const double invX = static_cast<double>(b.cols) / cols;
  const double invY = static_cast<double>(b.rows) / rows;
  const size_t planes = a.size() + 1;  // the a[k], then b
  std::optional<LinearSampler<float>> samplers[4];
  for (size_t k = 0; k < planes; ++k) {
    // Maps output centres to small-plane centres. Enlarging 50 columns to 200 gives invX = 0.25
    // and a start of -0.375, so output column 3 samples at 0.375.
    samplers[k].emplace(k < a.size() ? a[k] : b, cols, 0.5 * invX - 0.5, 0.5 * invY - 0.5, invX, invY);
  }
  forEachRowStripe(rows, cols, [&](int32_t y0, int32_t y1) {
    // Cursors and row buffers are made per stripe, so stripes share only the samplers.
    std::optional<LinearSampler<float>::Cursor> cursors[4];
    for (size_t k = 0; k < planes; ++k) cursors[k].emplace(*samplers[k]);
    AutoBuffer<float, 4096> rowsBuffer(planes * static_cast<size_t>(cols));
    float* values[4];
    for (size_t k = 0; k < planes; ++k) values[k] = rowsBuffer.data() + k * static_cast<size_t>(cols);
    for (int32_t y = y0; y < y1; ++y) {
      for (size_t k = 0; k < planes; ++k) cursors[k]->sample(y, values[k]);
      // The last row holds b and the ones before it the slopes, the order in which the samplers
      // were set up.
      applyRow(y, values[planes - 1], values, guide, dst);
    }
  });
}

}  // namespace qvx
