// The correlation filter's two shared tables, computed once in double
// precision and kept in single precision.
#include <array>
#include <cmath>

#include "face/tracker/cf_tracker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLabelSigma = 2.0;  // cells

using Table = std::array<float, kCfCells>;

double Hann(int32_t k) { return 0.5 * (1.0 - std::cos(2.0 * kPi * k / (kCfSide - 1))); }

// The wrapped Gaussian g(i, j) = e(i) e(j) is even in both directions, so its
// DFT is real and the product of the one-dimensional cosine sums of e.
double GaussianSpectrum1d(int32_t u) {
  double sum = 0.0;
  for (int32_t k = 0; k < kCfSide; ++k) {
    const double d = std::min(k, kCfSide - k);
    sum += std::exp(-(d * d) / (2.0 * kLabelSigma * kLabelSigma)) * std::cos(2.0 * kPi * k * u / kCfSide);
  }
  return sum;
}

}  // namespace

const float* CfHannWindow() {
  static const Table table = [] {
    Table t{};
    for (int32_t i = 0; i < kCfSide; ++i) {
      for (int32_t j = 0; j < kCfSide; ++j)
        t[static_cast<size_t>(i * kCfSide + j)] = static_cast<float>(Hann(i) * Hann(j));
    }
    return t;
  }();
  return table.data();
}

const float* CfGaussianLabel() {
  static const Table table = [] {
    std::array<double, kCfSide> e{};
    for (int32_t u = 0; u < kCfSide; ++u) e[static_cast<size_t>(u)] = GaussianSpectrum1d(u);
    Table t{};
    for (int32_t u = 0; u < kCfSide; ++u) {
      for (int32_t v = 0; v < kCfSide; ++v) {
        t[static_cast<size_t>(u * kCfSide + v)] =
            static_cast<float>(e[static_cast<size_t>(u)] * e[static_cast<size_t>(v)]);
      }
    }
    return t;
  }();
  return table.data();
}
