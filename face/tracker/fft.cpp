/*
 * Transforms complex data of power-of-two sides in place and supplies the element-wise arithmetic
 * used on spectra. Fft2d gathers each row, then each column, into scratch in bit-reversed order,
 * runs FftRadix2 there and writes the values back. The inverse uses the same forward kernel
 * between two conjugations. The bit-reversal tables are compile-time constants, and the one table
 * of angles is built on first use and shared by all sides.
 */
#include "face/tracker/fft.h"

#include <array>
#include <cmath>

namespace {

constexpr int32_t kMinLog2 = 5;
constexpr int32_t kMaxLog2 = 7;
constexpr int32_t kMaxSide = 1 << kMaxLog2;

// Bit b of i moves to position Log2 - 1 - b. With Log2 5, i = 6 is 00110 and becomes 01100, which
// is 12. Reversing twice gives i again, so the same table serves for scattering and gathering.
template <int32_t Log2>
constexpr std::array<int32_t, (1 << Log2)> MakeBitReverse() {
  std::array<int32_t, (1 << Log2)> table{};
  for (int32_t i = 0; i < (1 << Log2); ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < Log2; ++b) r |= ((i >> b) & 1) << (Log2 - 1 - b);
    table[static_cast<size_t>(i)] = r;
  }
  return table;
}

constexpr std::array<int32_t, 32> kBitReverse32 = MakeBitReverse<5>();
constexpr std::array<int32_t, 64> kBitReverse64 = MakeBitReverse<6>();
constexpr std::array<int32_t, 128> kBitReverse128 = MakeBitReverse<7>();

// cos and sin of 2 pi t / 128, each rounded to single precision, for
// t < 64. A transform of side n = 128 / r uses entry r * t for its angle
// 2 pi t / n: scaling by a power of two is exact in binary floating point, so
// the entry is bit for bit the angle computed for n itself.
struct Twiddles {
  float cosine[kMaxSide / 2];
  float sine[kMaxSide / 2];
};

// The function-local static is initialised once, on the first call, and C++ makes that
// initialisation safe when threads arrive together.
const Twiddles& TwiddleTable() {
  static const Twiddles table = [] {
    Twiddles t{};
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int32_t i = 0; i < kMaxSide / 2; ++i) {
      const double angle = twoPi * static_cast<double>(i) / static_cast<double>(kMaxSide);
      t.cosine[i] = static_cast<float>(std::cos(angle));
      t.sine[i] = static_cast<float>(std::sin(angle));
    }
    return t;
  }();
  return table;
}

// The range of log2n is tested first so that the shift never gets a negative or too large count.
bool SupportedSide(int32_t n, int32_t log2n) { return log2n >= kMinLog2 && log2n <= kMaxLog2 && n == (1 << log2n); }

}  // namespace

const int32_t* BitReverseTable(int32_t log2n) {
  switch (log2n) {
    case 5:
      return kBitReverse32.data();
    case 6:
      return kBitReverse64.data();
    case 7:
      return kBitReverse128.data();
    default:
      return nullptr;
  }
}

int32_t FftRadix2(int32_t n, int32_t log2n, Complex* data) {
  // The shift is evaluated only after log2n is known to lie in 0 to 7. A length of 1 is accepted
  // and leaves the data unchanged, since no stage runs.
  if (data == nullptr || log2n < 0 || log2n > kMaxLog2 || n != (1 << log2n)) return kFftBadSize;
  const Twiddles& tw = TwiddleTable();
  // Stage s joins pairs of finished transforms of length h into transforms of length m, so the
  // stages must run from short to long.
  for (int32_t s = 1; s <= log2n; ++s) {
    const int32_t m = 1 << s;
    const int32_t h = m / 2;
    // Angle 2 pi (2^(log2n - s) k) / n is entry (2^(kMaxLog2 - s) k) of the table.
    const int32_t tableStep = 1 << (kMaxLog2 - s);
    // In stage 3, m is 8 and tableStep is 16, so k = 1 reads entry 16, an angle of 45 degrees. As
    // k stays below h, the index stays below 64, the table's size.
    for (int32_t k = 0; k < h; ++k) {
      const float c = tw.cosine[k * tableStep];
      const float t = tw.sine[k * tableStep];
      for (int32_t j = k; j < n; j += m) {
        Complex& lo = data[j];
        Complex& hi = data[j + h];
        // The upper value times cos - i sin, the negative exponent of the forward transform.
        const float uRe = hi.re * c + hi.im * t;
        const float uIm = hi.im * c - hi.re * t;
        // hi is written first because both results need the old lo.
        hi.re = lo.re - uRe;
        hi.im = lo.im - uIm;
        lo.re = lo.re + uRe;
        lo.im = lo.im + uIm;
      }
    }
  }
  return kFftOk;
}

int32_t Fft2d(int32_t rows, int32_t cols, int32_t log2Rows, int32_t log2Cols, Complex* data, Complex* scratch,
              int32_t inverse) {
  if (data == nullptr || scratch == nullptr || !SupportedSide(rows, log2Rows) || !SupportedSide(cols, log2Cols)) {
    return kFftBadSize;
  }
  const int32_t count = rows * cols;
  // The conjugate of the forward transform of conjugated data is the unscaled inverse. Only the
  // value 1 selects it; any other value runs forward.
  if (inverse == 1) {
    for (int32_t i = 0; i < count; ++i) data[i].im = -data[i].im;
  }
  const int32_t* colOrder = BitReverseTable(log2Cols);
  const float colsF = static_cast<float>(cols);
  for (int32_t r = 0; r < rows; ++r) {
    Complex* row = data + r * cols;
    for (int32_t c = 0; c < cols; ++c) scratch[c] = row[colOrder[c]];
    FftRadix2(cols, log2Cols, scratch);
    for (int32_t c = 0; c < cols; ++c) {
      row[c] = scratch[c];
      // Dividing by cols here and by rows in the column pass gives the full division by rows *
      // cols.
      if (inverse == 1) {
        row[c].re = row[c].re / colsF;
        row[c].im = row[c].im / colsF;
      }
    }
  }
  const int32_t* rowOrder = BitReverseTable(log2Rows);
  const float rowsF = static_cast<float>(rows);
  for (int32_t c = 0; c < cols; ++c) {
    for (int32_t k = 0; k < rows; ++k) scratch[k] = data[rowOrder[k] * cols + c];
    FftRadix2(rows, log2Rows, scratch);
    for (int32_t k = 0; k < rows; ++k) {
      Complex v = scratch[k];
      if (inverse == 1) {
        v.re = v.re / rowsF;
        // The minus sign is the closing conjugation, done together with the scaling.
        v.im = -(v.im / rowsF);
      }
      data[k * cols + c] = v;
    }
  }
  return kFftOk;
}

void ComplexMul(float aRe, float aIm, float bRe, float bIm, Complex* out) {
  out->re = aRe * bRe - aIm * bIm;
  out->im = aIm * bRe + aRe * bIm;
}

// Multiplies by conj(b) and divides by the squared magnitude of b. For (1 + 2i) / (3 + 4i), d is
// 25 and the result is 0.44 + 0.08i.
void ComplexDiv(float aRe, float aIm, float bRe, float bIm, Complex* out) {
  const float d = bIm * bIm + bRe * bRe;
  out->re = (aIm * bIm + aRe * bRe) / d;
  out->im = (aIm * bRe - aRe * bIm) / d;
}

// With a equal to b the real part is the squared magnitude, as for a power spectrum.
void ComplexMulConj(float aRe, float aIm, float bRe, float bIm, Complex* out) {
  out->re = aIm * bIm + aRe * bRe;
  out->im = aIm * bRe - aRe * bIm;
}

void ComplexRealParts(const Complex* in, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = in[i].re;
}
