#include "qvx/guided_filter_math.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qvx/row_stripes.h"

namespace qvx {
namespace {

// Runs fn(y) for every row of a rows x cols plane, in row stripes.
template <typename Fn>
void forEachRow(int32_t rows, int32_t cols, Fn&& fn) {
  forEachRowStripe(rows, cols, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) fn(y);
  });
}

void multiplyRow(const uint8_t* __restrict a, const uint8_t* __restrict b, uint16_t* __restrict out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) out[x] = static_cast<uint16_t>(a[x] * b[x]);
}

void subtractProductRow(float* __restrict x, const float* __restrict a, const float* __restrict b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] - a[i] * b[i];
}

void regulariseRow(float* __restrict x, float e, const float* __restrict m, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = (x[i] + e) - m[i] * m[i];
}

void multiplyFloatRow(const float* __restrict a, const float* __restrict b, float* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void sumOfThreeProductsRow(const float* __restrict a0, const float* __restrict b0, const float* __restrict a1,
                           const float* __restrict b1, const float* __restrict a2, const float* __restrict b2,
                           float* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = (a0[i] * b0[i] + a1[i] * b1[i]) + a2[i] * b2[i];
}

void subtractModelRow3(float* __restrict x, const float* __restrict t0, const float* __restrict m0,
                       const float* __restrict t1, const float* __restrict m1, const float* __restrict t2,
                       const float* __restrict m2, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] - ((t0[i] * m0[i] + t1[i] * m1[i]) + t2[i] * m2[i]);
}

void invertRow(float* __restrict x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = 1.0f / x[i];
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
  const double tiny = static_cast<double>(1e-6f);
  for (int32_t i = 0; i < n; ++i) {
    const double s00 = p00[i], s01 = p01[i], s11 = p11[i], s02 = p02[i], s12 = p12[i], s22 = p22[i];
    const double c00 = s11 * s22 - s12 * s12;
    const double c01 = s02 * s12 - s01 * s22;
    const double c02 = s01 * s12 - s11 * s02;
    const double c11 = s00 * s22 - s02 * s02;
    const double c12 = s01 * s02 - s00 * s12;
    const double c22 = s00 * s11 - s01 * s01;
    const double d = c00 * s00 + c01 * s01 + c02 * s02;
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
uint8_t roundToByte(float q) {
  float v = q + 0.5f;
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

}  // namespace

void multiplyPlanes(const Mat& a, const Mat& b, Mat& product) {
  product.create(a.rows, a.cols, QVX_16UC1, 0);
  forEachRow(a.rows, a.cols, [&](int32_t y) { multiplyRow(a.ptr(y), b.ptr(y), product.ptr<uint16_t>(y), a.cols); });
}

void subtractProduct(Mat& x, const Mat& a, const Mat& b) {
  forEachRow(x.rows, x.cols, [&](int32_t y) {
    subtractProductRow(x.ptr<float>(y), a.ptr<float>(y), b.ptr<float>(y), x.cols);
  });
}

void regulariseVariance(Mat& x, float e, const Mat& m) {
  forEachRow(x.rows, x.cols, [&](int32_t y) { regulariseRow(x.ptr<float>(y), e, m.ptr<float>(y), x.cols); });
}

void multiplyFloat(const Mat& a, const Mat& b, Mat& out) {
  out.create(a.rows, a.cols, QVX_32FC1, 0);
  forEachRow(a.rows, a.cols, [&](int32_t y) {
    multiplyFloatRow(a.ptr<float>(y), b.ptr<float>(y), out.ptr<float>(y), a.cols);
  });
}

void sumOfThreeProducts(const Mat* a[3], const Mat* b[3], Mat& out) {
  out.create(a[0]->rows, a[0]->cols, QVX_32FC1, 0);
  forEachRow(out.rows, out.cols, [&](int32_t y) {
    sumOfThreeProductsRow(a[0]->ptr<float>(y), b[0]->ptr<float>(y), a[1]->ptr<float>(y), b[1]->ptr<float>(y),
                          a[2]->ptr<float>(y), b[2]->ptr<float>(y), out.ptr<float>(y), out.cols);
  });
}

void subtractModel(Mat& x, const std::vector<Mat>& t, const std::vector<Mat>& m) {
  if (t.size() == 1) return subtractProduct(x, t[0], m[0]);
  forEachRow(x.rows, x.cols, [&](int32_t y) {
    subtractModelRow3(x.ptr<float>(y), t[0].ptr<float>(y), m[0].ptr<float>(y), t[1].ptr<float>(y), m[1].ptr<float>(y),
                      t[2].ptr<float>(y), m[2].ptr<float>(y), x.cols);
  });
}

void invertInPlace(Mat& x) {
  forEachRow(x.rows, x.cols, [&](int32_t y) { invertRow(x.ptr<float>(y), x.cols); });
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
      const int64_t grouped = std::min<int64_t>(std::max<int64_t>(total - total % 4 - first, 0), INT32_MAX);
      invertSymmetricSingleRow(run, (y1 - y0) * cols, static_cast<int32_t>(grouped));
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      for (int k = 0; k < 6; ++k) run.s[k] = terms[static_cast<size_t>(k)].ptr<float>(y);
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
    const uint32_t s = static_cast<uint32_t>(256.0 * r + 0.5);
    result = sign | ((253 - exponent) << 23) | ((s - 256) << 15);
  }
  float estimate;
  std::memcpy(&estimate, &result, sizeof(estimate));
  return estimate;
}

void applyLinearModel(int32_t rows, int32_t cols, Mat& dst, const std::vector<Mat>& guide, const std::vector<Mat>& a,
                      const Mat& b) {
  dst.create(rows, cols, QVX_8UC1, 0);
  forEachRow(rows, cols, [&](int32_t y) {
    if (a.size() == 1) {
      applyRow1(b.ptr<float>(y), a[0].ptr<float>(y), guide[0].ptr(y), dst.ptr(y), cols);
      return;
    }
    applyRow3(b.ptr<float>(y), a[0].ptr<float>(y), guide[0].ptr(y), a[1].ptr<float>(y), guide[1].ptr(y),
              a[2].ptr<float>(y), guide[2].ptr(y), dst.ptr(y), cols);
  });
}

}  // namespace qvx
