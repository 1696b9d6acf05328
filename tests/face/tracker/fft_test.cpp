// The tracker's FFT against a plain DFT, its twiddles against the angles
// computed per stage, and the complex helpers.
#include "face/tracker/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Checks the FFT at two levels of strictness. The one-dimensional transform must equal, bit for
// bit, butterflies whose twiddles are recomputed at each stage, while the two-dimensional one only
// has to stay within a tolerance of a direct DFT summed in double precision. Signals with known
// spectra then fix the sign of the exponent, the axis order and the scaling without relying on
// either reference. Sizes and pointers that must be refused are tried on filled buffers, which
// have to come back unchanged.
constexpr double kPi = 3.14159265358979323846;

// A fixed seed repeats the same data on each run of a build, so a failure can be reproduced. The
// braces evaluate left to right, so re takes the first draw and im the second.
std::vector<Complex> RandomData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<Complex> v(n);
  for (Complex& c : v) c = {dist(rng), dist(rng)};
  return v;
}

// The decimation-in-time transform with each stage's angles computed as
// they stand: 2 pi trunc(2^(L - s) k) / n in double, cos and sin rounded to
// single precision.
void ReferenceRadix2(int32_t n, int32_t log2n, Complex* x) {
  // Stage s joins blocks of h = 2^(s - 1) values into blocks of m = 2^s. Nothing is reordered
  // here, so the result is a DFT only if the input already stands in bit-reversed order.
  for (int32_t s = 1; s <= log2n; ++s) {
    const int32_t m = static_cast<int32_t>(std::ldexp(1.0, s));
    const int32_t h = m / 2;
    for (int32_t k = 0; k < h; ++k) {
      // With n = 8, stage 2 and k = 1 this is 2 pi * 2 / 8, a quarter turn, so c is about 0 and t
      // is 1.
      const double angle = 2.0 * kPi * std::trunc(std::ldexp(1.0, log2n - s) * k) / n;
      const float c = static_cast<float>(std::cos(angle));
      const float t = static_cast<float>(std::sin(angle));
      for (int32_t j = k; j < n; j += m) {
        // The product with c - i t, which is the forward direction. Both parts are taken before
        // x[j + h] is overwritten.
        const float uRe = x[j + h].re * c + x[j + h].im * t;
        const float uIm = x[j + h].im * c - x[j + h].re * t;
        // The difference goes first because it still needs the old x[j], which the next line
        // replaces.
        x[j + h] = {x[j].re - uRe, x[j].im - uIm};
        x[j] = {x[j].re + uRe, x[j].im + uIm};
      }
    }
  }
}

// The 2-D DFT with exponent sign * 2 pi i (u r / rows + v c / cols), in
// double precision: the sums over each row, then over each column of those.
std::vector<std::complex<double>> PlainDft(const std::vector<Complex>& in, int32_t rows, int32_t cols, int sign) {
  // Splitting the sum by axis costs rows * cols * (rows + cols) terms: about 0.5 million for 64 x
  // 64 instead of 16.8 million. Neither sign is scaled, so callers divide by rows * cols for an
  // inverse.
  std::vector<std::complex<double>> byRow(in.size());
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t v = 0; v < cols; ++v) {
      std::complex<double> sum = 0.0;
      for (int32_t c = 0; c < cols; ++c) {
        const Complex x = in[static_cast<size_t>(r * cols + c)];
        sum += std::complex<double>(x.re, x.im) * std::polar(1.0, sign * 2.0 * kPi * v * c / cols);
      }
      byRow[static_cast<size_t>(r * cols + v)] = sum;
    }
  }
  std::vector<std::complex<double>> out(in.size());
  for (int32_t u = 0; u < rows; ++u) {
    for (int32_t v = 0; v < cols; ++v) {
      std::complex<double> sum = 0.0;
      for (int32_t r = 0; r < rows; ++r) {
        sum += byRow[static_cast<size_t>(r * cols + v)] * std::polar(1.0, sign * 2.0 * kPi * u * r / rows);
      }
      out[static_cast<size_t>(u * cols + v)] = sum;
    }
  }
  return out;
}

// The smallest l with 2^l >= n, so it is exact only for powers of two: 32 gives 5, but 48 gives 6.
int32_t Log2(int32_t n) {
  int32_t l = 0;
  while ((1 << l) < n) ++l;
  return l;
}

TEST(FftRadix2, TwiddleTableMatchesTheAnglesOfEachStageBitForBit) {
  // Starts at n = 1, where no stage runs and the data must stay as it is, and ends at 128, the
  // largest power this suite expects to be accepted.
  for (int32_t log2n = 0; log2n <= 7; ++log2n) {
    const int32_t n = 1 << log2n;
    std::vector<Complex> data = RandomData(static_cast<size_t>(n), 11u + static_cast<unsigned>(log2n));
    std::vector<Complex> reference = data;
    ASSERT_EQ(FftRadix2(n, log2n, data.data()), kFftOk);
    ReferenceRadix2(n, log2n, reference.data());
    // Comparing bytes also tells -0 from +0. A twiddle rounded differently, or a fused
    // multiply-add on one side only, is enough to fail.
    EXPECT_EQ(std::memcmp(data.data(), reference.data(), data.size() * sizeof(Complex)), 0) << "n = " << n;
  }
}

TEST(FftRadix2, RefusesSidesThatAreNotItsPowerOfTwo) {
  std::vector<Complex> data = RandomData(256, 3);
  const std::vector<Complex> before = data;
  // 48 and 33 disagree with 2^5 = 32, whereas 256 does match its exponent 8 and is refused for its
  // size alone.
  EXPECT_EQ(FftRadix2(48, 5, data.data()), kFftBadSize);
  EXPECT_EQ(FftRadix2(33, 5, data.data()), kFftBadSize);
  EXPECT_EQ(FftRadix2(256, 8, data.data()), kFftBadSize);
  EXPECT_EQ(FftRadix2(32, 5, nullptr), kFftBadSize);
  EXPECT_EQ(std::memcmp(data.data(), before.data(), data.size() * sizeof(Complex)), 0);
}

TEST(BitReverseTable, ReversesTheIndexBits) {
  const int32_t* t32 = BitReverseTable(5);
  ASSERT_NE(t32, nullptr);
  // Five-bit reversals: 1 is 00001 and becomes 10000 = 16, 3 becomes 11000 = 24, 5 becomes 10100 =
  // 20.
  const int32_t head[6] = {0, 16, 8, 24, 4, 20};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t32[i], head[i]);
  for (int32_t log2n : {5, 6, 7}) {
    const int32_t* t = BitReverseTable(log2n);
    const int32_t n = 1 << log2n;
    std::vector<bool> hit(static_cast<size_t>(n), false);
    for (int32_t i = 0; i < n; ++i) {
      // Reversing twice restores the index, which is what lets a reordering be done by swapping
      // pairs in place.
      EXPECT_EQ(t[t[i]], i);
      hit[static_cast<size_t>(t[i])] = true;
    }
    EXPECT_EQ(std::count(hit.begin(), hit.end(), true), n);
  }
  // Tables are expected for exponents 5 to 7 only, which limits the sides of the two-dimensional
  // transform to 32, 64 and 128.
  EXPECT_EQ(BitReverseTable(4), nullptr);
  EXPECT_EQ(BitReverseTable(8), nullptr);
}

class Fft2dSizes : public testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(Fft2dSizes, ForwardAndInverseMatchThePlainDft) {
  const auto [rows, cols] = GetParam();
  const std::vector<Complex> input = RandomData(static_cast<size_t>(rows * cols), 7);
  std::vector<Complex> data = input;
  // Room for one line of the longer side, 128 values for 32 x 128.
  std::vector<Complex> scratch(static_cast<size_t>(std::max(rows, cols)));
  ASSERT_EQ(Fft2d(rows, cols, Log2(rows), Log2(cols), data.data(), scratch.data(), 0), kFftOk);
  const auto forward = PlainDft(input, rows, cols, -1);
  // Single-precision butterflies on values of magnitude up to about
  // sqrt(rows * cols): a few ulps of that per stage.
  const double tolerance = 2e-5 * std::sqrt(static_cast<double>(rows * cols)) * (Log2(rows) + Log2(cols));
  // For 32 x 32 the tolerance comes to 2e-5 * 32 * 10 = 0.0064.
  for (size_t k = 0; k < data.size(); ++k) {
    ASSERT_NEAR(data[k].re, forward[k].real(), tolerance) << "index " << k;
    ASSERT_NEAR(data[k].im, forward[k].imag(), tolerance) << "index " << k;
  }
  // The inverse alone is the DFT with the positive exponent over rows * cols.
  std::vector<Complex> inverse = input;
  // Works on the raw input rather than on the forward result, so that errors which cancel in a
  // round trip still show here.
  ASSERT_EQ(Fft2d(rows, cols, Log2(rows), Log2(cols), inverse.data(), scratch.data(), 1), kFftOk);
  const auto backward = PlainDft(input, rows, cols, +1);
  const double n = static_cast<double>(rows * cols);
  for (size_t k = 0; k < inverse.size(); ++k) {
    ASSERT_NEAR(inverse[k].re, backward[k].real() / n, 1e-6) << "index " << k;
    ASSERT_NEAR(inverse[k].im, backward[k].imag() / n, 1e-6) << "index " << k;
  }
  // And undoes the forward transform.
  ASSERT_EQ(Fft2d(rows, cols, Log2(rows), Log2(cols), data.data(), scratch.data(), 1), kFftOk);
  for (size_t k = 0; k < data.size(); ++k) {
    ASSERT_NEAR(data[k].re, input[k].re, 1e-5) << "index " << k;
    ASSERT_NEAR(data[k].im, input[k].im, 1e-5) << "index " << k;
  }
}

// The sides differ in two of the pairs, in both directions, because a mix-up of rows and columns
// could go unnoticed on a square.
INSTANTIATE_TEST_SUITE_P(Sides, Fft2dSizes,
                         testing::Values(std::make_pair(32, 32), std::make_pair(64, 32), std::make_pair(32, 128),
                                         std::make_pair(64, 64)));

// Holds a zeroed 32 x 32 grid in row-major order, so a test sets only the samples it needs. A
// failed ASSERT inside Forward or Inverse leaves just that helper, and the test body goes on to
// its own checks.
class Fft32 : public testing::Test {
 protected:
  void Forward() { ASSERT_EQ(Fft2d(32, 32, 5, 5, data_.data(), scratch_.data(), 0), kFftOk); }
  void Inverse() { ASSERT_EQ(Fft2d(32, 32, 5, 5, data_.data(), scratch_.data(), 1), kFftOk); }
  std::vector<Complex> data_ = std::vector<Complex>(1024, Complex{0.0f, 0.0f});
  std::vector<Complex> scratch_ = std::vector<Complex>(32);
};

TEST_F(Fft32, ImpulseAtTheOriginGivesOnesEverywhere) {
  data_[0] = {1.0f, 0.0f};
  Forward();
  // Exact equality is fair here: butterflies on this input only add zero products to ones or
  // zeros, so nothing is rounded.
  for (const Complex& c : data_) {
    EXPECT_EQ(c.re, 1.0f);
    EXPECT_EQ(c.im, 0.0f);
  }
}

TEST_F(Fft32, ConstantGoesToTheOrigin) {
  for (Complex& c : data_) c = {0.75f, 0.0f};
  Forward();
  // The forward transform is unscaled, so the origin holds the plain sum, 768.
  EXPECT_NEAR(data_[0].re, 1024 * 0.75, 1e-3);
  for (size_t k = 1; k < data_.size(); ++k) {
    EXPECT_NEAR(data_[k].re, 0.0, 1e-4);
    EXPECT_NEAR(data_[k].im, 0.0, 1e-4);
  }
}

TEST_F(Fft32, ImpulseInColumnOneGivesOnePhasePerColumn) {
  // Index 1 is row 0, column 1. Column 8 then reads (0, -1) in each row; with the axes swapped the
  // phase would change from row to row instead.
  data_[1] = {1.0f, 0.0f};
  Forward();
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t c = 0; c < 32; ++c) {
      const Complex v = data_[static_cast<size_t>(r * 32 + c)];
      EXPECT_NEAR(v.re, std::cos(-2.0 * kPi * c / 32), 1e-6);
      EXPECT_NEAR(v.im, std::sin(-2.0 * kPi * c / 32), 1e-6);
    }
  }
}

TEST_F(Fft32, InverseOfOnesIsTheImpulse) {
  for (Complex& c : data_) c = {1.0f, 0.0f};
  Inverse();
  // The 1024 ones sum to 1024 and the inverse divides by 1024; without that scaling the origin
  // would read 1024.
  EXPECT_NEAR(data_[0].re, 1.0, 1e-6);
  for (size_t k = 1; k < data_.size(); ++k) {
    EXPECT_NEAR(data_[k].re, 0.0, 1e-6);
    EXPECT_NEAR(data_[k].im, 0.0, 1e-6);
  }
}

TEST(Fft2d, RefusesSidesWithoutABitReversalTable) {
  // Large enough for the biggest size tried, so a size accepted by mistake would fail the checks
  // without running past the buffer.
  std::vector<Complex> data = RandomData(256 * 256, 5);
  const std::vector<Complex> before = data;
  std::vector<Complex> scratch(256);
  EXPECT_EQ(Fft2d(16, 32, 4, 5, data.data(), scratch.data(), 0), kFftBadSize);
  // The first side is valid, so both sides have to be checked before any data is changed.
  EXPECT_EQ(Fft2d(32, 256, 5, 8, data.data(), scratch.data(), 0), kFftBadSize);
  EXPECT_EQ(Fft2d(48, 32, 5, 5, data.data(), scratch.data(), 0), kFftBadSize);
  EXPECT_EQ(Fft2d(32, 32, 5, 6, data.data(), scratch.data(), 1), kFftBadSize);
  EXPECT_EQ(Fft2d(32, 32, 5, 5, data.data(), nullptr, 0), kFftBadSize);
  EXPECT_EQ(Fft2d(32, 32, 5, 5, nullptr, scratch.data(), 0), kFftBadSize);
  EXPECT_EQ(std::memcmp(data.data(), before.data(), data.size() * sizeof(Complex)), 0);
}

TEST(ComplexHelpers, ProductsQuotientAndRealParts) {
  Complex out{};
  ComplexDiv(1.0f, 0.0f, 0.0f, 1.0f, &out);
  EXPECT_EQ(out.re, 0.0f);
  EXPECT_EQ(out.im, -1.0f);
  // The second operand is the conjugated one: (1 + 2i)(3 - 4i) = 11 + 2i.
  ComplexMulConj(1.0f, 2.0f, 3.0f, 4.0f, &out);
  EXPECT_EQ(out.re, 11.0f);
  EXPECT_EQ(out.im, 2.0f);
  ComplexMul(1.0f, 2.0f, 3.0f, 4.0f, &out);
  EXPECT_EQ(out.re, -5.0f);
  EXPECT_EQ(out.im, 10.0f);
  // Undoes the product above: (-5 + 10i) / (3 + 4i) = (25 + 50i) / 25.
  ComplexDiv(-5.0f, 10.0f, 3.0f, 4.0f, &out);
  EXPECT_FLOAT_EQ(out.re, 1.0f);
  EXPECT_FLOAT_EQ(out.im, 2.0f);
  const Complex in[3] = {{1.5f, 9.0f}, {-2.0f, 8.0f}, {0.25f, 7.0f}};
  // The fourth entry is a guard that shows a write beyond the count of 3.
  float re[4] = {0.0f, 0.0f, 0.0f, 42.0f};
  ComplexRealParts(in, re, 3);
  EXPECT_EQ(re[0], 1.5f);
  EXPECT_EQ(re[1], -2.0f);
  EXPECT_EQ(re[2], 0.25f);
  EXPECT_EQ(re[3], 42.0f);
}

}  // namespace
